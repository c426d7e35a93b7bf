// Token replies and claims: the reply records, the claims segment's base64url, the claims
// records, and the dates a decoded token carries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/hhub/token.hpp"
#include "record_support.hpp"

namespace {

using namespace commons::hhub::token;
namespace json = commons::json;
using commons::rfc3339::UtcTime;
using halvane::testing::expect_text_errors;

// {"iss":"hub","iat":0,"exp":1700000000,"sub":"hub-1","user":"admin"}
constexpr const char* kPlain =
    "eyJpc3MiOiJodWIiLCJpYXQiOjAsImV4cCI6MTcwMDAwMDAwMCwic3ViIjoiaHViLTEiLCJ1c2VyIjoiYWRtaW4ifQ";
// {"user":"ann","allow":["modules:*"],"deny":["iam:write"],"x":{"y":[1]},"sub":"h2","exp":253402300799,"iat":1,"iss":"i"}
constexpr const char* kFull =
    "eyJ1c2VyIjoiYW5uIiwiYWxsb3ciOlsibW9kdWxlczoqIl0sImRlbnkiOlsiaWFtOndyaXRlIl0sIngiOnsieSI6WzFdfSwic3ViIjoiaDIi"
    "LCJleHAiOjI1MzQwMjMwMDc5OSwiaWF0IjoxLCJpc3MiOiJpIn0";
// {"iss":"hub","iat":0,"exp":1000000000000000000,"sub":"h","user":"u"}
constexpr const char* kExp18 =
    "eyJpc3MiOiJodWIiLCJpYXQiOjAsImV4cCI6MTAwMDAwMDAwMDAwMDAwMDAwMCwic3ViIjoiaCIsInVzZXIiOiJ1In0";
// {"iss":"hub","iat":1000000000000000000,"exp":1000000000000000000,"sub":"h","user":"u"}
constexpr const char* kIat18 =
    "eyJpc3MiOiJodWIiLCJpYXQiOjEwMDAwMDAwMDAwMDAwMDAwMDAsImV4cCI6MTAwMDAwMDAwMDAwMDAwMDAwMCwic3ViIjoiaCIsInVzZXIiOiJ1In"
    "0";
// {"iss":"hub","iat":0,"exp":1,"user":"u","allow":[]}
constexpr const char* kNoSub = "eyJpc3MiOiJodWIiLCJpYXQiOjAsImV4cCI6MSwidXNlciI6InUiLCJhbGxvdyI6W119";
// {"iss":"hub","iat":0,"exp":1,"sub":"h","user":"u"} {}
constexpr const char* kTwoValues = "eyJpc3MiOiJodWIiLCJpYXQiOjAsImV4cCI6MSwic3ViIjoiaCIsInVzZXIiOiJ1In0ge30";
// {"iss":"hub","iat":-1,"exp":1,"sub":"h","user":"u"}
constexpr const char* kNegative = "eyJpc3MiOiJodWIiLCJpYXQiOi0xLCJleHAiOjEsInN1YiI6ImgiLCJ1c2VyIjoidSJ9";

// Returns the error text, or a marker for a token that decoded. An unexpected success then shows
// up as an ordinary string mismatch in the caller instead of an access to a missing error.
std::string decode_error(const std::string& token) {
  auto t = decode(token);
  return t.ok() ? std::string("(decoded)") : t.error();
}

// The text is split at dots and the second piece alone is decoded. The first piece may be "!!",
// which is not base64url, or empty, and further pieces after the claims are ignored, so no
// signature is checked here.
TEST(HubToken, ClaimsAreReadFromTheSecondSegmentOnly) {
  for (const std::string& token :
       {std::string("hdr.") + kPlain, std::string("!!.") + kPlain + ".sig.more", std::string(".") + kPlain + "."}) {
    auto t = decode(token);
    ASSERT_TRUE(t.ok()) << token << ": " << t.error();
    EXPECT_EQ(t->sub(), "hub-1");
    EXPECT_EQ(t->user(), "admin");
    // The decoded token keeps the whole text it came from, including the pieces that were not
    // read.
    EXPECT_EQ(t->token(), token);
    // The claims in kPlain have no allow or deny member; a missing list reads as an empty one and
    // is not an error.
    EXPECT_TRUE(t->allow().empty() && t->deny().empty());
    EXPECT_EQ(t->iat(), UtcTime::epoch());
    EXPECT_EQ(commons::rfc3339::format(t->exp()), "2023-11-14T22:13:20Z");
  }
  auto full = decode(std::string("a.") + kFull + ".c");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->allow(), std::vector<std::string>{"modules:*"});
  EXPECT_EQ(full->deny(), std::vector<std::string>{"iam:write"});
  // 253402300799 is the last second of the year 9999, so this expiry lies at the upper end of what
  // a four-digit year can show.
  EXPECT_EQ(commons::rfc3339::format(full->exp()), "9999-12-31T23:59:59Z");

  // A cloud token ignores allow and deny; an expired one decodes like any other.
  auto cloud = decode_cloud(std::string("a.") + kFull + ".c");
  ASSERT_TRUE(cloud.ok()) << cloud.error();
  EXPECT_EQ(cloud->sub, "h2");
  EXPECT_EQ(cloud->user, "ann");
  EXPECT_EQ(cloud->iat, (UtcTime{1, 0}));
}

// The cases follow the stages of decoding: finding the second segment, base64url, JSON, the claims
// record, then the dates. Each text names the stage that stopped, so moving a check changes the
// expected error.
TEST(HubToken, TokensThatDoNotDecode) {
  struct Case {
    std::string token;
    std::string error;
  };
  // Symbol 61 is "=", refused because padding is not accepted, at offset 90 just after the claims
  // text. One symbol carries 6 bits and cannot fill a byte. In "Zh" the last symbol has value 33,
  // whose low four bits are left over and must be zero, but are 0001. For the dates, 10^18 fits
  // u64 yet is no valid date; with both dates too large, iat is reported, so it is checked before
  // exp.
  const std::vector<Case> cases = {
      {"", "invalid token"},
      {kPlain, "invalid token"},
      {std::string("a.") + kPlain + "==", "Invalid symbol 61, offset 90."},
      {"a.e+J9", "Invalid symbol 43, offset 1."},
      {"a.Z", "Invalid input length."},
      {"a.Zh", "Invalid last symbol 104, offset 1."},
      {"a.", "EOF while parsing a value at line 1 column 0"},
      {std::string("a.") + kNoSub, "missing field `sub` at line 1 column 51"},
      {std::string("a.") + kTwoValues, "trailing characters at line 1 column 52"},
      {std::string("a.") + kNegative, "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {std::string("a.") + kExp18, "invalid token: exp"},
      {std::string("a.") + kIat18, "invalid token: iat"},
  };
  // Both decoders must refuse the same token with the same text, although the cloud form gives a
  // smaller record.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.token), c.error) << c.token;
    auto cloud = decode_cloud(c.token);
    ASSERT_FALSE(cloud.ok()) << c.token;
    EXPECT_EQ(cloud.error(), c.error) << c.token;
  }
}

// Members may come in a different order and unknown ones such as x are skipped, but the three
// known ones must be present as strings. Null does not count as a string.
TEST(HubToken, ReplyRecordsNeedEveryMemberAndHideTheirTokens) {
  auto refresh =
      json::from_text<AccessTokenResponse>(R"({"refresh_token":"r1","x":0,"access_token":"a1","token_type":"Bearer"})");
  ASSERT_TRUE(refresh.ok()) << refresh.error();
  EXPECT_EQ(refresh->access_token, "a1");
  EXPECT_EQ(refresh->refresh_token, "r1");
  // The array form is recognised too, as its error is about the length 2 instead of about the
  // type.
  expect_text_errors<AccessTokenResponse>({
      {R"({"access_token":"a","refresh_token":"r"})", "missing field `token_type`"},
      {R"({"token_type":"B","access_token":null,"refresh_token":"r"})", "invalid type: null, expected a string"},
      {R"(["B","a"])", "invalid length 2, expected struct AccessTokenResponse with 3 elements"},
  });
  // The debug text may end up in logs, so neither token value may occur in it. The values a1 and
  // r1 are short, but the searches cover the whole text.
  const std::string shown = json::debug_text(refresh.value());
  EXPECT_EQ(shown.find("a1"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("r1"), std::string::npos) << shown;
}

}  // namespace
