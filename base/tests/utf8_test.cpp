/*
 * Checks UTF-8 validation, and encoding against decoding.
 */
#include "base/utf8.hpp"

#include <string>

#include <gtest/gtest.h>

namespace base::utf8 {
namespace {

TEST(Utf8, WellFormedTextOnly) {
  EXPECT_TRUE(valid(""));
  EXPECT_TRUE(valid("Zażółć gęślą jaźń €𝄞"));
  // In order: stray continuation, missing continuation, two overlong forms, a surrogate, a value
  // above U+10FFFF, and a sequence cut off after ASCII.
  for (const char* bad : {"\x80", "\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"})
    EXPECT_FALSE(valid(bad)) << bad;
}

TEST(Utf8, AppendEncodesEachLengthAndDecodesBack) {
  for (char32_t c : {U'A', U'\u00e9', U'\u20ac', U'\U0001d11e', U'\U0010ffff'}) {
    std::string out;
    append(out, c);
    std::size_t pos = 0;
    EXPECT_EQ(next(out, pos), c);
    EXPECT_EQ(pos, out.size());
  }
}

}  // namespace
}  // namespace base::utf8
