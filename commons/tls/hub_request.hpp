#pragma once
// One REST request to a hub (directly or through the cloud relay) and its authenticated send.
//
//   auto url = hhub::endpoint(session.get_url(), {"v1", "modes"});
//   auto req = HubRequest::create(session.http_client(), Method::patch, *url).with_token(*token_data);
//   req->json(mode);                               // or raw_body(text); header("Hlvn-Tx-Id", "7")
//   auto reply = co_await send_with_token(std::move(*req));
//
// The send puts the access token into the request as a bearer token. A 401 reply renews the
// token pair once with the refresh token (GET "v1/auth/refresh" on the same scheme, host and
// port) and sends the request once more with the new access token; the new pair goes to the
// session on the token-update channel, tied to the hub and user it was issued for. Token data
// without an access token refreshes first. Transport failures are never retried, and any reply,
// whatever its status, is handed to the caller, who checks it against the call's one success
// status. A request without token data is sent without `authorization` and never refreshed.
//
// Only one refresh runs at a time for the token data of one session (its RefreshGate): a call
// that meets 401 while a refresh is under way waits for that refresh and uses its outcome, and a
// call still holding a refresh token that was already renewed takes the renewed pair instead of
// spending the old token again (the hub refuses a refresh token once it has rotated).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/tokens.hpp"

namespace commons::tls {

// The failure of a reply whose body does not read as the record the call expects.
inline constexpr std::string_view kDecodeError = "error decoding response body";

struct HubBody {
  enum class Kind : std::uint8_t { None, Json, Raw };
  Kind kind = Kind::None;
  std::string bytes;
};

class HubRequest {
 public:
  HubBody body;
  std::optional<std::string> url;
  std::optional<TokenData> token_data;
  std::optional<std::string> refresh_url;
  Method method = Method::get;
  std::shared_ptr<const HttpsClient> client;
  std::map<std::string, std::string> headers;

  // A request with that method and URL: no body, no token data, no refresh URL, no headers.
  static HubRequest create(std::shared_ptr<const HttpsClient> client, Method method, std::string url);

  // Stores the token data (replacing any earlier) and sets the refresh URL to the request URL
  // with its path replaced by "v1/auth/refresh". Fails with "No url given" without a URL.
  Result<HubRequest> with_token(TokenData data) &&;
  // Adds a header; a later value for the same name replaces the earlier.
  HubRequest& header(std::string name, std::string value) &;
  // The record as compact JSON, sent with content-type "application/json" (replaces any body).
  template <class T>
  HubRequest& json(const T& record) & {
    body = HubBody{HubBody::Kind::Json, commons::json::to_json(record)};
    return *this;
  }
  // A text sent as it stands, without a content type (replaces any body).
  HubRequest& raw_body(std::string text) &;
};

// Applies the body to a request being built: a JSON body adds content-type "application/json",
// a raw body adds nothing. The body is copied, so the same HubRequest can be sent twice.
void set_body(HttpRequest& request, const HubBody& body);

// One send with "Bearer <access token>" and the request's headers and body. Fails with "URL
// cannot be None" without a URL, else only with the HTTPS client's transport failure.
boost::asio::awaitable<Result<HttpResponse>> send_request(const HubRequest& request, std::string access_token);

// The authenticated send described above.
boost::asio::awaitable<Result<HttpResponse>> send_with_token(HubRequest request);

// Renews the token pair of the request: takes the refresh URL out of it, sends GET there with the
// refresh token, hands the new pair to the session and returns the new token data. Fails with
// "token data cannot be None", "refresh url cannot be None", the transport failure, the status
// ("401 Unauthorized"), or "error decoding response body".
boost::asio::awaitable<Result<TokenData>> renew_tokens(HubRequest& request);

// The same for a caller without a request (the live connection).
boost::asio::awaitable<Result<TokenData>> refresh_token(TokenData data, std::string refresh_url,
                                                        std::shared_ptr<const HttpsClient> client);

// "<status> <reason>", "<status> <unknown status code>" for a number without a standard phrase.
std::string status_text(unsigned status);

// Lets one refresh run at a time for the token data that share it (see above).
class RefreshGate {
 public:
  struct Pair {
    std::string access_token;
    std::string refresh_token;
  };
  using Outcome = Result<Pair>;
  struct Flight;

  RefreshGate() = default;
  RefreshGate(const RefreshGate&) = delete;
  RefreshGate& operator=(const RefreshGate&) = delete;

  // Runs `renew` for `refresh_token` unless a refresh is under way (then waits for its outcome)
  // or that token was renewed already (then answers the renewed pair at once).
  boost::asio::awaitable<Outcome> run(std::string refresh_token,
                                      std::function<boost::asio::awaitable<Outcome>()> renew);

 private:
  std::mutex mutex_;
  std::shared_ptr<Flight> flight_;
  // The last successful renewal: the refresh token it spent and the pair it got.
  std::optional<std::pair<std::string, Pair>> last_;
};

}  // namespace commons::tls
