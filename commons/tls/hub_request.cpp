/*
 * Sends hub requests with a bearer token and renews the token pair when the hub answers 401 or no
 * access token is held. send_with_token drives this: outgoing copies the HubRequest into an
 * HttpRequest for each send, and renew_tokens runs refresh_once either directly or through the
 * session's RefreshGate. The gate's mutex guards what concurrent calls share: the refresh under
 * way with its waiters, and the last renewed pair.
 */
#include "commons/tls/hub_request.hpp"

#include <exception>
#include <utility>

#include <boost/beast/http/status.hpp>

#include "commons/hhub/token.hpp"
#include "commons/hhub/url.hpp"
#include "commons/logger/log.hpp"

namespace commons::tls {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace log = commons::logger;

namespace {

constexpr std::string_view kTarget = "commons::tls";

// One refresh request: GET with the refresh token as bearer, nothing else of the request.
asio::awaitable<RefreshGate::Outcome> refresh_once(std::shared_ptr<const HttpsClient> client, std::string url,
                                                   TokenData data) {
  // Tested here because renew_tokens passes the client on without looking at it.
  if (!client) co_return err(std::string("no HTTPS client"));
  HttpRequest get(Method::get, std::move(url));
  get.header("authorization", "Bearer " + data.refresh_token);
  auto reply = co_await client->send(std::move(get));
  if (!reply) co_return err(std::move(reply).error());
  // Any 2xx goes on to decoding, so a 204 still fails unless its body reads as a token pair. A 401
  // ends here as "401 Unauthorized" and starts no further refresh.
  if (reply->status < 200 || reply->status > 299) co_return err(status_text(reply->status));
  auto tokens = json::from_text<hhub::token::AccessTokenResponse>(reply->body);
  if (!tokens) co_return err(std::string(kDecodeError));
  RefreshGate::Pair pair{std::move(tokens->access_token), std::move(tokens->refresh_token)};
  TokenUpdate update{data.hhub_id, data.user, pair.access_token, pair.refresh_token};
  // The update holds copies, so pair is still whole for the caller. A failed delivery is only
  // logged: the new pair is returned all the same and the pending request goes on with it.
  const bool delivered = co_await data.token_sender.send(std::move(update));
  if (!delivered) log::error(kTarget, "Failed to send token update: {}", "channel closed");
  co_return pair;
}

// The request as sent: the bearer token when one is given, then the request's headers and body.
HttpRequest outgoing(const HubRequest& request, const std::string* access_token) {
  // The URL is dereferenced unchecked, so callers test it first. The bearer token is set before
  // the request's own headers, which means an authorization entry among those replaces it.
  HttpRequest out(request.method, *request.url);
  if (access_token) out.header("authorization", "Bearer " + *access_token);
  for (const auto& [name, value] : request.headers) out.header(name, value);
  set_body(out, request.body);
  return out;
}

}  // namespace

std::string status_text(unsigned status) {
  // Beast maps a number it has no name for to status::unknown, whose own number is 0, so the text
  // is built from the original argument: 599 gives "599 <unknown status code>".
  const auto known = http::int_to_status(status);
  if (known == http::status::unknown) return std::to_string(status) + " <unknown status code>";
  return std::to_string(status) + " " + std::string(http::obsolete_reason(known));
}

HubRequest HubRequest::create(std::shared_ptr<const HttpsClient> client, Method method, std::string url) {
  HubRequest r;
  r.client = std::move(client);
  r.method = method;
  r.url = std::move(url);
  return r;
}

Result<HubRequest> HubRequest::with_token(TokenData data) && {
  if (!url) return err(std::string("No url given"));
  // Worked out before any member changes, so a URL that cannot be converted leaves the request as
  // it was. On success the whole request is moved into the result and the old object is spent.
  auto refresh = hhub::endpoint(*url, {"v1", "auth", "refresh"});
  if (!refresh) return err(std::move(refresh).error());
  token_data = std::move(data);
  refresh_url = std::move(refresh).value();
  return std::move(*this);
}

HubRequest& HubRequest::header(std::string name, std::string value) & {
  // The map compares names with case, so "X-Id" and "x-id" are two entries here. They meet in
  // HttpRequest::header, which ignores case; "x-id" sorts after "X-Id", so its value is the one
  // sent.
  headers.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

HubRequest& HubRequest::raw_body(std::string text) & {
  body = HubBody{HubBody::Kind::Raw, std::move(text)};
  return *this;
}

void set_body(HttpRequest& request, const HubBody& body) {
  switch (body.kind) {
    case HubBody::Kind::None:
      return;
    case HubBody::Kind::Json:
      request.json(body.bytes);
      return;
    case HubBody::Kind::Raw:
      request.raw(body.bytes);
      return;
  }
}

// The request is held by reference while the coroutine is suspended, so the caller must keep it
// alive until the reply is in. The token is taken by value and lives in the coroutine frame.
asio::awaitable<Result<HttpResponse>> send_request(const HubRequest& request, std::string access_token) {
  if (!request.url) co_return err(std::string("URL cannot be None"));
  if (!request.client) co_return err(std::string("no HTTPS client"));
  co_return co_await request.client->send(outgoing(request, &access_token));
}

// Sends at most twice. With an access token the first reply is returned unless it is a 401;
// without one the first send is skipped and the refresh comes first. The reply to the last send is
// returned whatever its status, so a second 401 reaches the caller.
asio::awaitable<Result<HttpResponse>> send_with_token(HubRequest request) {
  if (!request.url) co_return err(std::string("URL cannot be None"));
  if (!request.token_data) {
    if (!request.client) co_return err(std::string("no HTTPS client"));
    co_return co_await request.client->send(outgoing(request, nullptr));
  }
  if (request.token_data->access_token) {
    auto reply = co_await send_request(request, *request.token_data->access_token);
    if (!reply) co_return reply;
    log::debug(kTarget, "HTTP RESPONSE: {}", reply->debug_string());
    if (reply->status != 401) co_return reply;
  }
  auto renewed = co_await renew_tokens(request);
  if (!renewed) co_return err(std::move(renewed).error());
  co_return co_await send_request(request, renewed->access_token.value_or(std::string()));
}

asio::awaitable<Result<TokenData>> renew_tokens(HubRequest& request) {
  if (!request.token_data) co_return err(std::string("token data cannot be None"));
  // Taking the URL out means one request can renew only once: a second call on it fails with
  // "refresh url cannot be None".
  auto url = std::exchange(request.refresh_url, std::nullopt);
  if (!url) co_return err(std::string("refresh url cannot be None"));
  TokenData renewed = *request.token_data;
  std::shared_ptr<const HttpsClient> client = request.client;
  std::function<asio::awaitable<RefreshGate::Outcome>()> renew = [client, url = *url, renewed] {
    // The lambda is not itself a coroutine. It passes copies by value into refresh_once, whose
    // frame owns them, so the refresh does not depend on the captures staying alive.
    return refresh_once(client, url, renewed);
  };
  std::optional<RefreshGate::Outcome> outcome;
  if (renewed.refresh_gate) {
    std::shared_ptr<RefreshGate> gate = renewed.refresh_gate;
    outcome.emplace(co_await gate->run(renewed.refresh_token, std::move(renew)));
  } else {
    outcome.emplace(co_await renew());
  }
  if (!*outcome) co_return err(std::move(*outcome).error());
  renewed.refresh_token = std::move((*outcome)->refresh_token);
  renewed.access_token = std::move((*outcome)->access_token);
  co_return renewed;
}

asio::awaitable<Result<TokenData>> refresh_token(TokenData data, std::string refresh_url,
                                                 std::shared_ptr<const HttpsClient> client) {
  // Only the fields renew_tokens reads are filled in; url stays empty because nothing is sent
  // besides the refresh.
  HubRequest request;
  request.method = Method::get;
  request.client = std::move(client);
  request.token_data = std::move(data);
  request.refresh_url = std::move(refresh_url);
  co_return co_await renew_tokens(request);
}

struct RefreshGate::Flight {
  std::string refresh_token;
  std::vector<runtime::Sender<Outcome>> waiters;
};

// Each pass ends in one of three ways: answer from last_, lead a new refresh, or wait for the one
// under way. Say two calls hold R1 and the first renews it to R2: the second gets the R2 pair, by
// waiting or from last_, and R1 is spent once. Only the latest renewal is remembered.
asio::awaitable<RefreshGate::Outcome> RefreshGate::run(std::string refresh_token,
                                                       std::function<asio::awaitable<Outcome>()> renew) {
  for (;;) {
    std::shared_ptr<Flight> leading;
    runtime::Receiver<Outcome> waiting;
    std::string waited_for;
    {
      // The lock covers only the choice of role and is released before any co_await, so a
      // suspended call never holds the mutex.
      std::lock_guard lock(mutex_);
      if (last_ && last_->first == refresh_token) co_return Outcome(last_->second);
      if (flight_) {
        auto [tx, rx] = runtime::channel<Outcome>(1);
        flight_->waiters.push_back(std::move(tx));
        waiting = std::move(rx);
        waited_for = flight_->refresh_token;
      } else {
        flight_ = leading = std::make_shared<Flight>();
        leading->refresh_token = refresh_token;
      }
    }
    if (leading) {
      std::optional<Outcome> outcome;
      try {
        outcome.emplace(co_await renew());
      } catch (const std::exception& e) {
        // Turned into an outcome so that the steps below still clear flight_ and answer the
        // waiters.
        outcome.emplace(err(std::string(e.what())));
      }
      std::vector<runtime::Sender<Outcome>> waiters;
      {
        std::lock_guard lock(mutex_);
        // Clearing flight_ and recording the pair under one lock leaves no gap in which a call
        // with the old token would find neither and spend it again. A failure is not recorded, so
        // a later call with the same token tries anew.
        flight_.reset();
        if (*outcome) last_.emplace(refresh_token, outcome->value());
        waiters = std::move(leading->waiters);
      }
      for (auto& w : waiters) w.try_send(*outcome);
      co_return std::move(*outcome);
    }
    // Without an outcome, or after a refresh of a different token, the loop starts over and may
    // now lead its own refresh.
    auto got = co_await waiting.recv();
    // A refresh of this very token ended: its outcome is ours. Otherwise look again.
    if (got && waited_for == refresh_token) co_return std::move(*got);
  }
}

}  // namespace commons::tls
