/*
 * Answers catalogue and download requests from replies and files that a test hands in while the
 * server runs. Each session drives a reply loop whose two callbacks go to one shared state: the
 * first logs the request, the second picks its reply. The test's own calls change or read that
 * same state under its mutex, so replies can be swapped between requests.
 */
#include "testing/fake_firmware_server.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commons/base64.hpp"
#include "commons/json/value.hpp"
#include "testing/reply_loop.hpp"

namespace halvane::testing {

namespace json = commons::json;

namespace {

constexpr std::size_t kBodyLimit = 1024u * 1024;
constexpr std::string_view kCataloguePrefix = "/api/v1/info/";

// Replies given in turn, the last one repeating.
struct Replies {
  // Must not be empty when next() runs: size() - 1 would wrap round and the index would run past
  // the end. The setters keep to this by dropping the entry when they are given an empty list.
  std::vector<Reply> replies;
  std::size_t served = 0;
  Reply next() {
    // With two replies, calls one to four take the indexes 0, 1, 1, 1.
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
    // The lock is released by now, so the observer may call requests() or change the replies
    // without blocking on the mutex.
    changed.notify_all();
    if (on_request) on_request(r);
  }

  Reply serve_download(const LoggedRequest& r) {
    std::lock_guard lock(mutex);
    // Set replies are taken before the body is parsed, so even a malformed body gets the next one
    // of them.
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
      // Held across next() as well, because serving a reply advances the group's counter.
      std::lock_guard lock(mutex);
      auto it = catalogues.find(path.substr(kCataloguePrefix.size()));
      if (it == catalogues.end()) return Reply{204};
      return it->second.next();
    }
    if (r.method == "POST" && path == "/api/v1/firmware") return serve_download(r);
    return Reply{404};
  }
};

FakeFirmwareServer::FakeFirmwareServer(bool require_client_cert, std::function<void(const LoggedRequest&)> on_request,
                                       std::uint16_t port)
    : state_(std::make_shared<State>()) {
  state_->on_request = std::move(on_request);
  TlsServerOptions options = dev_server_options("loopback", require_client_cert);
  options.port = port;
  server_ = std::make_unique<TlsServer>(std::move(options));
  // The handler holds its own share of the state, so the callbacks do not depend on this object's
  // pointer to it.
  server_->set_session_handler([state = state_](ServerStream& stream) {
    ReplyLoop loop;
    loop.body_limit = kBodyLimit;
    loop.record = [state](const LoggedRequest& r) { state->record(r); };
    loop.answer = [state](const LoggedRequest& r) { return state->answer(r); };
    return serve_replies(stream, std::move(loop));
  });
}

FakeFirmwareServer::~FakeFirmwareServer() { server_.reset(); }

std::string FakeFirmwareServer::url() const { return fmt::format("https://127.0.0.1:{}", port()); }

void FakeFirmwareServer::catalogue(const std::string& group, std::vector<Reply> replies) {
  std::lock_guard lock(state_->mutex);
  if (replies.empty()) {
    state_->catalogues.erase(group);
  } else {
    // A new list starts again from its first reply, even if the old one was partly served.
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
  // The whole log counts, including requests from before this call; the result is false if the
  // timeout passes first.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

}  // namespace halvane::testing
