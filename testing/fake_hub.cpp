/*
 * Plays a hub over TLS for tests: REST routes with bearer tokens, and a WebSocket that follows a
 * script. A session runs a reply loop that logs each request and looks up its route, while an
 * upgrade on /v1/ws leaves that loop for a coroutine pair, one reading and one playing the script.
 * Sessions and the test's own calls meet in one shared state under a mutex, and waiting calls
 * sleep on its condition variable. Tokens are checked against the issuer's records of what it
 * handed out, not by their signature or expiry.
 */
#include "testing/fake_hub.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "commons/base64.hpp"
#include "commons/json/value.hpp"
#include "testing/reply_loop.hpp"

namespace halvane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace json = commons::json;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an operation return its error code in a tuple instead of throwing, since a client that
// goes away is an ordinary end here.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kBodyLimit = 128u * 1024 * 1024;

// Base64 in the URL alphabet without padding, as JWT parts are written: the bytes FB FF encode to
// "+/8=" and come out as "-_8".
std::string base64url(std::string_view bytes) {
  std::string out = commons::base64::encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  // The `<=` keeps a trailing empty segment: "/v1/auth" gives two segments, "/v1/auth/" three, the
  // last one empty. The views point into the argument, which must outlive them.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool matches(std::string_view pattern, std::string_view path) {
  auto want = split_path(pattern);
  auto got = split_path(path);
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != got[i]) return false;
  }
  return true;
}

std::optional<std::string> bearer(const LoggedRequest& r) {
  auto h = r.header("authorization");
  // The scheme is matched with its case and one space; those seven characters are what substr(7)
  // cuts off.
  if (!h || !h->starts_with("Bearer ")) return std::nullopt;
  return h->substr(7);
}

// The flag sets the order in which the two tokens are added: sign-in puts the refresh token first,
// a refresh puts it last.
std::string tokens_body(const TokenIssuer::Pair& pair, bool refresh_first) {
  json::Value v = json::Value::object();
  v["token_type"] = "Bearer";
  if (refresh_first) {
    v["refresh_token"] = pair.refresh_token;
    v["access_token"] = pair.access_token;
  } else {
    v["access_token"] = pair.access_token;
    v["refresh_token"] = pair.refresh_token;
  }
  return json::write_value(v);
}

}  // namespace

// ---- logged requests ----------------------------------------------------------------------------

std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  // Names compare without case, and the first of several equal headers is the one returned.
  for (const auto& [n, v] : headers) {
    if (beast::iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Without a query, find() gives npos and the whole target is the path.
std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

// ---- token issuer -------------------------------------------------------------------------------

std::string TokenIssuer::token(const std::string& user, const std::vector<std::string>& allow) {
  // The caller must hold `mutex_`, as the serial is advanced here. The serial in the last part
  // keeps two tokens apart even when the same user gets both within one second and all their
  // claims are equal.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  json::Value claims = json::Value::object();
  claims["iss"] = "halvane-hub";
  claims["sub"] = hub_id_;
  claims["iat"] = now;
  claims["exp"] = now + 3600;
  claims["user"] = user;
  claims["allow"] = allow;
  return base64url(R"({"alg":"ES256","typ":"JWT"})") + "." + base64url(json::write_value(claims)) + "." +
         base64url(fmt::format("fake-hub-signature-{}", ++serial_));
}

TokenIssuer::Pair TokenIssuer::issue(const std::string& user, std::vector<std::string> allow) {
  std::lock_guard lock(mutex_);
  Pair p{token(user, allow), base64url(fmt::format("refresh-{}-{}", user, ++serial_))};
  // Recording the token is what makes it valid; its `exp` claim, an hour ahead, is not looked at
  // by access_valid().
  valid_access_.insert(p.access_token);
  refresh_.emplace(p.refresh_token, std::make_pair(user, std::move(allow)));
  return p;
}

std::string TokenIssuer::issue_cloud(const std::string& user, std::vector<std::string> allow) {
  std::lock_guard lock(mutex_);
  std::string t = token(user, allow);
  // The token is recorded as a refresh token only, so a client has to exchange it through rotate()
  // before a protected route accepts it.
  refresh_.emplace(t, std::make_pair(user, std::move(allow)));
  return t;
}

std::string TokenIssuer::make_access_token(const std::string& user, std::vector<std::string> allow) {
  std::lock_guard lock(mutex_);
  // Well formed but recorded nowhere, so access_valid() refuses it and rotate() does not know it.
  return token(user, allow);
}

bool TokenIssuer::access_valid(std::string_view t) const {
  std::lock_guard lock(mutex_);
  return valid_access_.find(t) != valid_access_.end();
}

std::optional<TokenIssuer::Pair> TokenIssuer::rotate(std::string_view refresh_token) {
  std::lock_guard lock(mutex_);
  auto it = refresh_.find(refresh_token);
  if (it == refresh_.end()) return std::nullopt;
  // The user and rights are moved out before the entry is erased. Erasing it makes a refresh token
  // good for one use: a second try finds nothing and gets nullopt. Access tokens issued earlier
  // stay valid.
  auto [user, allow] = std::move(it->second);
  refresh_.erase(it);
  Pair p{token(user, allow), base64url(fmt::format("refresh-{}-{}", user, ++serial_))};
  valid_access_.insert(p.access_token);
  refresh_.emplace(p.refresh_token, std::make_pair(std::move(user), std::move(allow)));
  ++rotations_;
  return p;
}

void TokenIssuer::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // Refresh tokens are kept, so a client that now meets a 401 can still get a new pair.
  valid_access_.clear();
}

std::size_t TokenIssuer::rotations() const {
  std::lock_guard lock(mutex_);
  return rotations_;
}

// ---- the hub ------------------------------------------------------------------------------------

struct FakeHub::Route {
  std::string method;
  std::string pattern;
  std::vector<Reply> replies;
  // Takes precedence over `replies` when it is set.
  ReplyFunction fn;
  // An open route is answered without a bearer token.
  bool open = false;
  std::size_t served = 0;
};

struct FakeHub::State {
  explicit State(std::string hub_id) : tokens(std::move(hub_id)) {}

  // Guards the fields below except `tokens`, which locks its own mutex, and `modules`, which the
  // hub's constructor sets before it installs the session handler.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Route> routes;
  std::vector<std::pair<std::pair<std::string, std::string>, std::chrono::milliseconds>> delays;
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> users;
  std::vector<LoggedRequest> log;
  std::vector<WsSession> ws_sessions;
  std::size_t ws_next = 0;
  std::size_t ws_accepted = 0;
  std::size_t ws_ended = 0;
  std::vector<std::string> ws_received;
  std::function<void(const LoggedRequest&)> on_request;
  Keeping keeping;
  std::size_t connections = 0;
  std::size_t connections_ended = 0;
  TokenIssuer tokens;
  std::shared_ptr<FakeHubModules> modules;

  void add_route(Route r) {
    std::lock_guard lock(mutex);
    for (auto& existing : routes) {
      if (existing.method == r.method && existing.pattern == r.pattern) {
        // Setting a method and pattern again replaces the route in its place and restarts its
        // count, so a test can override a route the constructor installed.
        existing = std::move(r);
        return;
      }
    }
    routes.push_back(std::move(r));
  }

  void record(const LoggedRequest& r) {
    std::function<void(const LoggedRequest&)> observer;
    {
      std::lock_guard lock(mutex);
      log.push_back(r);
      // Copied under the lock and called after it is released, so the observer can itself call hub
      // methods that take the mutex.
      observer = on_request;
    }
    changed.notify_all();
    if (observer) observer(r);
  }

  std::chrono::milliseconds delay_for(const LoggedRequest& r) const {
    std::lock_guard lock(mutex);
    for (const auto& [key, d] : delays) {
      // The first matching delay in the order added applies; later ones for the same request are
      // not reached.
      if (key.first == r.method && matches(key.second, r.path())) return d;
    }
    return {};
  }

  Reply answer(const LoggedRequest& r) {
    ReplyFunction fn;
    Reply fixed;
    bool found = false, open = false;
    {
      std::lock_guard lock(mutex);
      // An exact pattern wins over one with wildcards.
      Route* best = nullptr;
      for (auto& route : routes) {
        if (route.method != r.method || !matches(route.pattern, r.path())) continue;
        if (!best || route.pattern == r.path()) best = &route;
      }
      if (best) {
        found = true;
        open = best->open;
        // The function or reply is copied out because `best` points into `routes` and holds good
        // only under the lock. The function is called later without the lock, so it may use the
        // hub. A reply is counted here, before the token check, so a request that ends in 401 also
        // uses one up.
        if (best->fn) {
          fn = best->fn;
        } else if (!best->replies.empty()) {
          fixed = best->replies[std::min(best->served, best->replies.size() - 1)];
          ++best->served;
        }
      }
    }
    // An unknown endpoint answers 404 even without a token, as the token check comes after.
    if (!found) return Reply{404, FakeHub::problem_body(404, 3, "no such endpoint")};
    if (!open) {
      auto token = bearer(r);
      if (!token || !tokens.access_valid(*token)) return Reply{401, FakeHub::problem_body(401, 2, "invalid token")};
    }
    Reply out = fn ? fn(r) : fixed;
    // A delay set in the reply itself goes before one set for the route.
    if (out.delay.count() == 0) out.delay = delay_for(r);
    return out;
  }

  Reply sign_in(const LoggedRequest& r) {
    auto body = json::parse_value(r.body);
    if (!body || !body->is_object() || !(*body)["username"].is_string() || !(*body)["passwd"].is_string()) {
      return Reply{400, FakeHub::problem_body(400, 1, "bad sign-in body")};
    }
    std::string name = (*body)["username"].get<std::string>();
    std::vector<std::string> allow;
    {
      std::lock_guard lock(mutex);
      // A user name is matched without case, as a hub does; the token names the user as added.
      auto it = users.find(name);
      if (it == users.end()) {
        // Tried only when the exact spelling is missing, so "Anna" and "anna" can both be added
        // and each signs in as itself.
        it = std::find_if(users.begin(), users.end(), [&](const auto& u) { return boost::iequals(u.first, name); });
      }
      if (it == users.end() || it->second.first != (*body)["passwd"].get<std::string>()) {
        return Reply{401, FakeHub::problem_body(401, 1, "wrong user name or password")};
      }
      // From here on the stored spelling counts, not the one the client typed.
      name = it->first;
      allow = it->second.second;
    }
    return Reply{200, tokens_body(tokens.issue(name, std::move(allow)), true)};
  }

  Reply refresh(const LoggedRequest& r) {
    // The bearer here is the refresh token, not an access token. The route therefore has to be
    // open, or answer() would refuse the request before it came here.
    auto token = bearer(r);
    auto pair = token ? tokens.rotate(*token) : std::nullopt;
    if (!pair) return Reply{401, FakeHub::problem_body(401, 2, "invalid refresh token")};
    return Reply{200, tokens_body(*pair, false)};
  }

  WsSession next_ws_session() {
    std::lock_guard lock(mutex);
    if (ws_sessions.empty()) return {};
    // Sessions are dealt in turn and the last one repeats. The copy returned leaves a running
    // connection untouched when the script is replaced.
    const std::size_t i = std::min(ws_next, ws_sessions.size() - 1);
    ++ws_next;
    return ws_sessions[i];
  }
};

namespace {

asio::awaitable<void> wait_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  // The error is dropped, so a cancelled wait just ends early.
  co_await timer.async_wait(tuple_awaitable);
}

using WsStream = websocket::stream<ServerStream&>;

// Logs what the client sends until the connection fails or closes. Beast handles incoming ping,
// pong and close frames during a read, so this loop has to run beside the script even if the
// client sends no messages.
asio::awaitable<void> ws_read_loop(WsStream& ws, std::shared_ptr<FakeHub::State> state) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, tuple_awaitable);
    (void)n;
    if (ec) co_return;
    {
      std::lock_guard lock(state->mutex);
      state->ws_received.push_back(beast::buffers_to_string(buffer.data()));
    }
    // Without this the next message would be appended to the last one and logged together with it.
    buffer.consume(buffer.size());
  }
}

// The changed modules' messages pushed to one WebSocket session, until it ends.
class ModulePushes {
 public:
  explicit ModulePushes(std::shared_ptr<FakeHubModules> modules) : modules_(std::move(modules)) {
    // The callback owns a share of the queue rather than a pointer to this object, so a message
    // that arrives while the object is being destroyed still has a queue to go to.
    id_ = modules_->subscribe([queue = queue_](std::string message) {
      std::lock_guard lock(queue->mutex);
      queue->messages.push_back(std::move(message));
    });
  }
  ~ModulePushes() { modules_->unsubscribe(id_); }
  ModulePushes(const ModulePushes&) = delete;
  ModulePushes& operator=(const ModulePushes&) = delete;
  std::vector<std::string> take() {
    std::lock_guard lock(queue_->mutex);
    return std::exchange(queue_->messages, {});
  }

 private:
  struct Queue {
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  std::shared_ptr<FakeHubModules> modules_;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::size_t id_ = 0;
};

// Writes the hub's modules, then each change pushed to it, until the client goes.
asio::awaitable<void> ws_push_modules(WsStream& ws, std::shared_ptr<FakeHubModules> modules) {
  // Subscribing comes before the first messages are read: a change made between the two steps is
  // then queued, where the other order would lose it. Such a change may reach the client twice.
  ModulePushes pushes(modules);
  std::vector<std::string> batch = modules->messages();
  ws.text(true);
  for (;;) {
    for (const auto& message : batch) {
      auto [ec, n] = co_await ws.async_write(asio::buffer(message), tuple_awaitable);
      (void)n;
      if (ec) co_return;
    }
    co_await wait_for(std::chrono::milliseconds(10));
    // An empty batch writes nothing, and the loop looks again 10 ms later.
    batch = pushes.take();
  }
}

// Plays the steps in order. Close, Drop, Silence and Modules end the script, so steps after them
// are not played, and a failed write or ping ends it too. Returning from here ends the session,
// because serve_ws() waits for whichever of its two coroutines finishes first.
asio::awaitable<void> ws_play(WsStream& ws, ServerStream& stream, std::vector<WsStep> steps,
                              std::shared_ptr<FakeHubModules> modules) {
  for (const auto& step : steps) {
    switch (step.kind) {
      case WsStep::Kind::Text:
      case WsStep::Kind::Binary: {
        ws.text(step.kind == WsStep::Kind::Text);
        auto [ec, n] = co_await ws.async_write(asio::buffer(step.data), tuple_awaitable);
        (void)n;
        if (ec) co_return;
        break;
      }
      case WsStep::Kind::Ping: {
        auto [ec] = co_await ws.async_ping({}, tuple_awaitable);
        if (ec) co_return;
        break;
      }
      case WsStep::Kind::Pause:
        co_await wait_for(step.duration);
        break;
      case WsStep::Kind::Close: {
        auto [ec] = co_await ws.async_close(websocket::close_code::normal, tuple_awaitable);
        (void)ec;
        co_return;
      }
      case WsStep::Kind::Drop: {
        beast::error_code ignored;
        // Acts on the TCP socket below TLS and WebSocket, so the client sees the connection vanish
        // without a close frame.
        beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).socket().close(ignored);
        co_return;
      }
      case WsStep::Kind::Silence:
        co_await wait_for(std::chrono::hours(24));
        co_return;
      case WsStep::Kind::Modules:
        co_await ws_push_modules(ws, modules);
        co_return;
      case WsStep::Kind::WaitFile: {
        // Pings every two seconds meanwhile, as a hub does, so the connection stays up.
        for (int polls = 1; !std::filesystem::exists(step.data); ++polls) {
          co_await wait_for(std::chrono::milliseconds(50));
          // Forty polls of 50 ms make the two seconds between pings.
          if (polls % 40 != 0) continue;
          auto [ec] = co_await ws.async_ping({}, tuple_awaitable);
          if (ec) co_return;
        }
        break;
      }
    }
  }
  // Stay open until the client goes (the read loop ends and cancels this wait).
  co_await wait_for(std::chrono::hours(24));
}

asio::awaitable<void> serve_ws(ServerStream& stream, HttpRequest req, const LoggedRequest& logged,
                               std::shared_ptr<FakeHub::State> state) {
  // A scripted session is used up here, before the token is checked, so a connection refused with
  // 401 takes its turn too.
  WsSession session = state->next_ws_session();
  // A refusal in the script keeps its own status; the token is checked only when the script would
  // let the client in.
  if (session.refuse == 0) {
    auto token = bearer(logged);
    if (!token || !state->tokens.access_valid(*token)) session.refuse = 401;
  }
  if (session.refuse != 0) {
    Reply refused{session.refuse, FakeHub::problem_body(session.refuse, 2)};
    auto res = to_response(refused, req.version());
    // The refusal is a plain HTTP response instead of the upgrade, and the connection is not kept
    // for another request.
    res.keep_alive(false);
    auto [ec, n] = co_await http::async_write(stream, res, tuple_awaitable);
    (void)ec;
    (void)n;
    co_return;
  }
  WsStream ws(stream);
  auto [ec] = co_await ws.async_accept(req, tuple_awaitable);
  if (ec) co_return;
  {
    std::lock_guard lock(state->mutex);
    ++state->ws_accepted;
  }
  // Whichever side finishes first cancels the other, and both are done before `ws`, which they
  // share by reference, is destroyed.
  co_await (ws_read_loop(ws, state) || ws_play(ws, stream, std::move(session.steps), state->modules));
  {
    std::lock_guard lock(state->mutex);
    ++state->ws_ended;
  }
  state->changed.notify_all();
}

ReplyLoop reply_loop(const std::shared_ptr<FakeHub::State>& state) {
  ReplyLoop loop;
  loop.body_limit = kBodyLimit;
  loop.record = [state](const LoggedRequest& r) { state->record(r); };
  loop.answer = [state](const LoggedRequest& r) { return state->answer(r); };
  {
    std::lock_guard lock(state->mutex);
    // Numbers the connections from 1, which lets rest_connections() tell them apart in the log.
    loop.connection = ++state->connections;
  }
  loop.ended = [state] {
    {
      std::lock_guard lock(state->mutex);
      ++state->connections_ended;
    }
    state->changed.notify_all();
  };
  // Reads the rules at each call, so a test can change them while a connection is open.
  loop.keeping = [state] {
    std::lock_guard lock(state->mutex);
    return state->keeping;
  };
  loop.take_over = [state](ServerStream& stream, HttpRequest& req,
                           const LoggedRequest& logged) -> std::optional<asio::awaitable<void>> {
    // Returning nullopt leaves the request to the normal replies; only an upgrade on this path is
    // taken over.
    if (!websocket::is_upgrade(req) || logged.path() != "/v1/ws") return std::nullopt;
    return serve_ws(stream, std::move(req), logged, state);
  };
  return loop;
}

}  // namespace

FakeHub::FakeHub(FakeHubOptions options) : state_(std::make_shared<State>(options.hub_id)) {
  state_->on_request = std::move(options.on_request);
  auto server_options = dev_server_options(options.leaf, options.require_client_cert);
  server_options.port = options.port;
  server_ = std::make_unique<TlsServer>(server_options);
  // Routes are stored inside the state, so a function holding a shared pointer to it would form a
  // cycle and the state would not be freed. The lock succeeds when a route runs, because the
  // session that calls it holds the state.
  std::weak_ptr<State> weak = state_;
  route(
      "POST", "/v1/auth", [weak](const LoggedRequest& r) { return weak.lock()->sign_in(r); }, true);
  route(
      "GET", "/v1/auth/refresh", [weak](const LoggedRequest& r) { return weak.lock()->refresh(r); }, true);
  lists_->install(*this);
  modules_->install(*this);
  iam_->install(*this);
  state_->modules = modules_;
  logic_->install(*this);
  firmware_->install(*this);
  // Installed last, so that sessions find the routes and modules in place.
  server_->set_session_handler(
      [state = state_](ServerStream& stream) { return serve_replies(stream, reply_loop(state)); });
}

// Destroys the server ahead of the other members, whatever their order in the class.
FakeHub::~FakeHub() { server_.reset(); }

std::string FakeHub::base_url() const { return fmt::format("https://127.0.0.1:{}", port()); }
std::string FakeHub::ws_url() const { return fmt::format("wss://127.0.0.1:{}/v1/ws", port()); }
TokenIssuer& FakeHub::tokens() noexcept { return state_->tokens; }

void FakeHub::route(std::string method, std::string pattern, Reply reply, bool open) {
  route(std::move(method), std::move(pattern), std::vector<Reply>{std::move(reply)}, open);
}

void FakeHub::route(std::string method, std::string pattern, std::vector<Reply> replies, bool open) {
  state_->add_route(Route{std::move(method), std::move(pattern), std::move(replies), {}, open, 0});
}

void FakeHub::route(std::string method, std::string pattern, ReplyFunction fn, bool open) {
  state_->add_route(Route{std::move(method), std::move(pattern), {}, std::move(fn), open, 0});
}

void FakeHub::delay(std::string method, std::string pattern, std::chrono::milliseconds d) {
  std::lock_guard lock(state_->mutex);
  state_->delays.push_back({{std::move(method), std::move(pattern)}, d});
}

void FakeHub::add_user(std::string name, std::string password, std::vector<std::string> allow) {
  std::lock_guard lock(state_->mutex);
  // Adding the same spelling again replaces the password and rights; another spelling makes a
  // second user.
  state_->users.insert_or_assign(std::move(name), std::make_pair(std::move(password), std::move(allow)));
}

void FakeHub::ws_script(std::vector<WsSession> sessions) {
  std::lock_guard lock(state_->mutex);
  state_->ws_sessions = std::move(sessions);
  // A new script starts from its first session, however many were dealt before.
  state_->ws_next = 0;
}

std::vector<std::string> FakeHub::ws_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->ws_received;
}

std::size_t FakeHub::ws_accepted() const {
  std::lock_guard lock(state_->mutex);
  return state_->ws_accepted;
}

std::size_t FakeHub::ws_ended() const {
  std::lock_guard lock(state_->mutex);
  return state_->ws_ended;
}

std::vector<LoggedRequest> FakeHub::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::vector<LoggedRequest> FakeHub::requests(std::string_view method, std::string_view path) const {
  std::vector<LoggedRequest> out;
  // Works on the copy that requests() returns, so moving entries out leaves the log whole. The
  // path is compared without its query.
  for (auto& r : requests()) {
    if (r.method == method && r.path() == path) out.push_back(std::move(r));
  }
  return out;
}

bool FakeHub::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts what is in the log now, so after clear_log() the count starts again from zero.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

bool FakeHub::wait_for_ws_ended(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts from the hub's start, as clear_log() does not reset it, and leaves out refused
  // upgrades.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->ws_ended >= count; });
}

void FakeHub::clear_log() {
  std::lock_guard lock(state_->mutex);
  state_->log.clear();
  state_->ws_received.clear();
}

void FakeHub::keeping(Keeping rules) {
  std::lock_guard lock(state_->mutex);
  state_->keeping = std::move(rules);
}

bool FakeHub::wait_for_connections_ended(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->connections_ended >= count; });
}

std::size_t FakeHub::rest_connections() const {
  std::lock_guard lock(state_->mutex);
  std::set<std::size_t> seen;
  for (const auto& r : state_->log) {
    // Counts connections, not requests: two requests on connection 1 and one on connection 3 give
    // 2. One that carried nothing but the WebSocket request is left out.
    if (r.path() != "/v1/ws") seen.insert(r.connection);
  }
  return seen.size();
}

std::string FakeHub::problem_body(unsigned status, unsigned instance, std::string_view detail) {
  json::Value v = json::Value::object();
  v["type"] = "about:blank";
  v["title"] = std::string(http::obsolete_reason(static_cast<http::status>(status)));
  v["status"] = status;
  // An empty detail is written as null, not as an empty string.
  v["detail"] = detail.empty() ? json::Value(nullptr) : json::Value(std::string(detail));
  v["instance"] = instance;
  return json::write_value(v);
}

std::shared_ptr<const commons::tls::HttpsClient> dev_hub_client(commons::tls::HttpsOptions options,
                                                                std::chrono::milliseconds connect_timeout) {
  commons::config::Installation inst;
  auto trust = dev_trust();
  // Pairs the development trust anchor and client identity with the hub certificate name of a
  // default installation, so a test client is set up to match dev_server_options().
  commons::tls::TlsClientOptions tls{trust.anchor, trust.identity, inst.hub_cert_name, connect_timeout};
  return commons::tls::HttpsClient::create(std::move(tls), std::move(options)).value();
}

}  // namespace halvane::testing
