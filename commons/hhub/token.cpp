/*
 * Turns a token text into its claims and times, and describes the JSON records involved. Both
 * decode functions run the same path through read_claims: cut out the second segment, decode its
 * base64url, parse the JSON, then convert iat and exp. The first step that fails ends the work,
 * and its error is returned unchanged. The record descriptions at the end are what json::from_text
 * needs to fill the claim types.
 */
#include "commons/hhub/token.hpp"

#include "commons/base64.hpp"

namespace commons::hhub::token {

namespace {

// The claims segment decoded: the second of the segments separated by ".".
Result<std::string> claims_bytes(std::string_view token) {
  // "a.b.c" gives "b". With "a.b" the second find returns npos and substr keeps the rest, so two
  // segments are enough; a text without a dot is refused.
  const auto first = token.find('.');
  if (first == std::string_view::npos) return err("invalid token");
  std::string_view claims = token.substr(first + 1);
  claims = claims.substr(0, claims.find('.'));
  return base64::decode_url_nopad(claims);
}

Result<rfc3339::UtcTime> to_time(std::uint64_t seconds, const char* failure) {
  // This test must come before the cast: the limit fits into a signed 64-bit integer, so a value
  // that passes cannot turn negative.
  if (seconds > kLastRepresentableSecond) return err(failure);
  return rfc3339::UtcTime{static_cast<std::int64_t>(seconds), 0};
}

// Carries the parsed claims with their converted times, so that both token kinds can share
// read_claims.
template <class Claims>
struct Read {
  Claims claims;
  rfc3339::UtcTime iat;
  rfc3339::UtcTime exp;
};

template <class Claims>
Result<Read<Claims>> read_claims(std::string_view token) {
  auto bytes = claims_bytes(token);
  if (!bytes) return err(std::move(bytes).error());
  auto claims = json::from_text<Claims>(bytes.value());
  if (!claims) return err(std::move(claims).error());
  // iat is checked before exp, so a token with both out of range reports iat.
  auto iat = to_time(claims->iat, "invalid token: iat");
  if (!iat) return err(std::move(iat).error());
  auto exp = to_time(claims->exp, "invalid token: exp");
  if (!exp) return err(std::move(exp).error());
  return Read<Claims>{std::move(claims).value(), iat.value(), exp.value()};
}

}  // namespace

Result<DecodedToken> decode(std::string_view token) {
  auto r = read_claims<Token>(token);
  if (!r) return err(std::move(r).error());
  // The text is copied because the view belongs to the caller, while the result keeps the token.
  return DecodedToken(std::move(r->claims), std::string(token), r->iat, r->exp);
}

Result<DecodedCloudToken> decode_cloud(std::string_view token) {
  auto r = read_claims<CloudToken>(token);
  if (!r) return err(std::move(r).error());
  return DecodedCloudToken{std::move(r->claims.sub), std::move(r->claims.user), r->iat, r->exp};
}

const json::RecordDesc& json_record(json::Tag<AccessTokenResponse>) {
  using R = AccessTokenResponse;
  // Each secret() follows the field it marks: both token texts are marked, token_type is not. The
  // static is built on the first call, and the returned reference stays valid afterwards.
  static const json::RecordDesc d = json::record<R>("AccessTokenResponse")
                                        .field("token_type", &R::token_type)
                                        .field("access_token", &R::access_token)
                                        .secret()
                                        .field("refresh_token", &R::refresh_token)
                                        .secret();
  return d;
}

const json::RecordDesc& json_record(json::Tag<Token>) {
  using R = Token;
  static const json::RecordDesc d = json::record<R>("Token")
                                        .field("iss", &R::iss)
                                        .field("iat", &R::iat)
                                        .field("exp", &R::exp)
                                        .field("sub", &R::sub)
                                        .field("user", &R::user)
                                        .field("allow", &R::allow, json::Default)
                                        .field("deny", &R::deny, json::Default);
  return d;
}

const json::RecordDesc& json_record(json::Tag<CloudToken>) {
  using R = CloudToken;
  static const json::RecordDesc d = json::record<R>("CloudToken")
                                        .field("iss", &R::iss)
                                        .field("iat", &R::iat)
                                        .field("exp", &R::exp)
                                        .field("sub", &R::sub)
                                        .field("user", &R::user);
  return d;
}

}  // namespace commons::hhub::token
