#pragma once
// Hub tokens: the reply of the token refresh, and the claims that a token text carries. A token
// is a text of segments separated by "."; its second segment is the claims, base64url without
// padding, holding one JSON object. Nothing here verifies a signature or compares a time with
// the clock: the claims only tell which hub (`sub`) and which user a token belongs to.
//
//   auto t = decode(access_token);   // DecodedToken, or the failure text
//   auto c = decode_cloud(pasted);   // DecodedCloudToken
//
// Token texts never appear in an error text or a diagnostic text.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "commons/rfc3339.hpp"

namespace commons::hhub::token {

// The reply of GET "v1/auth/refresh".
struct AccessTokenResponse {
  std::string token_type;
  std::string access_token;
  std::string refresh_token;
};

// The claims of a sign-in's access token.
struct Token {
  std::string iss;
  std::uint64_t iat = 0;  // Unix seconds
  std::uint64_t exp = 0;  // Unix seconds
  std::string sub;        // the hub's id
  std::string user;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The claims of a token entered for the cloud relay; any other member is skipped.
struct CloudToken {
  std::string iss;
  std::uint64_t iat = 0;
  std::uint64_t exp = 0;
  std::string sub;
  std::string user;
};

class DecodedToken {
 public:
  DecodedToken(Token claims, std::string token, rfc3339::UtcTime iat, rfc3339::UtcTime exp)
      : sub_(std::move(claims.sub)),
        user_(std::move(claims.user)),
        allow_(std::move(claims.allow)),
        deny_(std::move(claims.deny)),
        token_(std::move(token)),
        iat_(iat),
        exp_(exp) {}

  std::string sub() const { return sub_; }
  std::string user() const { return user_; }
  std::string token() const { return token_; }
  const std::vector<std::string>& allow() const noexcept { return allow_; }
  const std::vector<std::string>& deny() const noexcept { return deny_; }
  rfc3339::UtcTime iat() const noexcept { return iat_; }
  rfc3339::UtcTime exp() const noexcept { return exp_; }

 private:
  std::string sub_;
  std::string user_;
  std::vector<std::string> allow_;
  std::vector<std::string> deny_;
  std::string token_;
  rfc3339::UtcTime iat_;
  rfc3339::UtcTime exp_;
};

struct DecodedCloudToken {
  std::string sub;
  std::string user;
  rfc3339::UtcTime iat;
  rfc3339::UtcTime exp;
};

// The last second that a date and time can hold: 9999-12-31T23:59:59Z.
inline constexpr std::uint64_t kLastRepresentableSecond = 253402300799;

// Fails with "invalid token" (fewer than two segments), the base64 decoder's text, the JSON
// reader's text, "invalid token: iat" or "invalid token: exp" (a time past the last
// representable second), in that order of the steps.
Result<DecodedToken> decode(std::string_view token);
Result<DecodedCloudToken> decode_cloud(std::string_view token);

const json::RecordDesc& json_record(json::Tag<AccessTokenResponse>);
const json::RecordDesc& json_record(json::Tag<Token>);
const json::RecordDesc& json_record(json::Tag<CloudToken>);

}  // namespace commons::hhub::token
