# Install rules and the exported CMake package:
#   find_package(orvaneqelm CONFIG REQUIRED)
#   target_link_libraries(app PRIVATE orvaneqelm::qelm)   # or orvaneqelm::zkt ...
# Every library of the library folders (cmake/OrvaneLibraries.cmake) is
# installed and exported under its orvaneqelm:: name, so a library added to
# one of them falls into place; its third-party dependencies are found again
# by the package configuration (see the table below).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ORVANE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvaneqelm)
set(ORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/orvaneqelm)
set(ORVANE_PYTHON_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/python3.13/site-packages" CACHE STRING
    "Where the Python modules are installed: relative to the install prefix, or absolute")

# Third-party link names and the package that provides each.
set(_orvane_packages
  "Threads::Threads=Threads" "Eigen3::Eigen=Eigen3" "spdlog::spdlog=spdlog" "fmt::fmt=fmt"
  "fastrtps=fastrtps" "fastcdr=fastcdr" "orocos-kdl=orocos_kdl" "fcl=fcl"
  "assimp::assimp=assimp" "yaml-cpp=yaml-cpp" "yaml-cpp::yaml-cpp=yaml-cpp"
  "tinyxml2::tinyxml2=tinyxml2" "tinyxml2=tinyxml2")

set(_orvane_dependencies "")
foreach(lib IN LISTS ORVANE_LIBRARIES)
  # The repository root while building; the installed include root afterwards.
  set_target_properties(${lib} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES
      "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>;$<INSTALL_INTERFACE:${ORVANE_INSTALL_INCLUDEDIR}>")
  get_target_property(links ${lib} INTERFACE_LINK_LIBRARIES)
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link MATCHES "^orvane_" OR link STREQUAL "" OR link MATCHES "NOTFOUND$")
      continue()
    endif()
    set(package "")
    foreach(entry IN LISTS _orvane_packages)
      if(entry MATCHES "^(.*)=(.*)$" AND CMAKE_MATCH_1 STREQUAL link)
        set(package ${CMAKE_MATCH_2})
      endif()
    endforeach()
    if(package)
      list(APPEND _orvane_dependencies ${package})
    else()
      message(WARNING "orvaneqelm package: ${lib} links ${link}, which cmake/OrvaneInstall.cmake "
                      "does not map to a package; consumers may fail to link")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _orvane_dependencies)

set(ORVANE_PACKAGE_DEPENDENCIES "")
foreach(package IN LISTS _orvane_dependencies)
  if(package STREQUAL "Eigen3")
    string(APPEND ORVANE_PACKAGE_DEPENDENCIES "find_dependency(Eigen3 3.4 NO_MODULE)\n")
  else()
    string(APPEND ORVANE_PACKAGE_DEPENDENCIES "find_dependency(${package})\n")
  endif()
endforeach()

install(TARGETS ${ORVANE_LIBRARIES} EXPORT orvaneqelmTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(dir IN LISTS ORVANE_LIBRARY_DIRS)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${dir})
    install(DIRECTORY ${dir} DESTINATION ${ORVANE_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
  endif()
endforeach()
install(EXPORT orvaneqelmTargets NAMESPACE orvaneqelm:: DESTINATION ${ORVANE_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/orvaneqelmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/orvaneqelmConfig.cmake INSTALL_DESTINATION ${ORVANE_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/orvaneqelmConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/orvaneqelmConfig.cmake
              ${PROJECT_BINARY_DIR}/orvaneqelmConfigVersion.cmake
        DESTINATION ${ORVANE_INSTALL_CMAKEDIR})

# The two Python modules, side by side as they are built.
foreach(module orvanezkt orvaneqelm)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${ORVANE_PYTHON_INSTALL_DIR})
  endif()
endforeach()
