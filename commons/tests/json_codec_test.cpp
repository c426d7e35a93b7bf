#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/json/value.hpp"

namespace json = commons::json;

namespace jc {

// A plain-string id, as module and hub ids are.
class HubId {
 public:
  HubId() = default;
  explicit HubId(std::string s) : s_(std::move(s)) {}
  const std::string& str() const { return s_; }
  friend bool operator==(const HubId&, const HubId&) = default;

 private:
  std::string s_;
};

// A field read by a codec of its own: a number given as a decimal string.
struct DecimalText {
  static bool read(json::Reader& r, std::int64_t& out) {
    std::string s;
    if (!r.read_string(s)) return false;
    auto v = json::parse_i64(s);
    if (!v.ok()) return r.fail(json::message(v.error()));
    out = *v;
    return true;
  }
  static bool read(const json::Value& v, std::int64_t& out, json::ValueCtx& c) {
    std::string s;
    if (!json::read(v, s, c)) return false;
    auto n = json::parse_i64(s);
    if (!n.ok()) return c.fail(std::string(json::message(n.error())));
    out = *n;
    return true;
  }
  static void write(json::Writer& w, std::int64_t v) {
    std::string s;
    json::append_i64(s, v);
    w.string(s);
  }
  static void to_value(json::Value& v, std::int64_t i) {
    std::string s;
    json::append_i64(s, i);
    v = s;
  }
  static void debug(std::string& out, std::int64_t v) { json::append_i64(out, v); }
};

struct Item {
  HubId hub;
  std::int64_t v = 0;
  json::Value extra;
  std::optional<json::Value> more;
  friend bool operator==(const Item&, const Item&) = default;
};

const json::RecordDesc& json_record(json::Tag<Item>);

}  // namespace jc

template <>
struct commons::json::Codec<jc::HubId> : commons::json::StringWrapper<jc::HubId, "HubId"> {};

namespace jc {
const json::RecordDesc& json_record(json::Tag<Item>) {
  static const json::RecordDesc d = json::record<Item>("EventData")
                                        .field("i", &Item::hub)
                                        .field_with<DecimalText>("v", &Item::v)
                                        .field("x", &Item::extra, json::Default)
                                        .field("m", &Item::more);
  return d;
}
}  // namespace jc

namespace {

TEST(JsonCodecs, WrapperIdCustomFieldCodecAndAnyValue) {
  const std::string text = "{\"i\":\"h-1\",\"v\":\"-42\",\"x\":{\"b\":[1,2.5,null],\"a\":\"\\u00e9\"},\"m\":null}";
  auto t = json::from_text<jc::Item>(text);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->hub.str(), "h-1");
  EXPECT_EQ(t->v, -42);
  EXPECT_FALSE(t->more.has_value());
  EXPECT_EQ(json::to_json(*t), "{\"i\":\"h-1\",\"v\":\"-42\",\"x\":{\"b\":[1,2.5,null],\"a\":\"\xc3\xa9\"}}");
  EXPECT_EQ(json::debug_text(*t),
            "EventData { i: HubId(\"h-1\"), v: -42, x: {\"b\":[1,2.5,null],\"a\":\"\xc3\xa9\"}, m: None }");
  auto v = json::from_value<jc::Item>(*json::parse_value(text));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, *t);

  EXPECT_EQ(json::from_text<jc::Item>("{\"i\":\"h\",\"v\":\"4x\"}").error(),
            "invalid digit found in string at line 1 column 17");
  EXPECT_EQ(json::from_value<jc::Item>(*json::parse_value("{\"i\":\"h\",\"v\":\"\"}")).error(),
            "cannot parse integer from empty string");
  EXPECT_EQ(json::from_text<jc::Item>("{\"i\":7,\"v\":\"1\"}").error(),
            "invalid type: integer `7`, expected a string at line 1 column 6");
}

TEST(JsonCodecs, ValuesBuiltInCodeReadLikeParsedOnes) {
  json::Value args = json::Value::object();
  args["key"] = "k";
  args["code"] = 5;  // stored as a signed integer
  args["text"] = "t";
  std::uint32_t code = 0;
  json::ValueCtx ctx;
  ASSERT_TRUE(json::read(args["code"], code, ctx));
  EXPECT_EQ(code, 5u);
  args["code"] = -1;
  EXPECT_FALSE(json::read(args["code"], code, ctx));
  EXPECT_EQ(ctx.error, "invalid value: integer `-1`, expected u32");
  args["code"] = 2.0;
  EXPECT_FALSE(json::read(args["code"], code, ctx));
  EXPECT_EQ(ctx.error, "invalid type: floating point `2.0`, expected u32");
  double d = 0;
  ASSERT_TRUE(json::read(json::Value(std::uint64_t{7}), d, ctx));
  EXPECT_EQ(d, 7.0);
}

template <class I>
std::string int_text(std::string_view text) {
  I out{};
  json::Reader r(text);
  if (!json::read(r, out) || !r.finish()) return r.error();
  std::string s;
  if constexpr (std::is_signed_v<I>)
    json::append_i64(s, out);
  else
    json::append_u64(s, out);
  return s;
}

TEST(JsonCodecs, SixtyFourBitIntegersAtTheirEdges) {
  EXPECT_EQ(int_text<std::int64_t>("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(int_text<std::int64_t>("9223372036854775807"), "9223372036854775807");
  EXPECT_EQ(int_text<std::int64_t>("9223372036854775808"),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(int_text<std::int64_t>("2.5"), "invalid type: floating point `2.5`, expected i64 at line 1 column 3");
  EXPECT_EQ(int_text<std::int64_t>("true"), "invalid type: boolean `true`, expected i64 at line 1 column 4");
  EXPECT_EQ(int_text<std::uint64_t>("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(int_text<std::uint64_t>("-1"), "invalid value: integer `-1`, expected u64 at line 1 column 2");
  EXPECT_EQ(int_text<std::uint64_t>("18446744073709551616"),
            "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 20");
  EXPECT_EQ(int_text<std::int8_t>("-129"), "invalid value: integer `-129`, expected i8 at line 1 column 4");
  EXPECT_EQ(int_text<std::int16_t>("-32768"), "-32768");
}

// An integer too wide for 64 bits is still an integer: named as written, over text and over a
// parsed value alike, and a number to an f64.
template <class T>
std::pair<std::string, std::string> both_drivers(const std::string& text) {
  const auto show = [](const auto& r) {
    if (!r.ok()) return r.error();
    if constexpr (std::is_same_v<T, std::string>)
      return "OK " + *r;
    else
      return "OK " + json::debug_text(*r);
  };
  std::string over_text;
  {
    T out{};
    json::Reader r(text);
    over_text = json::read(r, out) && r.finish() ? show(commons::Result<T>(out)) : r.message();
  }
  auto v = json::parse_value(text);
  if (!v) return {over_text, v.error()};
  return {over_text, show(json::from_value<T>(*v))};
}

TEST(JsonCodecs, IntegersBeyondSixtyFourBitsAreNamedAsWritten) {
  const std::string big = "99999999999999999999";
  const std::string negative = "-99999999999999999999";
  const auto same = [](const std::string& s) { return std::pair{s, s}; };
  EXPECT_EQ(both_drivers<std::uint32_t>(big), same("invalid value: integer `" + big + "`, expected u32"));
  EXPECT_EQ(both_drivers<std::uint64_t>(big), same("invalid value: integer `" + big + "`, expected u64"));
  EXPECT_EQ(both_drivers<std::int32_t>(negative), same("invalid value: integer `" + negative + "`, expected i32"));
  EXPECT_EQ(both_drivers<std::int64_t>(big), same("invalid value: integer `" + big + "`, expected i64"));
  EXPECT_EQ(both_drivers<std::uint8_t>("18446744073709551616"),
            same("invalid value: integer `18446744073709551616`, expected u8"));
  EXPECT_EQ(both_drivers<std::string>(big), same("invalid type: integer `" + big + "`, expected a string"));
  EXPECT_EQ(both_drivers<double>(big), same("OK 100000000000000000000.0"));
  // With a fraction or an exponent it stays a floating point number.
  EXPECT_EQ(both_drivers<std::uint32_t>("1e20"),
            same("invalid type: floating point `100000000000000000000.0`, expected u32"));
  // Held as a value, it is written back with the digits it came with.
  EXPECT_EQ(json::write_value(*json::parse_value("{\"n\":" + negative + "}")), "{\"n\":" + negative + "}");
}

// Long lists grow by guesses from the text read so far; whatever the guess, every element is
// read, in order, and a list that stands before much other text is not held at the guess.
TEST(JsonCodecs, ListsOfEveryLengthReadEveryElement) {
  using Lists = std::map<std::string, std::vector<std::vector<std::string>>>;
  for (const std::size_t n : {0, 1, 16, 17, 100, 5000}) {
    Lists want;
    auto& outer = want["a"];
    for (std::size_t i = 0; i < n; ++i) {
      // Short elements first, then long ones: the first guess falls short.
      outer.push_back({std::string(i < 20 ? 1 : 40, static_cast<char>('a' + i % 26))});
      if (i % 7 == 0) outer.back().resize(30, "x");
    }
    want["b"] = {{std::string(200000, 'z')}};
    const std::string text = json::to_json(want);
    auto got = json::from_text<Lists>(text);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, want) << n;
    EXPECT_LE(got->at("a").capacity(), 2 * n + 16) << n;
  }
}

// A key given twice in a map keeps one entry with the value read last, and that value is read
// afresh: nothing of the first one stays. Keys in any order are sorted into the map.
TEST(JsonCodecs, MapKeysInAnyOrderAndTwice) {
  const std::string text = R"({"b":{"i":"1","v":"1","m":5},"a":{"i":"0","v":"0"},"b":{"i":"2","v":"2"}})";
  auto m = json::from_text<std::map<std::string, jc::Item>>(text);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->size(), 2u);
  EXPECT_EQ(m->begin()->first, "a");
  EXPECT_EQ(m->at("b"), (jc::Item{jc::HubId("2"), 2, {}, std::nullopt}));
  auto o = json::from_text<json::OrderedMap<jc::Item>>(text);
  ASSERT_TRUE(o.ok()) << o.error();
  ASSERT_EQ(o->size(), 2u);
  EXPECT_EQ(o->begin()->first, "b") << "the first place is kept";
  EXPECT_EQ(o->begin()->second, (jc::Item{jc::HubId("2"), 2, {}, std::nullopt}));
}

}  // namespace
