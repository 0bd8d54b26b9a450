# Every third-party package the project uses, found once here.
find_package(Threads REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
# Fast CDR is pinned to its 1.x line: its 2.x API changed the stream classes.
find_package(fastcdr 1 REQUIRED)
if(NOT fastcdr_VERSION VERSION_LESS 2)
  message(FATAL_ERROR "Fast CDR 1.x is required, found ${fastcdr_VERSION}")
endif()
find_package(fastrtps 2.9 REQUIRED)
# The arm model: URDF and YAML files, kinematics and dynamics.
find_package(tinyxml2 REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(orocos_kdl 1.5 REQUIRED)
# Collision meshes: FCL for the hierarchies and queries, assimp to read the files.
find_package(fcl 0.7 REQUIRED)
find_package(assimp REQUIRED)
if(ORVANE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(ORVANE_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(ORVANE_BUILD_PYTHON)
  # CPython 3.13 exactly: the modules refuse any other interpreter. The
  # scripts pass Python_EXECUTABLE; by hand, root's pyenv build is the fallback.
  if(NOT Python_EXECUTABLE)
    find_program(ORVANE_PYTHON313 python3.13
      PATHS /root/.pyenv/versions/3.13.0/bin $ENV{HOME}/.pyenv/versions/3.13.0/bin NO_DEFAULT_PATH)
    if(ORVANE_PYTHON313)
      set(Python_EXECUTABLE ${ORVANE_PYTHON313})
    endif()
  endif()
  find_package(Python 3.13 EXACT COMPONENTS Interpreter Development.Module)
  if(NOT Python_FOUND)
    message(FATAL_ERROR "CPython 3.13 with its headers was not found. Install it (pyenv install 3.13.0), "
                        "pass -DPython_EXECUTABLE=/path/to/python3.13, or configure with -DORVANE_BUILD_PYTHON=OFF.")
  endif()
  set(PYBIND11_FINDPYTHON ON)
  find_package(pybind11 2.10 REQUIRED CONFIG)
endif()
