#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "halang/compiler/compiler.hpp"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ToolRun {
  int exit_code;
  std::string err;
};

ToolRun halangc(const fs::path& dir, const std::string& script, const fs::path& image) {
  const fs::path src = dir / "script.hl";
  const fs::path err = dir / "stderr.txt";
  std::ofstream(src, std::ios::binary) << script;
  const std::string cmd = std::string(HALVANE_BINARY_DIR) + "/bin/halangc compile '" + src.string() + "' -o '" +
                          image.string() + "' 2> '" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(err)};
}

TEST(Halangc, WritesTheImageOrPrintsTheResultText) {
  const fs::path dir = fs::temp_directory_path() / ("halangc_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path image = dir / "out.img";

  const ToolRun ok = halangc(dir, "x = 1\n", image);
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.err, "");
  halang::compiler::Compiler compiler;
  const auto expected = compiler.compile("x = 1\n");
  EXPECT_EQ(read_file(image), std::string(expected.begin(), expected.end()));

  fs::remove(image);
  const ToolRun bad = halangc(dir, "x = (1 +)\n", image);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "syntax error [203] at 0:9\n");
  EXPECT_FALSE(fs::exists(image));

  const ToolRun refused = halangc(dir, "x = 5 / 0\n", image);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "compile error [110]\n");
  EXPECT_FALSE(fs::exists(image));

  fs::remove_all(dir);
}

}  // namespace
