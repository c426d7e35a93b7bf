// Base64: the standard alphabet with padding for writing, the URL alphabet without padding for
// reading token segments, the standard alphabet without padding read strictly, and the error
// texts of bad symbols and lengths.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/base64.hpp"

namespace {

namespace base64 = commons::base64;

// Bytes FB FF split into the six-bit values 62, 63 and 60, which gives "+/8" or, in the URL
// alphabet, "-_8". In "Zm9" the symbol 9 is 61, binary 111101; two bytes leave its low two bits
// unused, and as they are not zero the text is refused, while "Zm8" with 111100 passes.
TEST(Base64, StandardEncodingAndStrictUrlDecoding) {
  const std::uint8_t bytes[] = {0, 1, 2, 255};
  EXPECT_EQ(base64::encode(std::span<const std::uint8_t>(bytes)), "AAEC/w==");
  EXPECT_EQ(base64::encode(std::string_view("")), "");
  EXPECT_EQ(base64::encode(std::string_view("f")), "Zg==");
  EXPECT_EQ(base64::encode(std::string_view("fo")), "Zm8=");
  EXPECT_EQ(base64::encode(std::string_view("\xfb\xff")), "+/8=");
  EXPECT_EQ(base64::decode_url_nopad("-_8").value(), "\xfb\xff");
  EXPECT_EQ(base64::decode_url_nopad("Zm8").value(), "fo");
  EXPECT_EQ(base64::decode_url_nopad("").value(), "");
  EXPECT_EQ(base64::decode_url_nopad("+_8").error(), "Invalid symbol 43, offset 0.");
  EXPECT_EQ(base64::decode_url_nopad("Zm9").error(), "Invalid last symbol 57, offset 2.");
}

TEST(Base64, StrictStandardDecodingWithoutPadding) {
  struct Case {
    std::string text;
    std::string bytes_or_error;
    bool ok;
  };
  // The explicit length 4 keeps the leading zero byte, where a plain literal would end. "Zm9vY"
  // leaves one symbol over, six bits and too few for a byte; "Zm 9v" is also five long, but its
  // bad symbol is reported before the length.
  const std::vector<Case> cases = {
      {"AAEC/w", std::string("\x00\x01\x02\xff", 4), true},
      {"+/8", "\xfb\xff", true},
      {"Zm9v", "foo", true},
      {"", "", true},
      {"AAEC/w==", "Invalid symbol 61, offset 6.", false},
      {"Zg=", "Invalid symbol 61, offset 2.", false},
      {"AAEC/x", "Invalid last symbol 120, offset 5.", false},
      {"Zh", "Invalid last symbol 104, offset 1.", false},
      {"-_8", "Invalid symbol 45, offset 0.", false},
      {"Zm9vY", "Invalid input length.", false},
      {"Zm 9v", "Invalid symbol 32, offset 2.", false},
  };
  for (const auto& c : cases) {
    auto got = base64::decode_nopad(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(got.ok() ? got.value() : got.error(), c.bytes_or_error) << c.text;
  }
}

}  // namespace
