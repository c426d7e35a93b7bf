#include "testing/tls_server.hpp"

#include <stdexcept>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "base/tests/dirs.hpp"

namespace halvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
}

std::filesystem::path pki_dir() { return base::tests::source_dir() / "testing" / "pki"; }

std::filesystem::path pki_file(const std::string& name) { return pki_dir() / name; }

commons::tls::TrustMaterial dev_trust() {
  commons::config::Installation inst;
  inst.client_key = pki_file("client.key");
  inst.client_cert = pki_file("client.pem");
  return {commons::tls::load_trust_anchor(inst).value(), commons::tls::load_client_identity(inst).value()};
}

std::optional<std::string> peer_subject(ServerStream& stream) {
  // This call takes a reference of its own, which must be freed. It gives null when the client
  // sent no certificate.
  X509* peer = SSL_get1_peer_certificate(stream.native_handle());
  if (!peer) return std::nullopt;
  char buf[512];
  // A subject that does not fit the buffer is cut short.
  X509_NAME_oneline(X509_get_subject_name(peer), buf, sizeof buf);
  X509_free(peer);
  return std::string(buf);
}

// The leaf "server" selects server.pem and server.key. Setting client_ca is what makes the
// constructor demand a client certificate.
TlsServerOptions dev_server_options(const std::string& leaf, bool require_client_cert) {
  TlsServerOptions o;
  o.certificate = pki_file(leaf + ".pem");
  o.private_key = pki_file(leaf + ".key");
  if (require_client_cert) o.client_ca = pki_file("ca.pem");
  return o;
}

// Port 0 lets the system pick a free one, so the port is read back from the bound socket.
std::uint16_t listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  return acceptor.local_endpoint().port();
}

HttpResponse make_response(unsigned status, std::string body) {
  HttpResponse res{static_cast<http::status>(status), 11};
  // Tested before the body is moved into the response.
  if (!body.empty()) res.set(http::field::content_type, "application/json");
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

TlsServer::TlsServer(TlsServerOptions options) : ctx_(asio::ssl::context::tls_server), acceptor_(ioc_) {
  ctx_.use_certificate_chain_file(options.certificate.string());
  ctx_.use_private_key_file(options.private_key.string(), asio::ssl::context::pem);
  if (options.client_ca) {
    ctx_.load_verify_file(options.client_ca->string());
    // verify_peer alone would still let in a client that sends no certificate.
    ctx_.set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  }
  if (options.max_tls_version) {
    // Old protocol versions are only negotiated at security level 0.
    SSL_CTX_set_security_level(ctx_.native_handle(), 0);
    // Zero means the lowest version the library supports, so only the upper end is limited.
    SSL_CTX_set_min_proto_version(ctx_.native_handle(), 0);
    SSL_CTX_set_max_proto_version(ctx_.native_handle(), *options.max_tls_version);
  }
  http_handler_ = [](const HttpRequest&) { return make_response(404); };

  port_ = listen_on_loopback(acceptor_, options.port);

  // The accept loop is queued before the thread starts, because run returns at once when it has no
  // work. The handler and port are also set by then, so they need no lock here.
  asio::co_spawn(ioc_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { ioc_.run(); });
}

TlsServer::~TlsServer() {
  asio::post(ioc_, [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
  });
  // Stopping makes run return without waiting for open connections. The join then ensures that no
  // coroutine is running while the members are destroyed.
  ioc_.stop();
  if (thread_.joinable()) thread_.join();
}

// Looked up for each request, so a new handler also applies to connections already open.
void TlsServer::set_http_handler(HttpHandler handler) {
  std::lock_guard lock(mutex_);
  http_handler_ = std::move(handler);
}

// Looked up once per connection, right after the handshake. Connections given to it bypass the
// HTTP loop, so their requests are not recorded.
void TlsServer::set_session_handler(SessionHandler handler) {
  std::lock_guard lock(mutex_);
  session_handler_ = std::move(handler);
}

bool TlsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Failed handshakes count too. A count already reached returns true at once, and a timeout gives
  // false.
  return changed_.wait_for(lock, timeout, [&] { return connections_.size() >= count; });
}

std::vector<SeenConnection> TlsServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

std::vector<HttpRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

asio::awaitable<void> TlsServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(tuple_awaitable);
    // Any accept error ends the loop, and no further connections are taken.
    if (ec) co_return;
    asio::co_spawn(ioc_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> TlsServer::serve(tcp::socket socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  ServerStream stream(beast::tcp_stream(std::move(socket)), ctx_);
  // A client that connects but stays silent ends up as a failed handshake after ten seconds.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
  beast::get_lowest_layer(stream).expires_never();

  SeenConnection seen;
  seen.handshake_ok = !ec;
  if (ec) seen.handshake_error = ec.message();
  if (const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name)) seen.sni = name;
  seen.peer_subject = peer_subject(stream);
  SessionHandler session;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the error check, so tests can also see refused connections and their reason.
    connections_.push_back(seen);
    session = session_handler_;
  }
  changed_.notify_all();
  if (ec) co_return;

  if (session) {
    co_await session(stream);
  } else {
    co_await http_loop(stream);
  }
}

asio::awaitable<void> TlsServer::http_loop(ServerStream& stream) {
  beast::flat_buffer buffer;
  for (;;) {
    HttpRequest req;
    auto [rec, n] = co_await http::async_read(stream, buffer, req, tuple_awaitable);
    (void)n;
    if (rec) co_return;
    HttpHandler handler;
    {
      std::lock_guard lock(mutex_);
      // Stored before the handler runs, so a test that has its response will find the request in
      // requests().
      requests_.push_back(req);
      handler = http_handler_;
    }
    changed_.notify_all();
    HttpResponse res = handler(req);
    res.keep_alive(req.keep_alive());
    auto [wec, w] = co_await http::async_write(stream, res, tuple_awaitable);
    (void)w;
    // Returning destroys the stream, which closes the socket.
    if (wec || !req.keep_alive()) co_return;
  }
}

}  // namespace halvane::testing
