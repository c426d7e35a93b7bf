# halvane_library(NAME DIR <dir> [DEPS ...]): a static library of every .cpp below <dir>,
# leaving out its tests/, entry/ (process entries and tools) and fixtures/ (test data) folders.
# Headers sit beside their sources and are included from the repository root
# ("commons/storage/sqlite.hpp"), but each library sees only its own folder and those of the
# libraries it links: its include root is build/include/<folder>/, which holds nothing but a link
# named <folder> to the source folder. A header of a layer above is then not found, so a
# wrong-way include fails to compile.
function(halvane_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/(tests|entry|fixtures)/")
  add_library(${name} STATIC ${srcs})
  get_filename_component(folder ${ARG_DIR} NAME)
  set(root ${PROJECT_BINARY_DIR}/include/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${ARG_DIR} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# halvane_test_code(TARGET...): the code of the tests and of the test doubles is built with -Og in
# place of RelWithDebInfo's -O2: still debuggable (-g stays), and it compiles in about 60 % of the
# time (a test unit's build is mostly the code generation of its cases and coroutines). The
# libraries under test keep -O2, and Release builds (the benchmarks) are left alone.
function(halvane_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og>)
  endforeach()
endfunction()

# halvane_tests(NAME DIR <dir> [MAIN <target>] [DEPS ...]): one GoogleTest program of every .cpp
# in <dir> (not recursive), each test case registered with CTest. MAIN names the library that
# holds the program's main (GoogleTest's own when none is named). The programs find the source and
# build folders through base/tests/dirs.hpp.
function(halvane_tests name)
  cmake_parse_arguments(ARG "" "DIR;MAIN" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(NOT ARG_MAIN)
    set(ARG_MAIN GTest::gtest_main)
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock ${ARG_MAIN} halvane_test_dirs)
  halvane_test_code(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
