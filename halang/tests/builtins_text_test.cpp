/*
 * Checks the text natives: length, joining, trimming, counting, replacing, number parsing,
 * formatting and splitting. Most expectations are rows of Case that check() runs through
 * call_native, comparing the status first and the value only after a success. Splitting keeps
 * state between calls, so its test drives the iterator in a loop instead. Lengths and positions
 * are in bytes throughout, not characters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/tests/builtins_call.hpp"

namespace halang::core {
namespace {

using testing::B;
using testing::call_native;
using testing::D;
using testing::I;
using testing::S;

// One call and its expected outcome. Rows that expect a failure leave `want` as an empty Value.
struct Case {
  const char* name;
  std::vector<Value> args;
  Status status;
  Value want;  // compared when the status is 0
};

// Renders a value for failure messages only; the comparison itself uses strict_equal.
// std::to_string prints six decimals, so two doubles that differ beyond them look alike here.
std::string show(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int:
      return "Int " + std::to_string(v.as_int());
    case ValueKind::Double:
      return "Double " + std::to_string(v.as_double());
    case ValueKind::Bool:
      return v.as_bool() ? "true" : "false";
    case ValueKind::String:
      return "\"" + std::string(v.as_string()) + "\"";
    default:
      return "Object";
  }
}

// Runs every row even after a mismatch, since it uses EXPECT and not ASSERT. The row index is part
// of the message because many rows share one native name.
void check(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    Value ret;
    const Status st = call_native(c.name, c.args, ret);
    EXPECT_EQ(st, c.status) << c.name << " case " << i;
    // A wrong status has already been reported above, and comparing values after it would only add
    // noise.
    if (st == status::kOk && c.status == status::kOk) {
      EXPECT_TRUE(strict_equal(ret, c.want))
          << c.name << " case " << i << " gave " << show(ret) << ", want " << show(c.want);
    }
  }
}

constexpr Status kBad = status::kBadArgument;
constexpr Status kOk = status::kOk;

// Two letters of two UTF-8 bytes each have length 4. Trimming removes the six ASCII white-space
// bytes at both ends and keeps inner ones; the no-break space, bytes C2 A0, is not among them and
// stays.
TEST(BuiltinsText, LengthConcatAndTrimCountBytes) {
  check({
      {"str::len", {S("\xC3\xA9\xC3\xA9")}, kOk, I(4)},
      {"str::len", {S("")}, kOk, I(0)},
      {"str::len", {I(1)}, kBad, {}},
      {"str::concat", {S("ab"), S(""), S("c")}, kOk, S("abc")},
      {"str::concat", {S("a"), I(1)}, kBad, {}},
      {"str::trim", {S(" \t\n\v\f\rx y \r\n")}, kOk, S("x y")},
      {"str::trim", {S(" \t \t")}, kOk, S("")},
      {"str::trim", {S("\xC2\xA0x\xC2\xA0")}, kOk, S("\xC2\xA0x\xC2\xA0")},
      {"str::trim", {B(true)}, kBad, {}},
  });
}

// The optional arguments are a start and an exclusive end. A start of -5 acts as 0, an end of 99
// as the length, and a start past the end counts 0. The search resumes after each match, so "aa"
// occurs twice in "aaaa". An empty pattern matches at each position and at the end: 6 + 1 = 7 for
// "abcabc", and 3 for "abc" from 1.
TEST(BuiltinsText, CountClampsItsRangeAndNeverOverlaps) {
  check({
      {"str::count", {S("abcabc"), S("abc")}, kOk, I(2)},
      {"str::count", {S("abcabc"), S("abc"), I(1)}, kOk, I(1)},
      {"str::count", {S("abcabc"), S("")}, kOk, I(7)},
      {"str::count", {S("abcabc"), S("abc"), I(4), I(2)}, kOk, I(0)},
      {"str::count", {S("abcabc"), S("abc"), I(-5)}, kOk, I(2)},
      {"str::count", {S("abcabc"), S("abc"), I(0), I(5)}, kOk, I(1)},
      {"str::count", {S("aaaa"), S("aa")}, kOk, I(2)},
      {"str::count", {S("abc"), S(""), I(1), I(99)}, kOk, I(3)},
      {"str::count", {S("abc"), S("a"), D(0.0)}, kBad, {}},
      {"str::count", {S("abc"), S("a"), I(0), I(1), I(2)}, kBad, {}},
      {"str::count", {S("abc"), I(1)}, kBad, {}},
  });
}

// Matches are taken from the left without overlap, so "aaa" becomes "b" plus the remaining "a". An
// empty pattern matches before each byte and once at the end, which is why an empty text still
// yields one replacement. The optional limit must be a non-negative Int: 0 changes nothing, and
// the Double 1.0 is refused.
TEST(BuiltinsText, ReplaceHonoursItsCountAndEmptyPatterns) {
  check({
      {"str::replace", {S("aaa"), S("aa"), S("b")}, kOk, S("ba")},
      {"str::replace", {S("aaa"), S("aa"), S("b"), I(0)}, kOk, S("aaa")},
      {"str::replace", {S("a.b.c"), S("."), S("--"), I(1)}, kOk, S("a--b.c")},
      {"str::replace", {S("ab"), S(""), S("-")}, kOk, S("-a-b-")},
      {"str::replace", {S("ab"), S(""), S("-"), I(1)}, kOk, S("-ab")},
      {"str::replace", {S(""), S(""), S("to")}, kOk, S("to")},
      {"str::replace", {S(""), S("x"), S("to")}, kOk, S("")},
      {"str::replace", {S("abc"), S("b"), S("")}, kOk, S("ac")},
      {"str::replace", {S("abc"), S("b"), S("x"), I(-1)}, kBad, {}},
      {"str::replace", {S("abc"), S("b"), S("x"), D(1)}, kBad, {}},
      {"str::replace", {S("abc"), S("b")}, kBad, {}},
      {"str::replace", {S("abc"), S("b"), S("x"), I(1), I(1)}, kBad, {}},
      {"str::replace", {S("abc"), S("b"), I(1)}, kBad, {}},
  });
}

// The dot divides the cases. Without one, only an optional minus and digits that fit 64 bits pass,
// so "+5", " 5", "1e5" and 9223372036854775808 fail. With one, a leading space, a plus sign, an
// exponent and hexadecimal form are accepted too, but the whole text must be used up.
TEST(BuiltinsText, RecognisesTheNumberForm) {
  const char* numbers[] = {"123",  "-5",      "007", "1.5", ".5", "5.", "1.5e3", "-9223372036854775808",
                           " 1.5", "0x1.8p1", "-.5", "+1.5"};
  // The last literal is written in two pieces because a hexadecimal escape takes in every hex
  // digit after it and would swallow the 1.
  const char* not_numbers[] = {"",
                               "-",
                               "+5",
                               "1e5",
                               "12a",
                               "1.2.3",
                               "1.5 ",
                               "9223372036854775808",
                               " 5",
                               "--1.5",
                               "0x",
                               ".",
                               "1.5e",
                               "inf.",
                               "\xC2\xA0"
                               "1.5"};
  for (const char* n : numbers) {
    Value ret;
    ASSERT_EQ(call_native("str::is_number", {S(n)}, ret), kOk);
    EXPECT_TRUE(ret.as_bool()) << '"' << n << '"';
  }
  for (const char* n : not_numbers) {
    Value ret;
    ASSERT_EQ(call_native("str::is_number", {S(n)}, ret), kOk);
    EXPECT_FALSE(ret.as_bool()) << '"' << n << '"';
  }
  // The form decides the kind: "10" gives an Int and "1.0" a Double, and 0x1.8p1 is 1.5 times 2.
  // Text that is no number makes str::number fail, where str::is_number succeeds with false.
  check({
      {"str::number", {S("1.0")}, kOk, D(1.0)},
      {"str::number", {S("10")}, kOk, I(10)},
      {"str::number", {S("0x1.8p1")}, kOk, D(3.0)},
      {"str::number", {S("-9223372036854775808")}, kOk, I(INT64_MIN)},
      {"str::number", {S("10.5x")}, kBad, {}},
      {"str::number", {I(1)}, kBad, {}},
      {"str::is_number", {I(1)}, kBad, {}},
  });
}

// Only an adjacent "{}" is a placeholder: "{ }" is copied as it stands, and in "{{}}" the inner
// pair is filled while the outer braces remain. Placeholders and values must match in number,
// since too few and too many values both fail. Doubles print with six decimals, and an empty array
// contributes a single space.
TEST(BuiltinsText, FormatFillsPlaceholdersInOrder) {
  Value arr = Value::new_array();
  check({
      {"str::fmt", {S("{} + {}"), I(1), D(2.5)}, kOk, S("1 + 2.500000")},
      {"str::fmt", {S("{}|{}"), B(true), B(false)}, kOk, S("true|false")},
      {"str::fmt", {S("[{}]"), arr}, kOk, S("[ ]")},
      {"str::fmt", {S("{{}}"), S("x")}, kOk, S("{x}")},
      {"str::fmt",
       {
           S("} {"),
       },
       kBad,
       {}},
      {"str::fmt", {S("{ }{}"), I(-7)}, kOk, S("{ }-7")},
      {"str::fmt", {S("{}{}"), I(1)}, kBad, {}},
      {"str::fmt", {S("none"), I(1)}, kBad, {}},
      {"str::fmt", {I(1), I(1)}, kBad, {}},
      {"str::fmt", {S("{}"), D(-0.0)}, kOk, S("-0.000000")},
  });
}

TEST(BuiltinsText, SplitYieldsEveryPartAndThenEmptyTexts) {
  auto parts = [](std::string_view text, std::string_view sep) {
    Value it;
    EXPECT_EQ(call_native("str::split", {S(text), S(sep)}, it), kOk);
    std::vector<std::string> out;
    // The bound ends the loop if has_next should never turn false, so the test fails instead of
    // hanging.
    for (int guard = 0; guard < 100; ++guard) {
      Value more;
      EXPECT_EQ(call_native("str::split_has_next", {it}, more), kOk);
      if (!more.as_bool()) break;
      Value part;
      EXPECT_EQ(call_native("str::split_next", {it}, part), kOk);
      out.emplace_back(part.as_string());
    }
    // Reading past the end succeeds with an empty text, the same as an empty part, so only
    // split_has_next tells the two apart.
    Value after;
    EXPECT_EQ(call_native("str::split_next", {it}, after), kOk);
    EXPECT_EQ(after.as_string(), "");
    return out;
  };
  // Every separator yields a part on both sides, even an empty one, so a text with n separators
  // gives n + 1 parts and an empty text gives one.
  EXPECT_EQ(parts("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(parts("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(parts(",a,", ","), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(parts("a::b::c", "::"), (std::vector<std::string>{"a", "b", "c"}));
  check({
      {"str::split", {S("abc"), S("")}, kBad, {}},
      {"str::split", {S("abc"), I(1)}, kBad, {}},
      {"str::split_next", {Value::new_array()}, kBad, {}},
      {"str::split_has_next", {S("abc")}, kBad, {}},
  });
  // The iterator keeps its own copy of the text.
  Value text = S("x-y");
  Value it;
  ASSERT_EQ(call_native("str::split", {text, S("-")}, it), kOk);
  // The change comes before the first part is read; an iterator reading through `text` would now
  // return "changed".
  text.set_string("changed");
  Value part;
  ASSERT_EQ(call_native("str::split_next", {it}, part), kOk);
  EXPECT_EQ(part.as_string(), "x");
}

}  // namespace
}  // namespace halang::core
