/*
 * Pins the exact text of doubles in the three notations, with tables of edge values: large whole
 * numbers, negative zero, tiny fractions and non-finite values. The largest double is also checked
 * by length or by built-up digits, as its positional form is too long to spell out.
 */
#include "base/number.hpp"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace base::number {
namespace {

TEST(DoubleText, WholeDoublesFrom2To53UpGetTheirShortestDigits) {
  struct Case {
    double v;
    const char* plain;
    const char* shortform;
  };
  // 2^64 has 17 shortest digits and exponent 19, so three zeros fill its 20 places. 1e22 is beyond
  // the short form's limit of 20 and takes an exponent, as does 1e-7, below -5.
  const Case cases[] = {
      {9007199254740992.0, "9007199254740992", "9007199254740992.0"},  // 2^53
      {9007199254740994.0, "9007199254740994", "9007199254740994.0"},
      {18446744073709551616.0, "18446744073709552000", "18446744073709552000.0"},  // 2^64
      {1e22, "10000000000000000000000", "1e22"},
      {1e23, "100000000000000000000000", "1e23"},  // the double is 99999999999999991611392
      {-1e23, "-100000000000000000000000", "-1e23"},
      {1.7976931348623157e308, nullptr, "1.7976931348623157e308"},
      {2.5, "2.5", "2.5"},
      {1e-7, "0.0000001", "1e-7"},
      {-0.0, "-0", "-0.0"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN", "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf", "-inf"},
  };
  for (const auto& c : cases) {
    // A null plain text skips this check; the largest double gets its own after the loop.
    if (c.plain != nullptr) {
      EXPECT_EQ(plain(c.v), c.plain) << c.plain;
    }
    std::string s;
    append_short(s, c.v);
    EXPECT_EQ(s, c.shortform);
  }
  // Exponent 308 means 309 integer digits: 17 significant ones and 292 zeros.
  EXPECT_EQ(plain(1.7976931348623157e308), "17976931348623157" + std::string(292, '0'));
}

TEST(DoubleText, FixedFormRoundsTheExactValueToSixFractionDigits) {
  struct Case {
    double v;
    const char* fixed;
  };
  const Case cases[] = {
      {2.5, "2.500000"},
      {-0.0, "-0.000000"},
      {1e-7, "0.000000"},
      {0.0000009, "0.000001"},
      {0.0000005, "0.000000"},  // the double lies just below 5e-7
      {1e23, "99999999999999991611392.000000"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_fixed(s, c.v);
    EXPECT_EQ(s, c.fixed);
  }
  std::string max;
  append_fixed(max, 1.7976931348623157e308);
  // 309 integer digits, then the point and six fraction digits.
  EXPECT_EQ(max.size(), 309u + 7u);
}

}  // namespace
}  // namespace base::number
