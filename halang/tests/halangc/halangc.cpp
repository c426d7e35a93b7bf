// Test driver of the block-script compiler: `halangc compile SCRIPT -o IMAGE` writes the program
// image of SCRIPT, or prints the compile result to standard error and exits with 1.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "halang/compiler/compiler.hpp"

namespace {

int usage() {
  std::cerr << "usage: halangc compile SCRIPT -o IMAGE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "compile" || std::string_view(argv[3]) != "-o") return usage();
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  halang::compiler::Compiler compiler;
  const auto image = compiler.compile(source);
  if (image.empty()) {
    std::cerr << compiler.result_text() << "\n";
    return 1;
  }
  const std::string out_path = argv[4];
  const std::string tmp_path = out_path + ".tmp";
  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      std::cerr << "cannot write " << out_path << "\n";
      std::remove(tmp_path.c_str());
      return 1;
    }
  }
  if (std::rename(tmp_path.c_str(), out_path.c_str()) != 0) {
    std::cerr << "cannot write " << out_path << "\n";
    std::remove(tmp_path.c_str());
    return 1;
  }
  return 0;
}
