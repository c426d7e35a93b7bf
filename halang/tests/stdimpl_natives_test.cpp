// The standard host functions that every machine of the binding has bound.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "halang/lib.hpp"
#include "halang/stdimpl/json.hpp"
#include "halang/stdimpl/print.hpp"
#include "halang/stdimpl/random.hpp"
#include "halang/stdimpl/uptime.hpp"
#include "halang/tests/log_capture.hpp"
#include "halang/vm.hpp"

namespace halang {
namespace {

using core::Value;
using testing_log::LogCapture;

// A script that does not compile marks the test as failed and yields an empty image, so the caller
// carries on to its own checks instead of stopping here.
std::vector<std::uint8_t> compile(const std::string& script) {
  Compiler compiler;
  auto image = compiler.compile(script);
  EXPECT_TRUE(image.ok()) << script;
  return image.ok() ? std::move(image.value()) : std::vector<std::uint8_t>{};
}

TEST(StdPrint, WritesOneLineOfValueTexts) {
  struct Case {
    std::vector<Value> args;
    const char* line;
  };
  // Each value is followed by one space, the last one too, so every line ends in a space and a
  // newline. Doubles never use an exponent: the digits that identify the number come first and
  // zeros fill the rest, which is why 18446744073709551616 prints as 18446744073709552000. The
  // byte FF is not valid UTF-8 and comes out as the three bytes of U+FFFD, while the A after it is
  // kept.
  const std::vector<Case> cases = {
      {{Value::from_int(1), Value::from_double(2.5), Value::from_bool(true), Value::from_string("ok")},
       "1 2.5 true ok \n"},
      {{Value::from_double(3.0)}, "3 \n"},
      {{Value::from_double(1e21), Value::from_double(0.1), Value::from_double(1e-7)},
       "1000000000000000000000 0.1 0.0000001 \n"},
      {{Value::from_double(1e23), Value::from_double(9007199254740994.0), Value::from_double(18446744073709551616.0)},
       "100000000000000000000000 9007199254740994 18446744073709552000 \n"},
      {{Value::from_double(-0.0), Value::from_double(std::nan("")),
        Value::from_double(std::numeric_limits<double>::infinity()),
        Value::from_double(-std::numeric_limits<double>::infinity())},
       "-0 NaN inf -inf \n"},
      {{Value::from_int(std::numeric_limits<std::int64_t>::min()), Value::from_bool(false)},
       "-9223372036854775808 false \n"},
      {{Value::from_string("\xFF"
                           "A")},
       "\xEF\xBF\xBD"
       "A \n"},
  };
  for (const Case& c : cases) {
    const auto line = stdimpl::print::format_line(static_cast<std::uint8_t>(c.args.size()), c.args.data());
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(*line, c.line);
  }
  // The smallest positive double is written out in full: two characters for "0.", 323 zeros and
  // the digit 5, 326 in all.
  EXPECT_EQ(stdimpl::print::format_double(5e-324).size(), 2u + 323u + 1u);
}

TEST(StdPrint, FailsWithoutValuesOrWithAnObjectAndWritesNothing) {
  vm::Vm machine;
  ::testing::internal::CaptureStdout();
  // Both failing calls run inside the same capture as the good one, so the final comparison also
  // proves that they wrote nothing. In the second, the 1 could be printed but does not appear,
  // because the array after it makes the whole call fail.
  EXPECT_EQ(machine.run(compile("std::print()\n")), 313u);
  EXPECT_EQ(machine.run(compile("std::print(1, array::new())\n")), 313u);
  EXPECT_EQ(machine.run(compile("std::print(\"a\", 2)\n")), 0u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a 2 \n");
}

TEST(TimeUptime, CountsMillisecondsFromProcessStart) {
  using namespace std::chrono;
  // Read before the first call, which makes it a lower bound for that call's result. Read
  // afterwards, it could be a millisecond ahead and fail the comparison at random.
  const auto since_start = duration_cast<milliseconds>(steady_clock::now() - stdimpl::uptime::clock_base()).count();
  Value a, b;
  ASSERT_EQ(stdimpl::uptime::uptime(0, nullptr, &a, nullptr), 0u);
  ASSERT_EQ(stdimpl::uptime::uptime(0, nullptr, &b, nullptr), 0u);
  EXPECT_GE(a.as_int(), since_start);
  EXPECT_LE(a.as_int(), b.as_int());

  // Capturing starts only now, so the count of one record covers the failing call alone.
  LogCapture logs;
  EXPECT_EQ(stdimpl::uptime::uptime(0, nullptr, nullptr, nullptr), 313u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].target, "halang::stdimpl::uptime");
  EXPECT_EQ(logs.records()[0].message, "uptime: ret_val argument is required");
}

TEST(MathRandom, GivesDoublesFromZeroUpToButExcludingOne) {
  EXPECT_EQ(stdimpl::random::unit_double(0), 0.0);
  // All 64 bits set must give the largest double below one, 1 - 2^-53. Dividing the full 64-bit
  // number by 2^64 in doubles would round up to 1.0 and break the upper bound.
  EXPECT_EQ(stdimpl::random::unit_double(~std::uint64_t{0}), 1.0 - 0x1.0p-53);
  EXPECT_EQ(stdimpl::random::unit_double(std::uint64_t{1} << 63), 0.5);
  // The draws are not predictable, so only their kind and range can be checked here; the exact
  // mapping from bits to doubles is fixed by the three checks above.
  for (int i = 0; i < 1000; ++i) {
    Value r;
    ASSERT_EQ(stdimpl::random::random(0, nullptr, &r, nullptr), 0u);
    ASSERT_TRUE(r.is_double());
    ASSERT_GE(r.as_double(), 0.0);
    ASSERT_LT(r.as_double(), 1.0);
  }
  LogCapture logs;
  EXPECT_EQ(stdimpl::random::random(0, nullptr, nullptr, nullptr), 313u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "math::random: ret_val argument is required");
}

// Calls json::get with a document and a path; the result, or the status with what went to the
// log (error records) and to standard error.
struct JsonGet {
  core::Status status;
  Value result;
  std::vector<std::string> errors;
  std::string stderr_text;
};

// The result starts as a default Value, the Int 0, so a failed call that stored something would
// show. The stderr capture is closed before returning, since gtest allows only one at a time and
// the callers run this in loops.
JsonGet json_get(const std::string& document, const std::string& path) {
  Value args[2] = {Value::from_string(document), Value::from_string(path)};
  JsonGet out{};
  LogCapture logs;
  ::testing::internal::CaptureStderr();
  out.status = stdimpl::json::get(2, args, &out.result, nullptr);
  out.stderr_text = ::testing::internal::GetCapturedStderr();
  for (const auto& r : logs.records())
    if (r.level == log::Level::Error) out.errors.push_back(r.message);
  return out;
}

// This is a raw string, so the backslashes belong to the JSON: the key written with two is a
// single backslash once parsed. The key "k.e" holds a dot, which a path has to escape.
const std::string kDoc = R"({"a": {"b": [10, "x", null, {"c": 1}]}, "k.e": {"\\": 7}, "f": 1.0, "i": 1,
  "u": 18446744073709551615, "n": -5, "t": "caf\u00e9"})";

TEST(JsonGet, SelectsByPathAndConvertsByKind) {
  struct Case {
    const char* path;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"a.b.0", Value::from_int(10)},
      {"a.b.1", Value::from_string("x")},
      {"a.b.3", Value::from_string(R"({"c":1})")},
      {"a.b.+0", Value::from_int(10)},
      {"a.b.00", Value::from_int(10)},
      {"k\\.e.\\\\", Value::from_int(7)},
      {"f", Value::from_double(1.0)},
      {"i", Value::from_int(1)},
      {"u", Value::from_int(-1)},
      {"n", Value::from_int(-5)},
      {"t", Value::from_string("caf\xC3\xA9")},
  };
  for (const Case& c : cases) {
    const JsonGet r = json_get(kDoc, c.path);
    ASSERT_EQ(r.status, 0u) << c.path;
    EXPECT_TRUE(core::strict_equal(r.result, c.expected) ||
                (r.result.is_string() && c.expected.is_string() && r.result.as_string() == c.expected.as_string()))
        << c.path;
  }

  const JsonGet array = json_get(kDoc, "a.b");
  ASSERT_EQ(array.status, 0u);
  const auto* elements = array.result.array();
  ASSERT_NE(elements, nullptr);
  ASSERT_EQ(elements->size(), 3u);  // the null is left out
  EXPECT_EQ((*elements)[0].as_int(), 10);
  EXPECT_EQ((*elements)[1].as_string(), "x");
  EXPECT_EQ((*elements)[2].as_string(), R"({"c":1})");

  // The whole document, members in document order; a repeated key keeps its first place and
  // its last value.
  EXPECT_EQ(json_get(R"( {"z": [1, {}], "y": 2, "z": [true]} )", "").result.as_string(), R"({"z":[true],"y":2})");

  // On the path, too, the last of repeated keys holds.
  const std::string twice = R"({"a": {"x": 1}, "a": {"y": [5, {"q": 2}]}, "b": 3, "b": {"c": 4}})";
  EXPECT_EQ(json_get(twice, "a.y.0").result.as_int(), 5);
  EXPECT_EQ(json_get(twice, "a.y.1").result.as_string(), R"({"q":2})");
  EXPECT_EQ(json_get(twice, "b.c").result.as_int(), 4);
  // The second "a" replaces the first whole instead of merging with it, so "x" is gone. In the
  // next check the last "a" is the number 1, which has no members to step into.
  EXPECT_EQ(json_get(twice, "a.x").status, 313u);
  EXPECT_EQ(json_get(R"({"a": {"y": 2}, "a": 1})", "a.y").status, 313u);
  EXPECT_EQ(json_get(R"({"a": [[0, 1], [2, 3]]})", "a.1.0").result.as_int(), 2);
}

TEST(JsonGet, PathsThatSelectNothingGoToStandardError) {
  // Covers an index past the end, a negative one, empty steps, a step into a text, a backslash
  // before an ordinary character or at the end, a name used as an index, a missing key, 2^64 as an
  // index, and a plus sign without digits.
  for (const char* path : {"a.b.9", "a.b.-1", "a..b", "a.", ".a", "a.b.1.x", "a\\b", "a\\", "a.b.x", "nope",
                           "a.b.18446744073709551616", "a.b.+"}) {
    const JsonGet r = json_get(kDoc, path);
    EXPECT_EQ(r.status, 313u) << path;
    EXPECT_EQ(r.stderr_text, std::string("json::get: path not found: ") + path + "\n");
    EXPECT_TRUE(r.errors.empty()) << path;
    EXPECT_TRUE(r.result.is_int() && r.result.as_int() == 0) << "nothing is stored on failure";
  }
  // A null is found but not returned: logged, not written to standard error.
  const JsonGet null = json_get(kDoc, "a.b.2");
  EXPECT_EQ(null.status, 313u);
  EXPECT_EQ(null.stderr_text, "");
  EXPECT_EQ(null.errors, std::vector<std::string>{"json::get: path not found: a.b.2"});
}

TEST(JsonGet, RefusesBadArgumentsAndDocuments) {
  auto error_of = [](const JsonGet& r) { return r.errors.empty() ? std::string() : r.errors.front(); };
  // The path is empty, so nothing has to be selected and the failure can only come from parsing.
  // Text after a complete value, as in "{} x", is refused too.
  for (const char* doc : {"[1,]", "{} x", "", "{\"a\":}"}) {
    const JsonGet r = json_get(doc, "");
    EXPECT_EQ(r.status, 313u) << doc;
    EXPECT_EQ(error_of(r).rfind("json deserialization error: ", 0), 0u) << error_of(r);
  }
  // Columns count from 1: in "[1,]" the closing bracket, where a value was expected, is the fourth
  // character.
  EXPECT_NE(error_of(json_get("[1,]", "")).find("line 1, column 4"), std::string::npos);

  // 128 nested arrays are read; the 129th opening bracket is refused.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  const JsonGet read = json_get(deep, "");
  ASSERT_EQ(read.status, 0u);
  ASSERT_NE(read.result.array(), nullptr);
  // Only the outermost array becomes an array value. Its single element is the JSON text of the
  // remaining 127 levels.
  EXPECT_EQ(read.result.array()->at(0).as_string(), std::string(127, '[') + std::string(127, ']'));
  const std::string deeper = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(error_of(json_get(deeper, "")), "json deserialization error: recursion limit exceeded");
  // The raw string keeps the escape for the JSON parser, which decodes it to a zero byte.
  // Selecting that text fails although the document itself is valid.
  const std::string text_with_zero = R"(["\u0000"])";
  EXPECT_EQ(json_get(text_with_zero, "0").status, 313u);

  Value one[1] = {Value::from_string("{}")};
  Value ret;
  // One capture spans the three calls below, so the errors are compared in call order: too few
  // arguments, a document that is not a string, a path that is not a string.
  LogCapture logs;
  EXPECT_EQ(stdimpl::json::get(1, one, &ret, nullptr), 313u);
  Value wrong_json[2] = {Value::from_int(1), Value::from_string("")};
  EXPECT_EQ(stdimpl::json::get(2, wrong_json, &ret, nullptr), 313u);
  Value wrong_path[2] = {Value::from_string("{}"), Value::from_int(1)};
  EXPECT_EQ(stdimpl::json::get(2, wrong_path, &ret, nullptr), 313u);
  std::vector<std::string> errors;
  for (const auto& r : logs.records()) {
    EXPECT_EQ(r.target, "halang::stdimpl::json");
    if (r.level == log::Level::Error) errors.push_back(r.message);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"json::get: arguments required", "json::get: invalid json type",
                                              "json::get: invalid path type"}));
  EXPECT_EQ(logs.records().front().message, "json::get called");
  EXPECT_EQ(logs.records().front().level, log::Level::Debug);
}

}  // namespace
}  // namespace halang
