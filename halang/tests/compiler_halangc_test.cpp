/*
 * Runs the halangc program as a separate process and checks its exit code, its output streams and
 * the image it writes. Helpers put a script into a scratch directory, start the tool through the
 * shell with its streams redirected to files, and read those files back into a ToolRun. The tests
 * compare written images with those of the in-process Compiler, and corpus runs with the
 * expectations stored in the corpus.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "base/tests/dirs.hpp"
#include "halang/compiler/compiler.hpp"
#include "halang/tests/corpus.hpp"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps image bytes and line ends unchanged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Filled by position, so the order exit code, stderr, stdout matters where it is returned.
struct ToolRun {
  int exit_code;
  std::string err;
  std::string out;
};

// The stream files in dir are overwritten on each call, so a result has to be read before the next
// run. The single quotes keep paths with blanks whole.
ToolRun halangc_run(const fs::path& dir, const fs::path& file) {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  const std::string cmd = base::tests::binary_dir().string() + "/bin/halangc run '" + file.string() + "' > '" +
                          out.string() + "' 2> '" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  // system returns a wait status, from which the exit code has to be extracted; -1 marks a process
  // that did not exit normally and matches none of the expected codes.
  return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(err), read_file(out)};
}

// Returns the last line without its line end. For "a\nb\n" end is 3, the search back from index 2
// finds the line feed at 1, and the result is "b".
std::string last_line(const std::string& text) {
  if (text.empty()) return text;
  const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// The process id keeps test processes that run at the same time apart. The caller removes the
// directory.
fs::path scratch_dir(const char* name) {
  const fs::path dir = fs::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// Replaces script.hl in dir and compiles it to image. Only stderr is captured, so out stays empty.
ToolRun halangc(const fs::path& dir, const std::string& script, const fs::path& image) {
  const fs::path src = dir / "script.hl";
  const fs::path err = dir / "stderr.txt";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // tool reads it.
  std::ofstream(src, std::ios::binary) << script;
  const std::string cmd = base::tests::binary_dir().string() + "/bin/halangc compile '" + src.string() + "' -o '" +
                          image.string() + "' 2> '" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  return ToolRun{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_file(err), {}};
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

  // An image left from the first compile would make the absence check below fail.
  fs::remove(image);
  const ToolRun bad = halangc(dir, "x = (1 +)\n", image);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "syntax error [203] at 0:9\n");
  EXPECT_FALSE(fs::exists(image));

  // Division by a constant zero is refused at compile time, so no image is written either.
  const ToolRun refused = halangc(dir, "x = 5 / 0\n", image);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "compile error [110]\n");
  EXPECT_FALSE(fs::exists(image));

  fs::remove_all(dir);
}

// Every corpus case through the driver: a script that does not compile prints its result text;
// one that runs prints what std::print wrote and, for a status other than 0, "run status N".
TEST(Halangc, RunsTheCorpusWithTheStandardHostFunctions) {
  const fs::path dir = scratch_dir("halangc_run");
  const auto cases = halang::corpus::all_corpus_cases();
  ASSERT_GT(cases.size(), 60u);
  for (const auto& c : cases) {
    const std::string where = c.file + ": " + c.name;
    const fs::path src = dir / "case.hl";
    std::ofstream(src, std::ios::binary | std::ios::trunc) << c.script;
    const ToolRun r = halangc_run(dir, src);
    if (c.text != "success") {
      EXPECT_EQ(r.exit_code, 1) << where;
      EXPECT_EQ(r.err, c.text + "\n") << where;
      EXPECT_EQ(r.out, "") << where;
      continue;
    }
    // Without a recorded status there is nothing to compare the run with.
    if (!c.run) continue;
    EXPECT_EQ(r.out, c.output) << where;
    if (*c.run == 0) {
      EXPECT_EQ(r.exit_code, 0) << where;
      EXPECT_EQ(r.err, "") << where;
    } else {
      EXPECT_EQ(r.exit_code, 1) << where;
      // Messages from the script's functions may come first, so only the last line is compared.
      EXPECT_EQ(last_line(r.err), "run status " + std::to_string(*c.run)) << where;
    }
  }
  fs::remove_all(dir);
}

TEST(Halangc, RunsAnImageAndReportsWhyARunFailed) {
  const fs::path dir = scratch_dir("halangc_image");
  const fs::path src = dir / "script.hl";
  const fs::path image = dir / "script.img";
  std::ofstream(src, std::ios::binary) << "std::print(\"from image\", 2)\n";
  ASSERT_EQ(halangc(dir, "std::print(\"from image\", 2)\n", image).exit_code, 0);
  const ToolRun from_image = halangc_run(dir, image);
  EXPECT_EQ(from_image.exit_code, 0);
  // A blank follows each argument, the last one included.
  EXPECT_EQ(from_image.out, "from image 2 \n");

  // The error records of the standard functions come before the status.
  std::ofstream(src, std::ios::binary | std::ios::trunc) << "x = json::get(\"[1,]\", \"\")\n";
  const ToolRun bad_json = halangc_run(dir, src);
  EXPECT_EQ(bad_json.exit_code, 1);
  // rfind from position 0 tests for a prefix; the detail after it is left open.
  EXPECT_EQ(bad_json.err.rfind("halang::stdimpl::json: json deserialization error: ", 0), 0u) << bad_json.err;
  EXPECT_EQ(last_line(bad_json.err), "run status 313");

  // Script strings have no escapes, so the backslash is part of the path and comes back in the
  // message.
  std::ofstream(src, std::ios::binary | std::ios::trunc) << "x = json::get(\"{}\", \"a\\.b\")\n";
  const ToolRun missing = halangc_run(dir, src);
  EXPECT_EQ(missing.err, "json::get: path not found: a\\.b\nrun status 313\n");

  // Bytes that begin like an image are loaded as one: here its checksum does not match.
  std::ofstream(src, std::ios::binary | std::ios::trunc) << "HLVN" << std::string(28, '\0');
  EXPECT_EQ(halangc_run(dir, src).err, "run status 301\n");

  // The explicit length of 6 keeps the nul byte, which a plain literal would lose; it sits at
  // index 5, the position in the message.
  std::ofstream(src, std::ios::binary | std::ios::trunc) << std::string("x = 1\0", 6);
  EXPECT_EQ(halangc_run(dir, src).err, "nul byte found in provided data at position: 5\n");
  fs::remove_all(dir);
}

}  // namespace
