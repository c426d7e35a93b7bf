#pragma once
// A loopback web server for the tests of block scripts' HTTP: plain HTTP or HTTPS (the
// development certificate testing/pki/loopback.pem, valid for 127.0.0.1), on 127.0.0.1 on a
// free port, on its own thread. Each route answers with a script of steps, so that a test can
// send any bytes, pause, cut the connection or never answer; every request it read is logged.
//
//   WebServer server(WebServer::Scheme::Http);
//   server.route("GET", "/slow", {WebStep::pause(2s), WebStep::send(wire(make_response(200)))});
//   ... server.url("/slow") ... server.requests() ...

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "testing/tls_server.hpp"

namespace halvane::testing {

struct WebStep {
  enum class Kind { Send, Pause, Close, Hang } kind = Kind::Send;
  std::string bytes;
  std::chrono::milliseconds duration{0};

  static WebStep send(std::string bytes) { return {Kind::Send, std::move(bytes), {}}; }
  static WebStep pause(std::chrono::milliseconds ms) { return {Kind::Pause, {}, ms}; }
  static WebStep close() { return {Kind::Close, {}, {}}; }
  // Nothing more, the connection kept open until the server ends.
  static WebStep hang() { return {Kind::Hang, {}, {}}; }
};

// The bytes of a whole response as it goes on the wire.
std::string wire(const HttpResponse& response);

class WebServer {
 public:
  enum class Scheme { Http, Https };
  explicit WebServer(Scheme scheme);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::uint16_t port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>" (or https) followed by the path.
  std::string url(const std::string& path) const;

  // The steps that answer requests of the method to exactly this target; others get 404.
  void route(const std::string& method, const std::string& target, std::vector<WebStep> steps);
  void route(const std::string& method, const std::string& target, const HttpResponse& response);

  std::vector<HttpRequest> requests() const;
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  boost::asio::awaitable<void> accept_loop();
  template <class Stream>
  boost::asio::awaitable<void> serve(Stream& stream);
  boost::asio::awaitable<void> serve_socket(boost::asio::ip::tcp::socket socket);

  Scheme scheme_;
  boost::asio::io_context ioc_;
  boost::asio::ssl::context ctx_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::pair<std::string, std::string>, std::vector<WebStep>> routes_;
  std::vector<HttpRequest> requests_;
};

}  // namespace halvane::testing
