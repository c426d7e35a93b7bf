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

# Third-party headers that most units of the test code read, parsed once per target in a
# precompiled header: HALVANE_TEST_PCH for every test program (GoogleTest), HALVANE_NETWORK_PCH for
# the tests of the shared library and the application and for the test doubles (the JSON library,
# fmt, and Asio and Beast with TLS: the runtime, the hub client, the live connection). The
# libraries themselves build without: measured cold, their small units lose more in loading the
# header than they gain.
set(HALVANE_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> <filesystem> <string> <vector> <map> <chrono> <thread>)
set(HALVANE_NETWORK_PCH <nlohmann/json.hpp> <fmt/format.h> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/io_context.hpp> <boost/asio/strand.hpp> <boost/asio/thread_pool.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/ip/tcp.hpp> <boost/asio/ssl.hpp> <boost/beast/core.hpp>
    <boost/beast/http.hpp> <boost/beast/ssl.hpp>)

# halvane_precompile(TARGET HEADER...): the headers precompiled for TARGET, with gcc (the main tree;
# the clang trees build without, and so also show a unit that lacks an include of its own). The
# compiler cache keeps such units with the sloppiness that ./studio exports (pch_defines,
# time_macros) and -fpch-preprocess.
function(halvane_precompile target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} PRIVATE ${ARGN})
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# halvane_tests(NAME DIR <dir> [MAIN <target>] [PCH <header>...] [DEPS ...]): one GoogleTest
# program of every .cpp in <dir> (not recursive), each test case registered with CTest. MAIN names
# the library that holds the program's main (GoogleTest's own when none is named); PCH adds headers
# to the precompiled ones (HALVANE_TEST_PCH). The programs find the source and build folders
# through base/tests/dirs.hpp.
function(halvane_tests name)
  cmake_parse_arguments(ARG "" "DIR;MAIN" "DEPS;PCH" ${ARGN})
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
  halvane_precompile(${name} ${HALVANE_TEST_PCH} ${ARG_PCH})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
endfunction()
