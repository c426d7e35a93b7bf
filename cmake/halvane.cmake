# halvane_library(NAME DIR <dir> [DEPS ...]): a static library of every .cpp below <dir>,
# leaving out its tests/ and entry/ folders (process entries and tools). Headers sit beside their sources and are included from the
# repository root ("commons/storage/sqlite.hpp").
function(halvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(tests|entry)/")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# halvane_tests(NAME DIR <dir> [DEPS ...]): one GoogleTest program of every .cpp in <dir>
# (not recursive), each test case registered with CTest.
function(halvane_tests name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    HALVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HALVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "HALVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
