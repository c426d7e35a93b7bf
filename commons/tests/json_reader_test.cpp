/*
 * Tests the JSON reader and writers on raw text. Most reader cases go through one helper that
 * turns a parse into a single string, either the error with its position or the value written out
 * again, so a table can hold both outcomes. Other cases drive a Reader step by step to show that
 * skipping a value applies the same syntax and depth checks as parsing it. The writer cases check
 * escaping, the repair of invalid UTF-8, member order and commas, partly by parsing the output
 * again.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "commons/json/value.hpp"

namespace json = commons::json;

namespace {

// Gives either the error text or "OK " and the value in compact form. The prefix keeps a parsed
// string from being mistaken for an error.
std::string parse_error(std::string_view text) {
  auto r = json::parse_value(text);
  return r.ok() ? "OK " + json::write_value(*r) : r.error();
}

struct SyntaxCase {
  std::string text;
  const char* expected;
};

TEST(JsonReaderSyntax, ErrorTextsWithPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\"", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"\"ab", "EOF while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"+1", "expected value at line 1 column 1"},
      {"x", "expected value at line 1 column 1"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"\xff\""), "invalid unicode code point at line 1 column 2"},
      {std::string("\"\xc3(\""), "invalid unicode code point at line 1 column 3"},
      {std::string("\"\xed\xa0\x80\""), "invalid unicode code point at line 1 column 3"},
      {std::string("\"\xf4\x90\x80\x80\""), "invalid unicode code point at line 1 column 3"},
      {std::string("\"\xe2\x82"), "EOF while parsing a string at line 1 column 3"},
      {std::string("{\"k\xc0\xaf\":1}"), "invalid unicode code point at line 1 column 4"},
      {"{\n  \"a\": x}", "expected value at line 2 column 8"},
      {"[1,\n\n2,\r\n ]", "trailing comma at line 4 column 2"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(JsonReaderSyntax, ValuesAreReadExactly) {
  const SyntaxCase cases[] = {
      {" {\"a\" : [1, -2, 3.5, true, false, null, \"x\"]} ", "OK {\"a\":[1,-2,3.5,true,false,null,\"x\"]}"},
      {"18446744073709551615", "OK 18446744073709551615"},
      {"-9223372036854775808", "OK -9223372036854775808"},
      // Integers beyond 64 bits keep their digits.
      {"18446744073709551616", "OK 18446744073709551616"},
      {"-9223372036854775809", "OK -9223372036854775809"},
      {"[99999999999999999999,1e20]", "OK [99999999999999999999,100000000000000000000.0]"},
      {"1e-400", "OK 0.0"},
      {"-0", "OK 0"},
      {"1E2", "OK 100.0"},
      {"\"\\u00e9\\ud83d\\ude00\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
       "OK \"\xc3\xa9\xf0\x9f\x98\x80/\\b\\f\\n\\r\\t\\\"\\\\\""},
      {"\"\\u0000\"", "OK \"\\u0000\""},
      {"{\"a\":1,\"b\":2,\"a\":3}", "OK {\"a\":3,\"b\":2}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.expected) << c.text;
}

TEST(JsonReaderSyntax, RepeatedKeyKeepsFirstPlaceAndLastValueInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, so the two repeats can follow directly. Both name keys
  // already present, hence 40 members from 42 entries, with k3 still in fourth place.
  text += "\"k3\":\"again\",\"k39\":null}";
  auto v = json::parse_value(text);
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->size(), 40u);
  EXPECT_EQ(v->begin().key(), "k0");
  EXPECT_EQ((*v)["k3"], "again");
  EXPECT_TRUE((*v)["k39"].is_null());
  EXPECT_EQ(std::next(v->begin(), 3).key(), "k3");
}

// 128 open containers are allowed, and the error points at the bracket that opens the 129th.
TEST(JsonReaderDepth, The129thOpeningBracketFails) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse_value(ok).ok());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 129");
  // Each level takes five bytes, so the 129th brace stands at 128 * 5 + 1 = 641. The objects are
  // never closed, which shows that the limit is reported before the end of input is reached.
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column " + std::to_string(128 * 5 + 1));
  // Skipped values count as well.
  json::Reader r(deep);
  EXPECT_FALSE(r.skip_value());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReaderSkip, SkipsAnyWellFormedValueAndChecksIt) {
  // The 7 after the object proves that skipping stops right behind the value: the next read must
  // find it, and finish must then see nothing left.
  const char* good = "{\"a\":[1,{\"b\":[[],{}]},\"\\u00e9\",-1.5e3,true,null],\"c\":{}} 7";
  json::Reader r(good);
  ASSERT_TRUE(r.skip_value()) << r.error();
  json::Number n;
  ASSERT_TRUE(r.read_number(n));
  EXPECT_EQ(n.u, 7u);
  EXPECT_TRUE(r.finish());

  // Skipped literals are spelled out too: column 13 is the bracket found where the e of true was
  // due.
  json::Reader bad("[1,{\"b\":[tru]}]");
  EXPECT_FALSE(bad.skip_value());
  EXPECT_EQ(bad.error(), "expected ident at line 1 column 13");
}

TEST(JsonWriter, EscapesAndKeepsUtf8Valid) {
  std::string out;
  json::append_json_string(out, std::string("a\"b\\c/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 16));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\"");
  out.clear();
  // Each byte that can't be part of a valid sequence becomes its own U+FFFD. The 0xff and the
  // cut-off 0xc3 give one each, and the three bytes of an encoded surrogate give three.
  json::append_json_string(out,
                           "x\xff"
                           "y\xc3"
                           "z\xed\xa0\x80");
  EXPECT_EQ(out, "\"x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_TRUE(json::parse_value(out).ok());
}

// The library's own dump throws by default on a string such as "\xff", while write_value replaces
// the byte. Members come out in the order they were added, z before a, and infinity turns into
// null.
TEST(JsonWriter, ValuesAreWrittenCompactInOrderNeverWithDump) {
  json::Value v = json::Value::object();
  v["z"] = 1e21;
  v["a"] = json::Value::array({1, -2, 0.5, nullptr, true, std::numeric_limits<double>::infinity()});
  v["s"] = std::string("\xff");
  v["e"] = json::Value::object();
  EXPECT_EQ(json::write_value(v), "{\"z\":1e21,\"a\":[1,-2,0.5,null,true,null],\"s\":\"\xEF\xBF\xBD\",\"e\":{}}");
}

TEST(JsonWriter, FieldAppendsAMemberWithItsComma) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.string("h1");
  w.key("access_token");
  w.null();
  // A single call for key, string value and any comma needed. The value is escaped as in the other
  // string writers, and the second half below shows that a first member gets no comma.
  w.field("refresh_token", "a\"b\\");
  w.end_object();
  EXPECT_EQ(out, "{\"id\":\"h1\",\"access_token\":null,\"refresh_token\":\"a\\\"b\\\\\"}");
  out.clear();
  json::Writer e(out);
  e.begin_object();
  e.field("refresh_token", "");
  e.end_object();
  EXPECT_EQ(out, "{\"refresh_token\":\"\"}");
}

TEST(JsonDebugText, StringsEscapeQuotesBackslashesAndControls) {
  std::string out;
  json::append_debug_string(out, std::string("a\"b\\\t\r\n\0\x01\x7f\xc2\x85\xc3\xa9\xff", 15));
  EXPECT_EQ(out, "\"a\\\"b\\\\\\t\\r\\n\\0\\u{1}\\u{7f}\\u{85}\xc3\xa9\xEF\xBF\xBD\"");
}

}  // namespace
