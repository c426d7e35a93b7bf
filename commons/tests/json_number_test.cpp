/*
 * Checks the text forms of doubles and 64-bit integers, and the strict reading of signed integers.
 * Each table row goes through three double writers, which part ways on whole numbers, exponents
 * and non-finite values. A loop over pseudo-random bit patterns then reads the written digits back
 * with strtod, so a lost digit shows as a different double. The integer reader is tested for which
 * error wins when a text has more than one thing wrong.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "commons/json/number.hpp"

namespace json = commons::json;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One double and its expected text in each form. A null plain text skips that comparison, which
// spares the table texts of hundreds of digits.
struct FloatCase {
  double v;
  const char* json;
  const char* debug;
  const char* plain;
};

// The JSON and debug forms keep a fraction on whole numbers (7.0) and switch to an exponent at
// both ends: 1e20 is spelled out but 1e21 is not, 1e-5 is spelled out but 1e-6 is not. They differ
// only for non-finite values, which JSON can't express and so become null.
TEST(JsonNumberForms, FloatsInJsonDebugAndPlainForm) {
  const FloatCase cases[] = {
      {7.0, "7.0", "7.0", "7"},
      {1.5, "1.5", "1.5", "1.5"},
      {21.5, "21.5", "21.5", "21.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {-5.0, "-5.0", "-5.0", "-5"},
      {0.0, "0.0", "0.0", "0"},
      {-0.0, "-0.0", "-0.0", "-0"},
      {1e21, "1e21", "1e21", "1000000000000000000000"},
      {1e20, "100000000000000000000.0", "100000000000000000000.0", "100000000000000000000"},
      {1.5e21, "1.5e21", "1.5e21", "1500000000000000000000"},
      {1e-7, "1e-7", "1e-7", "0.0000001"},
      {1e-6, "1e-6", "1e-6", "0.000001"},
      {1e-5, "0.00001", "0.00001", "0.00001"},
      {1.25e-5, "0.0000125", "0.0000125", "0.0000125"},
      {123456.789, "123456.789", "123456.789", "123456.789"},
      {-2.5e-300, "-2.5e-300", "-2.5e-300", nullptr},
      {5e-324, "5e-324", "5e-324", nullptr},
      {1.7976931348623157e308, "1.7976931348623157e308", "1.7976931348623157e308", nullptr},
      {kNaN, "null", "NaN", "NaN"},
      {kInf, "null", "inf", "inf"},
      {-kInf, "null", "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::json_double(c.v), c.json) << c.json;
    EXPECT_EQ(json::debug_double(c.v), c.debug) << c.debug;
    if (c.plain != nullptr) {
      EXPECT_EQ(json::plain_double(c.v), c.plain) << c.plain;
    }
  }
}

TEST(JsonNumberForms, PlainFormNeverUsesAnExponent) {
  // 1.5e300 has 301 digits: 15 and then 299 zeros. The smallest subnormal, 5e-324, has its one
  // digit at the 324th decimal place, after 323 zeros.
  EXPECT_EQ(json::plain_double(1.5e300), "15" + std::string(299, '0'));
  EXPECT_EQ(json::plain_double(5e-324), "0." + std::string(323, '0') + "5");
}

TEST(JsonNumberForms, ShortestDigitsReadBackExactly) {
  // A fixed start repeats the same sequence on each run. It must not be zero, since the shift and
  // xor steps would then yield zero forever.
  std::uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 2000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // NaN never compares equal to itself, and the JSON form of a non-finite value is null, so
    // neither could pass the comparison below.
    if (!std::isfinite(d)) continue;
    const std::string s = json::plain_double(d);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), d) << s;
    const std::string j = json::json_double(d);
    EXPECT_EQ(std::strtod(j.c_str(), nullptr), d) << j;
  }
}

TEST(JsonNumberForms, IntegersInDecimal) {
  std::string s;
  json::append_i64(s, std::numeric_limits<std::int64_t>::min());
  s += ' ';
  json::append_i64(s, 0);
  s += ' ';
  json::append_i64(s, 5);
  s += ' ';
  json::append_u64(s, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s, "-9223372036854775808 0 5 18446744073709551615");
}

struct IntCase {
  const char* text;
  std::int64_t value;
  int error;  // -1: none, else ParseIntError
};

TEST(JsonParseI64, AcceptsSignAndDigitsOnly) {
  using E = json::ParseIntError;
  // Leading zeros don't count towards overflow: 32 characters still give 42.
  const std::string zeros42 = std::string(30, '0') + "42";
  // Here 19 digits still fit in 64 bits, so the scan gets as far as the x and reports the digit
  // error.
  const std::string e18x = "1" + std::string(18, '0') + "x";
  // Twenty nines overflow before the x is reached, so the overflow is reported instead. Together
  // these two rows fix that the first problem from the left wins.
  const std::string nines20x = std::string(20, '9') + "x";
  const IntCase cases[] = {
      {"42", 42, -1},
      {"+42", 42, -1},
      {"-0", 0, -1},
      {"007", 7, -1},
      {zeros42.c_str(), 42, -1},
      {"9223372036854775807", 9223372036854775807, -1},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), -1},
      {"", 0, int(E::Empty)},
      {"+", 0, int(E::InvalidDigit)},
      {"-", 0, int(E::InvalidDigit)},
      {"++1", 0, int(E::InvalidDigit)},
      {"+-1", 0, int(E::InvalidDigit)},
      {"--1", 0, int(E::InvalidDigit)},
      {"1_000", 0, int(E::InvalidDigit)},
      {"0x1F", 0, int(E::InvalidDigit)},
      {"1e3", 0, int(E::InvalidDigit)},
      {"4.0", 0, int(E::InvalidDigit)},
      {" 42", 0, int(E::InvalidDigit)},
      {"42 ", 0, int(E::InvalidDigit)},
      {"\xd9\xa4", 0, int(E::InvalidDigit)},
      {"9223372036854775808", 0, int(E::PosOverflow)},
      {"-9223372036854775809", 0, int(E::NegOverflow)},
      {e18x.c_str(), 0, int(E::InvalidDigit)},
      {nines20x.c_str(), 0, int(E::PosOverflow)},
  };
  for (const auto& c : cases) {
    auto r = json::parse_i64(c.text);
    if (c.error < 0) {
      // ASSERT leaves the test on failure, so the value is not taken from a failed result.
      ASSERT_TRUE(r.ok()) << c.text;
      EXPECT_EQ(*r, c.value) << c.text;
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(int(r.error()), c.error) << c.text;
    }
  }
}

TEST(JsonParseI64, ErrorTexts) {
  using E = json::ParseIntError;
  EXPECT_EQ(json::message(E::Empty), "cannot parse integer from empty string");
  EXPECT_EQ(json::message(E::InvalidDigit), "invalid digit found in string");
  EXPECT_EQ(json::message(E::PosOverflow), "number too large to fit in target type");
  EXPECT_EQ(json::message(E::NegOverflow), "number too small to fit in target type");
}

}  // namespace
