#pragma once
// The hub's REST calls: what every call shares, and the reading of a reply that is not the
// call's success status. Every call expects one success status (the register write two); any
// other reply is the hub's problem record (kind "problem") or, when its body is none, "error
// decoding response body" (kind "other"). The HTTP status of such a reply is not looked at: the
// problem's own "status" is what the interface shows.
//
//   auto reply = co_await tls::send_with_token(std::move(request));
//   auto ok = rest::expect_status(std::move(reply), 204);   // Result<HttpResponse, Error>
//
// The calls themselves, one function per endpoint in this namespace, are declared by area, each
// beside the records it sends and reads: rest_users.hpp, rest_modules.hpp, rest_firmware.hpp,
// rest_modes.hpp, rest_schedules.hpp, rest_timezones.hpp and rest_deployment.hpp.

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "commons/tls/hub_request.hpp"

namespace commons::hhub::rest {

using problem::Error;

using tls::kDecodeError;

// The reply as a problem record, or Other "error decoding response body".
Error read_problem(tls::HttpResponse reply);

// The success status of a call; a few calls accept a second one (a register write: 200 or 204).
struct Success {
  constexpr Success(unsigned status) noexcept : first(status), second(status) {}
  constexpr Success(unsigned one, unsigned other) noexcept : first(one), second(other) {}
  constexpr bool accepts(unsigned status) const noexcept { return status == first || status == second; }
  unsigned first;
  unsigned second;
};

// A transport failure as Other with its text; a success status gives the reply; any other
// status gives read_problem.
Result<tls::HttpResponse, Error> expect_status(Result<tls::HttpResponse> reply, Success success);

// The body of a call that sends none.
struct NoBody {};

// Builds the request (base URL with the call's path, the token data, an optional JSON body),
// sends it with the authenticated send and checks the one success status.
template <class Body>
boost::asio::awaitable<Result<tls::HttpResponse, Error>> call(std::shared_ptr<const tls::HttpsClient> client,
                                                              tls::Method method, Result<std::string> url,
                                                              const tls::TokenData& token, const Body* body,
                                                              Success success);

// The result of a call whose reply is not read further.
Result<void, Error> done(Result<tls::HttpResponse, Error> reply);

// GET of a list: a 200 reply's body read as a JSON array of records ("error decoding response
// body" when it does not read).
template <class T>
boost::asio::awaitable<Result<std::vector<T>, Error>> get_list(std::shared_ptr<const tls::HttpsClient> client,
                                                               Result<std::string> url, tls::TokenData token);

// ---- implementation ---------------------------------------------------------------------------

template <class Body>
boost::asio::awaitable<Result<tls::HttpResponse, Error>> call(std::shared_ptr<const tls::HttpsClient> client,
                                                              tls::Method method, Result<std::string> url,
                                                              const tls::TokenData& token, const Body* body,
                                                              Success success) {
  if (!url) co_return err(Error::from_failure(url.error()));
  auto request = tls::HubRequest::create(std::move(client), method, std::move(url).value()).with_token(token);
  if (!request) co_return err(Error::from_failure(request.error()));
  if constexpr (!std::is_same_v<Body, NoBody>) {
    if (body) request->json(*body);
  }
  co_return expect_status(co_await tls::send_with_token(std::move(request).value()), success);
}

template <class T>
boost::asio::awaitable<Result<std::vector<T>, Error>> get_list(std::shared_ptr<const tls::HttpsClient> client,
                                                               Result<std::string> url, tls::TokenData token) {
  auto reply = co_await call(std::move(client), tls::Method::get, std::move(url), token,
                             static_cast<const NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  auto items = json::from_text<std::vector<T>>(reply->body);
  if (!items) co_return err(Error::other(std::string(kDecodeError)));
  co_return std::move(items).value();
}

}  // namespace commons::hhub::rest
