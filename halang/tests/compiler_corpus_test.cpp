/*
 * Compiles the scripts of a corpus directory and checks each outcome against what the corpus file
 * records: the result text and, where given, the image bytes and the status of a run. The files
 * are read into CorpusCase records, hand-written image tokens are expanded to bytes, and a single
 * Compiler takes the scripts in turn, so state left over from one script would show up in the
 * next. The other tests use inline scripts to pin down the result accessors, the stack use of long
 * loops and the limits of the image format.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "halang/compiler/compiler.hpp"
#include "halang/core/hash.hpp"
#include "halang/core/vm.hpp"

namespace halang::compiler {
namespace {

// One case of a corpus file: a script, its result text, and optionally its image and run status.
struct CorpusCase {
  std::string file;
  std::string name;
  std::string script;
  std::string text;
  std::string image;  // the image section's tokens, unparsed
  // Set by the section header, so an image section without tokens still asks for a comparison,
  // against zero bytes.
  bool has_image = false;
  // Unset means the script is not run; a stored 0 is a status to check.
  std::optional<std::uint32_t> run;
};

// Works as a small state machine: a case line opens a record and clears the section, and a section
// line picks the field that the following lines fill. Lines under a section name not handled here
// are skipped.
std::vector<CorpusCase> read_corpus(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<CorpusCase> cases;
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    if (line.rfind("=== case ", 0) == 0) {
      cases.push_back(CorpusCase{path.filename().string(), line.substr(9), {}, {}, {}, false, std::nullopt});
      section.clear();
      continue;
    }
    // Tested before the section contents, so a script line that begins with "# " is dropped too.
    if (line.rfind("# ", 0) == 0) continue;
    if (line.rfind("--- ", 0) == 0) {
      section = line.substr(4);
      if (section == "image" && !cases.empty()) cases.back().has_image = true;
      continue;
    }
    if (cases.empty() || section.empty()) continue;  // header comments
    CorpusCase& c = cases.back();
    if (section == "script") {
      // getline removed the line end; putting it back means that a non-empty script ends with one.
      c.script += line + "\n";
    } else if (section == "text") {
      // A later line replaces an earlier one, so the field holds the last non-blank line.
      if (!line.empty()) c.text = line;
    } else if (section == "image") {
      c.image += line + "\n";
    } else if (section == "run" && !line.empty()) {
      std::uint32_t v = 0;
      std::from_chars(line.data(), line.data() + line.size(), v);
      c.run = v;
    }
  }
  return cases;
}

// Appends the most significant byte first: 1 becomes seven 00 bytes and then 01.
void put_be64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Expands the hand-written image tokens; fails the test on a token it does not know.
std::vector<std::uint8_t> expand_image(const std::string& tokens, const std::string& where) {
  std::vector<std::uint8_t> out;
  std::istringstream words(tokens);
  std::string w;
  while (words >> w) {
    if (w == "crc") {
      // Covers the bytes expanded so far, so the position of the token decides what is summed.
      const auto crc = static_cast<std::uint32_t>(::crc32(0L, out.data(), static_cast<uInt>(out.size())));
      for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
    } else if (w.size() > 2 && w.front() == '{' && w.back() == '}') {
      // Words are split at blanks, so a name in braces cannot contain one.
      put_be64(out, core::name_hash(std::string_view(w).substr(1, w.size() - 2)));
    } else if (w.rfind("i:", 0) == 0) {
      std::int64_t v = 0;
      const auto r = std::from_chars(w.data() + 2, w.data() + w.size(), v);
      EXPECT_TRUE(r.ec == std::errc{} && r.ptr == w.data() + w.size()) << where << ": bad token " << w;
      // The cast keeps the two's complement pattern: i:-1 becomes eight FF bytes.
      put_be64(out, static_cast<std::uint64_t>(v));
    } else {
      unsigned v = 0;
      const auto r = std::from_chars(w.data(), w.data() + w.size(), v, 16);
      // A byte needs exactly two hex digits: 0A passes, while A and 0x0A are reported. EXPECT
      // records the failure and lets the expansion go on.
      EXPECT_TRUE(w.size() == 2 && r.ec == std::errc{} && r.ptr == w.data() + 2) << where << ": bad token " << w;
      out.push_back(static_cast<std::uint8_t>(v));
    }
  }
  return out;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  static const char* digits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) s += ' ';
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

std::vector<CorpusCase> all_cases() {
  std::vector<CorpusCase> all;
  const std::filesystem::path dir = std::filesystem::path(HALVANE_SOURCE_DIR) / "halang/tests/corpus";
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  // The directory iterator promises no order; sorting gives the cases the same order on each run.
  std::sort(files.begin(), files.end());
  for (const auto& f : files)
    for (auto& c : read_corpus(f)) all.push_back(std::move(c));
  return all;
}

TEST(CompilerCorpus, ScriptsCompileToTheirExpectedTextsAndImages) {
  const auto cases = all_cases();
  // Without a lower bound, an empty corpus directory would pass with nothing checked.
  ASSERT_GT(cases.size(), 40u);
  Compiler compiler;
  for (const CorpusCase& c : cases) {
    const std::string where = c.file + ": " + c.name;
    const auto image = compiler.compile(c.script);
    EXPECT_EQ(compiler.result_text(), c.text) << where;
    EXPECT_EQ(image.empty(), c.text != "success") << where;
    if (c.has_image) {
      EXPECT_EQ(hex(image), hex(expand_image(c.image, where))) << where;
    }
    if (c.run) {
      core::Vm vm;
      EXPECT_EQ(vm.run(image), *c.run) << where;
    }
  }
}

TEST(CompilerDriver, ResultTextFollowsTheLastCompile) {
  Compiler compiler;
  EXPECT_EQ(compiler.result_text(), "success");
  EXPECT_EQ(compiler.error_code(), 0u);

  // A start value other than 0 shows that a failing compile writes the size too.
  std::size_t size = 99;
  EXPECT_TRUE(compiler.compile("x = (1 +)\n", size).empty());
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(compiler.error_code(), 203u);
  // Column 9 lies just past the closing parenthesis, which stands where an operand was expected.
  EXPECT_EQ(compiler.result_text(), "syntax error [203] at 0:9");
  EXPECT_EQ(compiler.result_text(), "syntax error [203] at 0:9");

  EXPECT_FALSE(compiler.compile("x = 1\n", size).empty());
  EXPECT_EQ(size, compiler.image().size());
  EXPECT_EQ(compiler.result_text(), "success");
  EXPECT_EQ(compiler.error_code(), 0u);

  EXPECT_TRUE(compiler.compile("fn f() {}\nf(1)\n").empty());
  EXPECT_EQ(compiler.result_text(), "compile error [103]");
  // The image of the successful compile before this one must be gone.
  EXPECT_TRUE(compiler.image().empty());
}

// Every expression statement drops its value, so long loops of calls keep the stack flat.
TEST(CompilerDriver, LoopsOfCallStatementsKeepTheStackFlat) {
  // A single slot leaked per pass would add up to 100000 by the end of the loop.
  const std::string script =
      "fn nothing() {\n}\n"
      "fn one() {\nreturn 1\n}\n"
      "i = 0\n"
      "while (i < 100000) {\n"
      "nothing()\n"
      "one()\n"
      "i\n"
      "i + 1\n"
      "i += 1\n"
      "}\n";
  Compiler compiler;
  const auto image = compiler.compile(script);
  ASSERT_FALSE(image.empty()) << compiler.result_text();
  core::Vm vm;
  EXPECT_EQ(vm.run(image), 0u);
}

// Scripts beyond what the image format can hold are refused instead of written inconsistently.
TEST(CompilerDriver, RefusesScriptsBeyondTheFormatLimits) {
  auto many_variables = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "v" + std::to_string(i) + " = 1\n";
    return s;
  };
  auto many_arguments = [](int n) {
    std::string s = "std::print(";
    for (int i = 0; i < n; ++i) s += i ? ", 1" : "1";
    return s + ")\n";
  };
  // Integer constants 1..n, spread over functions so that no function's code grows too long.
  auto many_constants = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) {
      // A function opens at 1, 9001, 18001 and so on, and each opening but the first closes the
      // function before it.
      if (i % 9000 == 1) s += (i > 1 ? "}\n" : "") + std::string("fn f") + std::to_string(i) + "() {\n";
      s += "x = " + std::to_string(i) + "\n";
    }
    return s + "}\n";
  };
  auto long_main = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "x = 1\n";
    return s;
  };
  struct LimitCase {
    const char* name;
    std::string script;
    const char* text;
  };
  // Most rows probe one side of a limit. For constants, 65535 - 1 - 8 is 65526 integers, spread
  // over eight functions of which the last opens at 63001; one integer more is refused. The same
  // 11000 statements give 113 as plain main code but 107 inside an if, whose jump has to span
  // them.
  const std::vector<LimitCase> cases = {
      {"255 variables fit", many_variables(255), "success"},
      {"256 variables", many_variables(256), "compile error [113]"},
      {"255 arguments fit", many_arguments(255), "success"},
      {"256 arguments", many_arguments(256), "compile error [113]"},
      {"65535 constants fit", many_constants(65535 - 1 - 8), "success"},
      {"65536 constants", many_constants(65535 - 8), "compile error [113]"},
      {"main longer than 65535 bytes", long_main(11000), "compile error [113]"},
      {"long text", "x = \"" + std::string(65536, 'a') + "\"\n", "compile error [113]"},
      {"jump beyond 16 bits", "if (true) {\n" + long_main(11000) + "}\n", "compile error [107]"},
  };
  Compiler compiler;
  for (const auto& c : cases) {
    compiler.compile(c.script);
    EXPECT_EQ(compiler.result_text(), c.text) << c.name;
  }
}

}  // namespace
}  // namespace halang::compiler
