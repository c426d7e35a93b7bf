// Random and damaged JSON against both drivers: nothing may crash or hang, and where the text
// driver reads a record, the value driver reads the same record from the same text and the
// written form reads back equal.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "json_fixtures.hpp"
#include "testing/rng.hpp"

namespace json = commons::json;

namespace {

using halvane::testing::Rng;

// Keys of Dict, DataDesc and Wide are mixed, so that objects often fit a record in part. "x"
// belongs to none of them, "Lang" differs in case only, and the last is "lang" spelt with an
// escape, which can make a duplicate key in two spellings.
const char* const kKeys[] = {"lang", "groups", "key",  "code",   "text",    "id", "small", "posX",      "ratio",
                             "on",   "note",   "tags", "config", "subtype", "x",  "Lang",  "\\u006cang"};
// Raw JSON text, quotes included. Many numbers sit at the edge of a field's type: 255 fits the
// 8-bit small and 256 does not, 4294967296 is one past 32 unsigned bits, and 1e400 is beyond a
// double. The string holding the byte 0xff is not valid UTF-8.
const char* const kScalars[] = {"0",
                                "-1",
                                "7.0",
                                "1e21",
                                "4294967296",
                                "18446744073709551616",
                                "1e400",
                                "-0",
                                "255",
                                "256",
                                "true",
                                "false",
                                "null",
                                "\"\"",
                                "\"pl\"",
                                "\"CLIMATE\"",
                                "\"ON_OFF\"",
                                "\"\\ud83d\\ude00\"",
                                "\"\xc3\xa9\"",
                                "\"\xff\"",
                                "2147483648",
                                "-2147483649",
                                "0.5"};

// Appends one random value to out. Beyond depth 6 the pick stays below 3, which means a scalar, so
// the recursion ends after at most seven nested containers.
void gen(Rng& rng, std::string& out, int depth) {
  const std::size_t pick = rng.below(depth > 6 ? 3 : 10);
  if (pick < 3) {
    out += kScalars[rng.below(std::size(kScalars))];
  } else if (pick < 6) {
    out += '[';
    const std::size_t n = rng.below(5);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      gen(rng, out, depth + 1);
    }
    out += ']';
  } else {
    out += '{';
    const std::size_t n = rng.below(6);
    for (std::size_t i = 0; i < n; ++i) {
      if (i) out += ',';
      out += '"';
      out += kKeys[rng.below(std::size(kKeys))];
      out += "\":";
      gen(rng, out, depth + 1);
    }
    out += '}';
  }
}

// Makes at most one small change; the default case leaves the text whole. An empty text returns
// early because there is no position to pick in it.
void damage(Rng& rng, std::string& s) {
  if (s.empty()) return;
  switch (rng.below(5)) {
    case 0:
      s.resize(rng.below(s.size()));
      break;
    case 1:
      s[rng.below(s.size())] = static_cast<char>(rng.next());
      break;
    case 2:
      // The literal has 13 characters, so index 13 picks its closing NUL, which is thus inserted
      // at times too.
      s.insert(rng.below(s.size()), 1, "[]{}\",:\\ 0-e."[rng.below(14)]);
      break;
    case 3:
      s.erase(rng.below(s.size()), 1);
      break;
    default:
      break;
  }
}

// Quotes, a backslash and control characters are here because the writer has to escape them.
const char* const kTexts[] = {"", "a", "pl", "\xc3\xa9\"\\", "\n\t\x01", "CLIMATE", "\xf0\x9f\x98\x80"};

jt::Wide random_wide(Rng& rng) {
  jt::Wide w;
  w.id = kTexts[rng.below(std::size(kTexts))];
  w.small = static_cast<std::uint8_t>(rng.next());
  w.pos = static_cast<std::int32_t>(rng.next());
  const double ratios[] = {0.0, -0.0, 1.5, 1e21, 1e-7, 123.456, -2.5e300};
  w.ratio = ratios[rng.below(std::size(ratios))];
  w.on = rng.below(2) != 0;
  if (rng.below(2)) w.note = kTexts[rng.below(std::size(kTexts))];
  // A new Wide starts with the tag "t0"; without this an empty list would never be tried.
  w.tags.clear();
  for (std::size_t i = rng.below(4); i > 0; --i) w.tags.push_back(kTexts[rng.below(std::size(kTexts))]);
  for (std::size_t i = rng.below(3); i > 0; --i)
    w.config[kTexts[rng.below(std::size(kTexts))]] = kTexts[rng.below(std::size(kTexts))];
  if (rng.below(2)) w.subtype = rng.below(2) ? jt::Subtype::Climate : jt::Subtype::OnOff;
  return w;
}

jt::Dict random_dict(Rng& rng) {
  jt::Dict d;
  d.lang = kTexts[rng.below(std::size(kTexts))];
  for (std::size_t i = rng.below(4); i > 0; --i)
    d.groups.push_back({kTexts[rng.below(std::size(kTexts))], static_cast<std::uint32_t>(rng.next()),
                        kTexts[rng.below(std::size(kTexts))]});
  return d;
}

// A failed ASSERT leaves only this helper, so the loops that call it check HasFatalFailure to stop
// at the first bad text.
template <class T>
void both_drivers(const std::string& text) {
  ASSERT_EQ(jt::drivers_fault<T>(text), "") << text;
}

TEST(JsonFuzz, RandomAndDamagedDocumentsNeverBreakEitherDriver) {
  Rng rng(0x5EED1234ABCDull);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    gen(rng, text, 0);
    if (rng.below(2) == 0) damage(rng, text);
    both_drivers<jt::Dict>(text);
    both_drivers<jt::Wide>(text);
    both_drivers<jt::DataDesc>(text);
    // Skipping goes over the same text without building a record; its result is not judged, only
    // that it returns.
    json::Reader r(text);
    if (r.skip_value()) {
      (void)r.finish();
    }
    if (HasFatalFailure()) return;
  }
}

TEST(JsonFuzz, DamagedRecordsNeverBreakEitherDriver) {
  Rng rng(0xC0FFEE77ull);
  int read = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text = rng.below(2) ? json::to_json(random_wide(rng)) : json::to_json(random_dict(rng));
    for (std::size_t k = rng.below(3); k > 0; --k) damage(rng, text);
    both_drivers<jt::Dict>(text);
    both_drivers<jt::Wide>(text);
    // Counts a document once, even if it reads as both types.
    read += json::from_text<jt::Wide>(text).ok() || json::from_text<jt::Dict>(text).ok();
    if (HasFatalFailure()) return;
  }
  // The damage leaves enough documents whole, or merely altered, to compare the drivers on.
  EXPECT_GT(read, 5000);
}

TEST(JsonFuzz, EveryTruncationOfAValidRecordFailsCleanly) {
  const std::string full =
      "{\"id\":\"a\\u00e9\",\"small\":3,\"posX\":-4,\"ratio\":1.5e-7,\"on\":true,\"note\":null,"
      "\"tags\":[\"x\",\"\xf0\x9f\x98\x80\"],\"config\":{\"k\":\"v\"},\"subtype\":{\"CLIMATE\":null}}";
  ASSERT_TRUE(json::from_text<jt::Wide>(full).ok());
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = json::from_text<jt::Wide>(full.substr(0, n));
    EXPECT_FALSE(r.ok()) << n;
  }
}

// Following 100000 levels with one call each could exhaust the stack. The three openings reach
// different paths: an array where a record is due, a key Wide does not have, and its optional
// string.
TEST(JsonFuzz, DeepAndHugeInputsAreRefusedNotFollowed) {
  for (const char* open : {"[", "{\"a\":", "{\"note\":"}) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += open;
    EXPECT_FALSE(json::parse_value(deep).ok());
    auto r = json::from_text<jt::Wide>(deep);
    ASSERT_FALSE(r.ok());
    json::Reader skip(deep);
    EXPECT_FALSE(skip.skip_value());
  }
  const std::string big_number(5000, '9');
  auto v = json::parse_value(big_number);
  EXPECT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "number out of range at line 1 column 5000");
  // This is 1e-5001, too small for a double: it reads as zero, while the 5000 nines above are an
  // error.
  auto small = json::parse_value("0." + std::string(5000, '0') + "1");
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->get<double>(), 0.0);
}

}  // namespace
