#pragma once

#include <filesystem>

// The folders of the build that made the running test program: the source tree (fixtures,
// corpora, the development PKI) and the build tree (bin/ holds the programs that tests start).
// They are read from one generated source (cmake/test_dirs.cpp.in), never from the compile
// commands, so that a test object is the same in every clone and the compiler cache keeps it.
namespace base::tests {

std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace base::tests
