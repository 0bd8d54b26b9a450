# Warnings and sanitizers, applied to every target of the project.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)

if(ORVANE_SANITIZE)
  string(REPLACE "," ";" _orvane_sans "${ORVANE_SANITIZE}")
  foreach(s IN LISTS _orvane_sans)
    if(NOT s MATCHES "^(address|undefined|thread|fuzzer-no-link)$")
      message(FATAL_ERROR "ORVANE_SANITIZE: unknown sanitizer '${s}'")
    endif()
  endforeach()
  add_compile_options(-fsanitize=${ORVANE_SANITIZE} -fno-omit-frame-pointer)
  # Reports need file and line; a build type without debug information gets
  # line tables only (-g1). Otherwise the build type's flags decide, so CI can
  # build its sanitizer runs at -O1 -g1, half the compile time of -O2 -g.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" _orvane_type)
  if(NOT _orvane_type MATCHES "^(DEBUG|RELWITHDEBINFO)$")
    add_compile_options(-g1)
  endif()
  add_link_options(-fsanitize=${ORVANE_SANITIZE})
  if(ORVANE_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# The sanitizers' options (one place), for every program a sanitizer build runs.
function(orvane_sanitizer_defaults target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
  target_compile_definitions(${target} PRIVATE
    ORVANE_ASAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/cmake/asan.supp")
endfunction()

# Helper for the per-layer gtest binaries:
#   orvane_add_gtest(name SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [PROCESSORS n])
# PROCESSORS: the cores each of its tests counts for, so that ctest -j runs
# fewer tests beside it (1 unless given).
function(orvane_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  orvane_sanitizer_defaults(${name})
  # Every test runs in a network namespace and /dev/shm of its own (the
  # isolated runner, which needs root): the tests that ctest -j runs side by
  # side do not discover one another's DDS participants, so none spends its
  # time on the others' discovery traffic or sees their participants leave.
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/isolated.sh)
  target_link_libraries(${name} PRIVATE ${T_LIBS} orvane_test_support GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  # An empty value would vanish from the list and the next name would become
  # the value before it: LABELS only when there are some.
  set(properties TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS})
  if(T_LABELS)
    list(APPEND properties LABELS "${T_LABELS}")
  endif()
  # One ctest entry per gtest case, so that ctest -j spreads them over the cores.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties}
    DISCOVERY_MODE PRE_TEST)
endfunction()
