#pragma once
// The shared HTTPS client. Built once at start-up and shared by every caller; its settings never
// change, so any number of tasks may send at the same time.
//
// - TLS comes from TlsConnector: the one trust anchor, the client identity, the name check.
// - Connecting (resolution, TCP and the TLS handshake) has one deadline, the connect timeout.
// - The read timeout applies to each read of the reply and restarts after every read that
//   brought data; a request as a whole has no time limit. The same limit bounds each write.
// - Connections are kept alive per host (scheme, host and port as dialled), at most
//   `max_connections` of them: a request takes an idle one or opens a new one while fewer are
//   open, else waits for one to come back. A reply that ends the connection (Connection: close,
//   HTTP/1.0, a body ended by the close) leaves it closed. An idle connection is checked before
//   use and dropped when the server has closed it (or it has been idle longer than `max_idle`, or
//   longer than half the idle time after which the same host was seen closing one). A request on
//   a reused connection that fails before any byte of a reply arrived is sent once more on a new
//   connection only when its method is GET, HEAD or OPTIONS; other requests are not sent twice,
//   and they reuse connections only to a host that has already answered on a reused one.
//   New connections are checked (certificate, name, client identity) as every connection is.
//   Idle connections belong to the execution context they were opened on and close with it.
//   `max_connections` 0: every request opens its own connection and closes it after the reply.
//   `max_idle` 0: no connection is kept once its reply is read (at most `max_connections` open).
// - Redirects are not followed: a 3xx reply is handed to the caller like any other.
// - Any reply is a result, whatever its status; only transport failures are errors.
//
// send() is awaited from a coroutine on Asio; the exchange itself runs on a strand of its own
// made from the caller's executor, since the stream's operations and its timer's handler must
// never run at once on an io_context of several threads. send_blocking() runs a private event
// loop on the calling thread for callers without one.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>

#include "base/version.hpp"
#include "commons/config/installation.hpp"
#include "commons/result.hpp"
#include "commons/tls/trust.hpp"

namespace commons::tls {

// commons/tls/connector.hpp: the TLS connection under every request.
class TlsConnector;
struct TlsClientOptions;

namespace detail {
struct KnownHosts;
}

inline constexpr std::string_view kUserAgent = "HalvaneStudio/" HALVANE_VERSION_TEXT;
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{120'000};
inline constexpr std::size_t kDefaultBodyLimit = 64u * 1024 * 1024;
inline constexpr std::size_t kDefaultMaxConnections = 4;
inline constexpr std::chrono::milliseconds kDefaultMaxIdle{30'000};

using Method = boost::beast::http::verb;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  Method method = Method::get;
  // An absolute https URL; its path and query are sent as they stand.
  std::string url;
  Headers headers;
  std::optional<std::string> body;

  HttpRequest() = default;
  HttpRequest(Method m, std::string u) : method(m), url(std::move(u)) {}

  // Adds a header; a later value for the same name (compared without case) replaces the earlier.
  HttpRequest& header(std::string name, std::string value);
  // A JSON document as the body, with content-type "application/json".
  HttpRequest& json(std::string document);
  // A body sent as it stands, without a content type.
  HttpRequest& raw(std::string text);
};

struct HttpResponse {
  std::string url;
  unsigned status = 0;
  Headers headers;
  std::string body;

  // The first header of that name (compared without case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
  // URL, status and headers (not the body).
  std::string debug_string() const;
};

struct HttpsOptions {
  // Sent with every request when set.
  std::optional<std::string> user_agent{std::string(kUserAgent)};
  std::chrono::milliseconds read_timeout = kDefaultReadTimeout;
  // Larger reply bodies fail the request.
  std::size_t body_limit = kDefaultBodyLimit;
  // Connections open at once per host; 0: none kept alive.
  std::size_t max_connections = kDefaultMaxConnections;
  // An idle connection older than this is closed instead of reused; 0: none is reused.
  std::chrono::milliseconds max_idle = kDefaultMaxIdle;
};

// The options of the hub client: the studio's user agent, and no reuse of a connection that has
// gone idle (every hub request opens its own connection).
HttpsOptions hub_client_options();

class HttpsClient {
 public:
  static Result<std::shared_ptr<const HttpsClient>> create(TlsClientOptions tls, HttpsOptions options = {});

  boost::asio::awaitable<Result<HttpResponse>> send(HttpRequest request) const;
  Result<HttpResponse> send_blocking(HttpRequest request) const;

  const TlsConnector& connector() const noexcept { return *connector_; }
  const HttpsOptions& options() const noexcept { return options_; }

 private:
  HttpsClient(std::shared_ptr<const TlsConnector> c, HttpsOptions o);
  std::shared_ptr<const TlsConnector> connector_;
  HttpsOptions options_;
  // What the client learnt of each host's connections; the pools holding them see it expire.
  std::shared_ptr<detail::KnownHosts> hosts_;
};

// True for an RFC 9110 token (a header name, a method): one or more token characters.
bool is_token(std::string_view text);
// True when the text may be sent as a header value: no CR, LF or NUL in it.
bool is_field_value(std::string_view text);

// The client of every hub call: the trust material, certificates checked against the
// installation's hub certificate name, the studio's user agent, the standard timeouts.
Result<std::shared_ptr<const HttpsClient>> create_hub_client(const TrustMaterial& trust,
                                                             const config::Installation& installation);

// The client of the firmware server: the same trust material and timeouts, certificates checked
// against the dialled host, no user agent, idle connections kept by the client's default policy.
// `options` gives the read timeout and the largest reply.
Result<std::shared_ptr<const HttpsClient>> create_client(const TrustMaterial& trust, HttpsOptions options = {});

}  // namespace commons::tls
