/*
 * Runs an HTTP or HTTPS server whose answers are scripted byte by byte. The constructor starts
 * listening and runs the io_context on one thread, where a coroutine accepts connections and
 * spawns another for each. That coroutine does the TLS handshake if needed, then reads requests in
 * turn, logs each, and plays the steps routed for its method and target. Routes and the request
 * log are shared with the test's thread under the mutex.
 */
#include "testing/web_server.hpp"

#include <sstream>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

namespace halvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
// Errors come back as values to be checked, instead of being thrown inside the coroutines.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
}

std::string wire(const HttpResponse& response) {
  std::ostringstream out;
  out << response;
  return out.str();
}

WebServer::WebServer(Scheme scheme) : scheme_(scheme), ctx_(asio::ssl::context::tls_server), acceptor_(ioc_) {
  if (scheme_ == Scheme::Https) {
    ctx_.use_certificate_chain_file(pki_file("loopback.pem").string());
    ctx_.use_private_key_file(pki_file("loopback.key").string(), asio::ssl::context::pem);
  }
  // The port is already listening when the constructor returns, so a client can connect at once.
  port_ = listen_on_loopback(acceptor_);
  asio::co_spawn(ioc_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { ioc_.run(); });
}

WebServer::~WebServer() {
  // Stopping first makes run() return even while a Hang or Pause timer is pending; otherwise the
  // join would wait for it.
  ioc_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string WebServer::url(const std::string& path) const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void WebServer::route(const std::string& method, const std::string& target, std::vector<WebStep> steps) {
  std::lock_guard lock(mutex_);
  // Routing the same pair again replaces its earlier steps.
  routes_[{method, target}] = std::move(steps);
}

void WebServer::route(const std::string& method, const std::string& target, const HttpResponse& response) {
  route(method, target, {WebStep::send(wire(response))});
}

std::vector<HttpRequest> WebServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool WebServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The count covers the whole log, so requests that came before the call count too; false means
  // the timeout passed first.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

asio::awaitable<void> WebServer::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(tuple_awaitable);
    if (ec) co_return;
    asio::co_spawn(ioc_, serve_socket(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> WebServer::serve_socket(tcp::socket socket) {
  beast::tcp_stream tcp_stream(std::move(socket));
  if (scheme_ == Scheme::Http) {
    co_await serve(tcp_stream);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp_stream), ctx_);
  auto [hec] = co_await tls.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
  // A connection whose handshake fails is dropped and leaves no entry in the log.
  if (!hec) co_await serve(tls);
}

template <class Stream>
asio::awaitable<void> WebServer::serve(Stream& stream) {
  // Kept outside the loop because a read may take in the start of the next request.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    auto [rec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    (void)n;
    if (rec) co_return;
    HttpRequest request = parser.release();
    std::vector<WebStep> steps;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      // The target includes any query string: "/a?x=1" does not match a route for "/a". The steps
      // are copied so that the lock is not held while they play.
      auto it = routes_.find({std::string(request.method_string()), std::string(request.target())});
      if (it != routes_.end())
        steps = it->second;
      else
        steps = {WebStep::send(wire(make_response(404)))};
    }
    changed_.notify_all();
    for (const WebStep& step : steps) {
      switch (step.kind) {
        case WebStep::Kind::Send: {
          auto [wec, written] = co_await asio::async_write(stream, asio::buffer(step.bytes), tuple_awaitable);
          (void)written;
          if (wec) co_return;
          break;
        }
        case WebStep::Kind::Pause: {
          asio::steady_timer timer(co_await asio::this_coro::executor, step.duration);
          co_await timer.async_wait(tuple_awaitable);
          break;
        }
        case WebStep::Kind::Close: {
          beast::error_code ignored;
          // Acts on the TCP socket below any TLS, so an HTTPS client sees the connection cut
          // without a TLS close message.
          beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
          beast::get_lowest_layer(stream).socket().close(ignored);
          co_return;
        }
        case WebStep::Kind::Hang: {
          asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
          co_await timer.async_wait(tuple_awaitable);
          co_return;
        }
      }
    }
  }
}

}  // namespace halvane::testing
