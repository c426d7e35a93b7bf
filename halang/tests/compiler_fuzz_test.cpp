/*
 * Feeds the compiler damaged scripts, random token sequences and extremely deep or long inputs,
 * and requires that each compile ends in an image or in a known error status. Inputs go through
 * check, which also runs a produced image in a machine with an instruction budget. One Compiler
 * serves a whole test, so it has to recover from each failure before the next input.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "halang/compiler/compiler.hpp"
#include "halang/core/vm.hpp"

namespace halang::compiler {
namespace {

// Starting points for the mutations; the last one is malformed before any edit. Entries are picked
// by index, so changing the table changes which scripts a given random seed produces.
constexpr std::array<std::string_view, 12> kSeeds = {
    "fn add(a, b) {\nreturn a + b\n}\nx = add(1, 2)\n",
    "i = 0\nwhile (i < 10) {\nif (i == 5) {\nbreak\n}\ni += 1\n}\n",
    "extern fn on_input() {\nv = input::value()\nif (v > 1.5) {\noutput::set(0, true)\n} else {\noutput::set(0, "
    "false)\n}\n}\n",
    "m = map::new()\nmap::put(m, \"k\", 1)\na = array::new(1, 2, 3)\nx = array::get_at(a, 0)\n",
    "s = str::concat(\"a\", \"\"\"b\"c\"\"\", \"d\")\nn = str::len(s)\n",
    "x = 0x7f & 3 | 4 xor 1 shl 2 shr 1\ny = ~x\nz = !(x == y) and true or false\n",
    "/* block\ncomment */ x = -1.5 * 2 / 3 - .5 // line\n",
    "fn outer() {\nfn inner(q) {\nreturn q * 2\n}\nreturn inner(3)\n}\ny = outer()\n",
    "x = 1\n{\ny = x\n{\nz = y\n}\n}\nx -= 1\nx *= 2\nx /= 2\n",
    "while (false) {}\nif (true)\nfn f() {}\nf()\n",
    "x = 9223372036854775807 + 1\ny = -9223372036854775808 / -1\nz = 1 shl 65\n",
    "a = \"unterminated\n",
};

// Pieces are joined with or without a blank, so neighbours can fuse: "=" followed by "=" reads as
// "==", and "f" followed by "g" as one name.
constexpr std::array<std::string_view, 48> kVocabulary = {
    "x",  "y",   "f",   "g",   "fn",   "extern", "if", "else", "while", "break", "return", "and",
    "or", "xor", "shl", "shr", "true", "false",  "=",  "+=",   "-=",    "*=",    "/=",     "==",
    "!=", "<",   "<=",  ">",   ">=",   "+",      "-",  "*",    "/",     "%",     "&",      "|",
    "!",  "~",   "(",   ")",   "{",    "}",      ",",  "\n",   "1",     "0",     "2.5",    "\"s\"",
};

// A failed compile with a status outside these two ranges counts as a broken contract, so a new
// error code has to be admitted here.
bool is_known_status(Status s) { return (s >= 102 && s <= 113) || (s >= 200 && s <= 204); }

// Compiles one input and checks the driver's contract; runs every image it produces through a
// machine with a small budget, which must end with some status as well.
void check(Compiler& compiler, const std::string& input) {
  const auto image = compiler.compile(input);
  const std::string& text = compiler.result_text();
  if (image.empty()) {
    // ASSERT leaves only this function, which is why the callers ask HasFatalFailure after each
    // call.
    ASSERT_TRUE(is_known_status(compiler.error_code())) << compiler.error_code() << " for:\n" << input;
    ASSERT_TRUE(text.rfind("syntax error [", 0) == 0 || text.rfind("compile error [", 0) == 0) << text;
    return;
  }
  ASSERT_EQ(compiler.error_code(), 0u);
  ASSERT_EQ(text, "success");
  core::Vm vm;
  core::RunLimits limits;
  // A mutated loop may never end by itself; the budget bounds it and has to be in place before the
  // run.
  limits.instruction_budget = 20'000;
  vm.set_limits(limits);
  (void)vm.run(image);
}

TEST(CompilerFuzz, MutatedScriptsEndWithAnImageOrAStatus) {
  // The fixed seed yields the same inputs on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  Compiler compiler;
  for (int iteration = 0; iteration < 30000; ++iteration) {
    std::string s(kSeeds[rng() % kSeeds.size()]);
    const int edits = 1 + static_cast<int>(rng() % 6);
    // An erase can empty the string, and the modulo below needs a length above zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const std::size_t at = rng() % s.size();
      switch (rng() % 5) {
        case 0:
          s[at] = static_cast<char>(rng() % 256);
          break;
        case 1:
          s.erase(at, 1 + rng() % 8);
          break;
        case 2:
          s.insert(at, kVocabulary[rng() % kVocabulary.size()]);
          break;
        case 3:
          // Repeats 1 to 16 bytes in place, which can double brackets, quotes or operators.
          s.insert(at, s.substr(at, 1 + rng() % 16));
          break;
        default:
          // The literal has ten characters and index 10 is its terminator, so a zero byte can be
          // inserted as well.
          s.insert(at, 1, "(){}\"\n-./*"[rng() % 11]);
          break;
      }
    }
    check(compiler, s);
    if (HasFatalFailure()) return;
  }
}

TEST(CompilerFuzz, RandomTokenSoupEndsWithAnImageOrAStatus) {
  std::mt19937_64 rng(7);
  Compiler compiler;
  for (int iteration = 0; iteration < 30000; ++iteration) {
    std::string s;
    const int tokens = static_cast<int>(rng() % 40);
    for (int t = 0; t < tokens; ++t) {
      s += kVocabulary[rng() % kVocabulary.size()];
      if (rng() % 2) s += ' ';
    }
    // Statements need a final line end, so about half of the inputs are cut off before it.
    if (rng() % 2) s += '\n';
    check(compiler, s);
    if (HasFatalFailure()) return;
  }
}

TEST(CompilerFuzz, DeepAndLongInputsStayBounded) {
  Compiler compiler;
  // Either outcome that check accepts is fine here; what matters is that the compile returns.
  const std::vector<std::string> inputs = {
      std::string(100000, '('),
      std::string(100000, '{'),
      std::string(100000, '-') + "1\n",
      "x = " + std::string(50000, '!') + "true\n",
      std::string(20000, '\n'),
      "while (true) {\n" + std::string(5000, '{') + "\nbreak\n" + std::string(5000, '}') + "\n}\n",
  };
  // Operators group to the left: a long chain is a deep tree that must not exhaust the stack.
  std::string chain = "extern fn f(a) {\nreturn a";
  // This many additions must be refused, while the chain of 1000 multiplications below must still
  // compile.
  for (int i = 0; i < 300000; ++i) chain += " + a";
  chain += "\n}\n";
  compiler.compile(chain);
  EXPECT_EQ(compiler.result_text(), "compile error [113]");
  std::string short_chain = "x = 1";
  for (int i = 0; i < 1000; ++i) short_chain += " * 1";
  short_chain += "\n";
  EXPECT_FALSE(compiler.compile(short_chain).empty()) << compiler.result_text();
  for (const auto& s : inputs) {
    check(compiler, s);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace halang::compiler
