#pragma once
// A loopback TLS server for tests: listens on 127.0.0.1 on a free port, on its own thread, with a
// certificate and key from files, optionally requiring a client certificate from a given CA. It
// records what each connection showed (server name indication, peer certificate, handshake
// outcome) and by default answers HTTP/1.1 requests through a handler. A session handler can
// take over the stream after the handshake (a WebSocket fake builds on that).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "commons/tls/trust.hpp"

namespace halvane::testing {

// The development PKI committed under testing/pki/.
std::filesystem::path pki_dir();
std::filesystem::path pki_file(const std::string& name);

// The development trust material: the built-in anchor and testing/pki/client.{key,pem}.
commons::tls::TrustMaterial dev_trust();

struct TlsServerOptions {
  std::filesystem::path certificate;  // PEM chain
  std::filesystem::path private_key;  // PEM
  // When set, a client certificate issued by this CA is required.
  std::optional<std::filesystem::path> client_ca;
  // The newest protocol version offered (an OpenSSL constant such as TLS1_1_VERSION); none: any.
  std::optional<int> max_tls_version;
  // The port to listen on; 0: a free one.
  std::uint16_t port = 0;
};

// A server presenting testing/pki/<leaf>.pem, requiring a client certificate of the development
// CA when `require_client_cert` is true.
TlsServerOptions dev_server_options(const std::string& leaf, bool require_client_cert = true);

struct SeenConnection {
  bool handshake_ok = false;
  std::string handshake_error;
  std::optional<std::string> sni;
  // The one-line subject of the client certificate, when one was presented.
  std::optional<std::string> peer_subject;
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
using ServerStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using SessionHandler = std::function<boost::asio::awaitable<void>(ServerStream&)>;

// The one-line subject of the certificate the client presented on the stream, or none.
std::optional<std::string> peer_subject(ServerStream& stream);

// Opens the acceptor on 127.0.0.1 at `port` (0: a free one) and listens; gives the port.
std::uint16_t listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port = 0);

// A response with the given status and body (content-type application/json when not empty).
HttpResponse make_response(unsigned status, std::string body = {});

class TlsServer {
 public:
  explicit TlsServer(TlsServerOptions options);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // Answers every HTTP request; the default answers 404.
  void set_http_handler(HttpHandler handler);
  // Replaces the HTTP loop for connections accepted afterwards.
  void set_session_handler(SessionHandler handler);

  // Waits until at least `count` connections have finished their handshake (well or not).
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  std::vector<SeenConnection> connections() const;
  std::vector<HttpRequest> requests() const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  boost::asio::awaitable<void> http_loop(ServerStream& stream);

  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  HttpHandler http_handler_;
  SessionHandler session_handler_;
  std::vector<SeenConnection> connections_;
  std::vector<HttpRequest> requests_;
};

}  // namespace halvane::testing
