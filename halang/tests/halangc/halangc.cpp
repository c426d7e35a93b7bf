// Driver of the block-script language:
//   halangc compile SCRIPT -o IMAGE   writes the program image of SCRIPT, or prints the compile
//                                     result to standard error and exits with 1;
//   halangc run [--budget N] FILE     runs a script or a program image (told apart by the image
//                                     magic) with the standard host functions: std::print writes
//                                     to standard output; a script that does not compile prints
//                                     the compile result, a run that ends with a status other
//                                     than 0 prints "run status N", both to standard error with
//                                     exit code 1. Error records of the language go to standard
//                                     error as "TARGET: MESSAGE". --budget sets the run's
//                                     instruction budget (default 50,000,000).

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "halang/lib.hpp"
#include "halang/log.hpp"
#include "halang/vm.hpp"

namespace {

int usage() {
  std::cerr << "usage: halangc compile SCRIPT -o IMAGE\n       halangc run [--budget N] FILE\n";
  return 2;
}

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool error_records(halang::log::Level level, std::string_view) noexcept { return level == halang::log::Level::Error; }
void write_record(halang::log::Level, std::string_view target, std::string_view message) noexcept {
  std::fflush(stdout);
  std::string line;
  line.append(target).append(": ").append(message).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int compile(const char* script_path, const std::string& out_path) {
  std::string source;
  if (!read_file(script_path, source)) {
    std::cerr << "cannot read " << script_path << "\n";
    return 1;
  }
  halang::Compiler compiler;
  const auto image = compiler.compile(source);
  if (!image) {
    std::cerr << image.error() << "\n";
    return 1;
  }
  const std::string tmp_path = out_path + ".tmp";
  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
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

int run(const char* path, std::uint64_t budget) {
  std::string bytes;
  if (!read_file(path, bytes)) {
    std::cerr << "cannot read " << path << "\n";
    return 1;
  }
  std::vector<std::uint8_t> image;
  if (bytes.size() >= 4 && std::string_view(bytes).substr(0, 4) == "HLVN") {
    image.assign(bytes.begin(), bytes.end());
  } else {
    halang::Compiler compiler;
    auto compiled = compiler.compile(bytes);
    if (!compiled) {
      std::cerr << compiled.error() << "\n";
      return 1;
    }
    image = std::move(compiled.value());
  }
  halang::log::set_sink(&error_records, &write_record);
  halang::vm::Vm vm;
  halang::vm::RunLimits limits = vm.limits();
  limits.instruction_budget = budget;
  vm.set_limits(limits);
  const auto status = vm.run(image);
  std::fflush(stdout);
  if (status != 0) {
    std::cerr << "run status " << status << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "compile" && std::string_view(argv[3]) == "-o")
    return compile(argv[2], argv[4]);
  if (argc == 3 && std::string_view(argv[1]) == "run") return run(argv[2], halang::vm::RunLimits{}.instruction_budget);
  if (argc == 5 && std::string_view(argv[1]) == "run" && std::string_view(argv[2]) == "--budget") {
    std::uint64_t budget = 0;
    const std::string_view text(argv[3]);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), budget);
    if (ec != std::errc() || end != text.data() + text.size()) return usage();
    return run(argv[4], budget);
  }
  return usage();
}
