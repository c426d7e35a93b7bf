#pragma once
// The HTTP client of block scripts (`http::call`), apart from every client of the hub: no client
// identity, no token, no private trust store. One request, one connection, one reply.
//
// - http and https only; https checks the server's certificate for the dialled host against the
//   system's trust store, or the roots of the trust file when the settings name one.
// - Connecting (resolution, TCP, TLS handshake) must finish within the connect timeout, the whole
//   request within the total timeout; a reply over the reply limit is refused.
// - Header names must be tokens, values free of CR, LF and NUL.
// - Redirects are not followed: a 3xx reply is handed back like any other.
// - A reply whose header was read but whose body then broke off comes back without a body.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include "commons/result.hpp"

namespace commons::tls {
class TlsConnector;
}

namespace commons::hlvm::ext::http_client {

inline constexpr std::chrono::milliseconds kConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kTotalTimeout{60'000};
inline constexpr std::size_t kReplyLimit = 16u * 1024 * 1024;

struct Settings {
  // PEM roots that https servers must chain to; none: the system's trust store.
  std::optional<std::filesystem::path> trust_file;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::chrono::milliseconds total_timeout = kTotalTimeout;
  std::size_t reply_limit = kReplyLimit;  // bytes of the body
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // a token, sent as it stands
  boost::urls::url url;
  Headers headers;
  std::string body;  // empty: no body is sent
};

struct Reply {
  unsigned status = 0;
  Headers headers;  // in the order received, names in lower case
  // None when the body could not be read to its end.
  std::optional<std::string> body;
};

class Client {
 public:
  // Never fails: when the TLS set-up fails (an unreadable trust file), https requests fail with
  // that error and http requests still go. The set-up (reading the trust store) is made for the
  // first https request, not with the client, which the studio makes while its window opens;
  // copies of a client share it.
  explicit Client(Settings settings);
  ~Client();

  // Runs on the caller's executor. Errors are texts that quote no header value and no user info.
  boost::asio::awaitable<Result<Reply>> send(Request request) const;

  const Settings& settings() const noexcept { return settings_; }

 private:
  struct Tls;
  const Tls& tls() const;

  Settings settings_;
  std::shared_ptr<Tls> tls_;
};

}  // namespace commons::hlvm::ext::http_client
