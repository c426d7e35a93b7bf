#include "testing/fake_firmware_server.hpp"

// GCC 12 reports a mismatched operator delete inside Asio's coroutine frames; a known false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "commons/base64.hpp"
#include "commons/json/value.hpp"

namespace halvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace json = commons::json;

namespace {

constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 1024u * 1024;
constexpr std::string_view kCataloguePrefix = "/api/v1/info/";

// Replies given in turn, the last one repeating.
struct Replies {
  std::vector<Reply> replies;
  std::size_t served = 0;
  Reply next() {
    Reply r = replies[std::min(served, replies.size() - 1)];
    ++served;
    return r;
  }
};

}  // namespace

struct FakeFirmwareServer::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::string, Replies> catalogues;
  std::map<std::pair<std::string, std::string>, std::string> files;  // (group, name) to bytes
  std::optional<Replies> download;
  std::vector<LoggedRequest> log;
  std::function<void(const LoggedRequest&)> on_request;

  void record(const LoggedRequest& r) {
    {
      std::lock_guard lock(mutex);
      log.push_back(r);
    }
    changed.notify_all();
    if (on_request) on_request(r);
  }

  Reply serve_download(const LoggedRequest& r) {
    std::lock_guard lock(mutex);
    if (download) return download->next();
    auto body = json::parse_value(r.body);
    if (!body || !body->is_object() || !(*body)["fw"].is_string() || !(*body)["g"].is_string()) {
      return Reply{400, R"({"error":"bad request"})"};
    }
    auto it = files.find({(*body)["g"].get<std::string>(), (*body)["fw"].get<std::string>()});
    if (it == files.end()) return Reply{204};
    std::string data = commons::base64::encode(it->second);
    while (!data.empty() && data.back() == '=') data.pop_back();
    json::Value reply = json::Value::object();
    reply["data"] = std::move(data);
    return Reply{200, json::write_value(reply)};
  }

  Reply answer(const LoggedRequest& r) {
    const std::string path = r.path();
    if (r.method == "GET" && path.starts_with(kCataloguePrefix)) {
      std::lock_guard lock(mutex);
      auto it = catalogues.find(path.substr(kCataloguePrefix.size()));
      if (it == catalogues.end()) return Reply{204};
      return it->second.next();
    }
    if (r.method == "POST" && path == "/api/v1/firmware") return serve_download(r);
    return Reply{404};
  }
};

namespace {

asio::awaitable<void> serve(ServerStream& stream, std::shared_ptr<FakeFirmwareServer::State> state) {
  const auto subject = peer_subject(stream);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
    (void)n;
    if (ec) co_return;
    HttpRequest req = parser.release();
    LoggedRequest logged;
    logged.method = std::string(req.method_string());
    logged.target = std::string(req.target());
    for (const auto& field : req) logged.headers.emplace_back(field.name_string(), field.value());
    logged.body = req.body();
    logged.client_subject = subject;
    state->record(logged);

    const Reply reply = state->answer(logged);
    if (reply.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, reply.delay);
      co_await timer.async_wait(tuple_awaitable);
    }
    HttpResponse res{static_cast<http::status>(reply.status), req.version()};
    if (!reply.body.empty()) res.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.body() = reply.body;
    res.prepare_payload();
    res.keep_alive(req.keep_alive());
    auto [wec, w] = co_await http::async_write(stream, res, tuple_awaitable);
    (void)w;
    if (wec || !req.keep_alive()) {
      beast::error_code ignored;
      beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

}  // namespace

FakeFirmwareServer::FakeFirmwareServer(bool require_client_cert, std::function<void(const LoggedRequest&)> on_request)
    : state_(std::make_shared<State>()) {
  state_->on_request = std::move(on_request);
  server_ = std::make_unique<TlsServer>(dev_server_options("loopback", require_client_cert));
  server_->set_session_handler([state = state_](ServerStream& stream) { return serve(stream, state); });
}

FakeFirmwareServer::~FakeFirmwareServer() { server_.reset(); }

std::string FakeFirmwareServer::url() const { return fmt::format("https://127.0.0.1:{}", port()); }

void FakeFirmwareServer::catalogue(const std::string& group, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  if (replies.empty()) {
    state_->catalogues.erase(group);
  } else {
    state_->catalogues[group] = Replies{std::move(replies), 0};
  }
}

void FakeFirmwareServer::add_file(const std::string& group, const std::string& name, std::string bytes) {
  std::lock_guard lock(state_->mutex);
  state_->files[{group, name}] = std::move(bytes);
}

void FakeFirmwareServer::download(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  if (replies.empty()) {
    state_->download.reset();
  } else {
    state_->download = Replies{std::move(replies), 0};
  }
}

std::vector<LoggedRequest> FakeFirmwareServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

bool FakeFirmwareServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

}  // namespace halvane::testing
