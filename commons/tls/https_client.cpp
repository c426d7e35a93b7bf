#include "commons/tls/https_client.hpp"

#include "commons/tls/connector.hpp"

#include <poll.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "commons/logger/log.hpp"
#include "commons/runtime/channel.hpp"

namespace commons::tls {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;

namespace {

constexpr std::string_view kTarget = "commons::tls";
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

struct Target {
  std::string host;  // for connecting: an address without brackets, or a name
  std::uint16_t port = 443;
  std::string authority;  // the Host header
  std::string target;     // path and query
};

Result<Target> parse_target(const std::string& url) {
  auto parsed = urls::parse_uri(url);
  if (!parsed) return err(fmt::format("invalid URL \"{}\"", url));
  const urls::url_view& u = *parsed;
  if (u.scheme_id() != urls::scheme::https) {
    return err(fmt::format("unsupported URL \"{}\": only https is supported", url));
  }
  Target t;
  t.host = u.host_address();
  if (t.host.empty()) return err(fmt::format("invalid URL \"{}\": no host", url));
  if (u.has_port()) {
    if (u.port_number() == 0) return err(fmt::format("invalid URL \"{}\": bad port", url));
    t.port = u.port_number();
  }
  t.authority = u.encoded_host_and_port();
  t.target = u.encoded_path().empty() ? std::string("/") : std::string(u.encoded_path());
  if (u.has_query()) {
    t.target += '?';
    t.target += u.encoded_query();
  }
  return t;
}

}  // namespace

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_field_value(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

HttpRequest& HttpRequest::header(std::string name, std::string value) {
  for (auto& [n, v] : headers) {
    if (iequals(n, name)) {
      v = std::move(value);
      return *this;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpRequest& HttpRequest::json(std::string document) {
  body = std::move(document);
  return header("content-type", "application/json");
}

HttpRequest& HttpRequest::raw(std::string text) {
  body = std::move(text);
  std::erase_if(headers, [](const auto& h) { return iequals(h.first, "content-type"); });
  return *this;
}

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string HttpResponse::debug_string() const {
  std::string out = fmt::format("Response {{ url: \"{}\", status: {}, headers: {{", url, status);
  bool first = true;
  for (const auto& [n, v] : headers) {
    out += fmt::format("{}\"{}\": \"{}\"", first ? "" : ", ", n, v);
    first = false;
  }
  out += "} }";
  return out;
}

Result<std::shared_ptr<const HttpsClient>> HttpsClient::create(TlsClientOptions tls, HttpsOptions options) {
  if (options.user_agent && (options.user_agent->empty() || !is_field_value(*options.user_agent))) {
    return err("invalid user agent");
  }
  auto connector = TlsConnector::create(std::move(tls));
  if (!connector) return err(std::move(connector).error());
  return std::shared_ptr<const HttpsClient>(new HttpsClient(std::move(connector).value(), std::move(options)));
}

namespace detail {

// What the client learnt of one host: whether it answered on a reused connection, and the idle
// time after which its connections are no longer trusted.
struct KnownHost {
  bool keeps = false;
  std::chrono::steady_clock::duration idle_limit = std::chrono::steady_clock::duration::max();
};

struct KnownHosts {
  explicit KnownHosts(std::uint64_t n) : id(n) {}
  // Tells this client's connections from those of any other client in a pool.
  const std::uint64_t id;
  std::mutex mutex;
  std::map<std::string, KnownHost, std::less<>> hosts;

  KnownHost get(const std::string& host) {
    std::lock_guard lock(mutex);
    auto it = hosts.find(host);
    return it == hosts.end() ? KnownHost{} : it->second;
  }
  void answered_on_reused(const std::string& host) {
    std::lock_guard lock(mutex);
    hosts[host].keeps = true;
  }
  void found_closed(const std::string& host, std::chrono::steady_clock::duration idle_for) {
    std::lock_guard lock(mutex);
    auto& known = hosts[host];
    known.idle_limit = std::min(known.idle_limit, idle_for / 2);
  }
};

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using Strand = asio::strand<asio::any_io_executor>;

std::atomic<std::uint64_t> next_client_id{1};

struct IdleConnection {
  Strand strand;
  std::unique_ptr<Stream> stream;
  Clock::time_point since;
};

// Closes a connection on its own strand, where its stream's operations and timer run.
void discard(IdleConnection connection) {
  std::shared_ptr<Stream> stream(std::move(connection.stream));
  asio::post(connection.strand, [stream] { close_quietly(*stream); });
}

// The kept connections of every client that sent on one execution context, by client and host.
// They are bound to the context's executors, so they live and close with it.
class ConnectionPools : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit ConnectionPools(asio::execution_context& context) : asio::execution_context::service(context) {}

  using Key = std::pair<std::uint64_t, std::string>;
  struct Grant {
    bool granted = false;
    // Granted with an idle connection to reuse; without one, the right to open a new one.
    std::optional<IdleConnection> idle;
    // Not granted: a message once a connection has come back.
    runtime::Receiver<bool> wake;
  };

  Grant take(const Key& key, const std::shared_ptr<detail::KnownHosts>& owner, std::size_t max, bool reuse,
             Clock::duration idle_limit) {
    std::vector<IdleConnection> dropped;
    Grant grant;
    {
      std::lock_guard lock(mutex_);
      if (shut_down_) {
        // Never granted: the receiver's only sender goes with this scope.
        grant.wake = runtime::channel<bool>(1).second;
        return grant;
      }
      forget_gone_clients(dropped);
      Slot& slot = slots_[key];
      slot.owner = owner;
      const auto now = Clock::now();
      for (auto it = slot.idle.begin(); it != slot.idle.end();) {
        if (now - it->since < idle_limit) {
          ++it;
          continue;
        }
        dropped.push_back(std::move(*it));
        it = slot.idle.erase(it);
        --slot.open;
      }
      if (reuse && !slot.idle.empty()) {
        grant.granted = true;
        grant.idle = std::move(slot.idle.back());
        slot.idle.pop_back();
      } else if (slot.open < max) {
        grant.granted = true;
        ++slot.open;
      } else if (!slot.idle.empty()) {
        // An idle connection not to be reused gives its place to a new one.
        grant.granted = true;
        dropped.push_back(std::move(slot.idle.front()));
        slot.idle.erase(slot.idle.begin());
      } else {
        auto [tx, rx] = runtime::channel<bool>(1);
        slot.waiters.push_back(std::move(tx));
        grant.wake = std::move(rx);
      }
    }
    for (auto& c : dropped) discard(std::move(c));
    return grant;
  }

  // Gives a granted place back: with a connection kept idle, or without one (closed).
  void give_back(const Key& key, std::optional<IdleConnection> connection) {
    {
      std::lock_guard lock(mutex_);
      auto it = slots_.find(key);
      if (shut_down_ || it == slots_.end()) {
        // The context is going away: nothing runs any more to close it on its strand.
        connection.reset();
        return;
      }
      if (connection) {
        it->second.idle.push_back(std::move(*connection));
        connection.reset();
      } else {
        --it->second.open;
      }
    }
    // One waiter takes the place; one that has gone meanwhile passes it on.
    for (;;) {
      runtime::Sender<bool> waiter;
      {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(key);
        if (it == slots_.end() || it->second.waiters.empty()) return;
        waiter = std::move(it->second.waiters.front());
        it->second.waiters.pop_front();
      }
      if (waiter.try_send(true) == runtime::TrySend::Sent) return;
    }
  }

  void shutdown() override {
    std::map<Key, Slot> gone;
    {
      std::lock_guard lock(mutex_);
      shut_down_ = true;
      gone.swap(slots_);
    }
    for (auto& [key, slot] : gone) {
      for (auto& c : slot.idle) close_quietly(*c.stream);
    }
  }

 private:
  struct Slot {
    std::weak_ptr<detail::KnownHosts> owner;
    std::size_t open = 0;  // idle and in use
    std::vector<IdleConnection> idle;
    std::deque<runtime::Sender<bool>> waiters;
  };

  // The idle connections of clients that no longer exist are closed.
  void forget_gone_clients(std::vector<IdleConnection>& dropped) {
    for (auto it = slots_.begin(); it != slots_.end();) {
      Slot& slot = it->second;
      if (!slot.owner.expired() || slot.open != slot.idle.size()) {
        ++it;
        continue;
      }
      for (auto& c : slot.idle) dropped.push_back(std::move(c));
      it = slots_.erase(it);
    }
  }

  std::mutex mutex_;
  bool shut_down_ = false;
  std::map<Key, Slot> slots_;
};

// A place granted by the pools, given back when the request ends, however it ends.
class Place {
 public:
  Place(ConnectionPools& pools, ConnectionPools::Key key) : pools_(&pools), key_(std::move(key)) {}
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place() { pools_->give_back(key_, std::move(kept_)); }
  void keep(IdleConnection connection) { kept_ = std::move(connection); }

 private:
  ConnectionPools* pools_;
  ConnectionPools::Key key_;
  std::optional<IdleConnection> kept_;
};

struct Prepared {
  Target target;
  http::request<http::string_body> request;
};

Result<Prepared> prepare(const HttpRequest& request, const HttpsOptions& options) {
  auto target = parse_target(request.url);
  if (!target) return err(std::move(target).error());
  Prepared p{std::move(target).value(), {}};
  auto& req = p.request;
  req = http::request<http::string_body>{request.method, p.target.target, 11};
  req.set(http::field::host, p.target.authority);
  if (options.user_agent) req.set(http::field::user_agent, *options.user_agent);
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_field_value(value)) {
      return err(fmt::format("invalid header \"{}\" in request to {}", name, request.url));
    }
    req.set(name, value);
  }
  if (request.body) req.body() = *request.body;
  req.prepare_payload();
  return p;
}

// True while nothing has come from the server since the last reply: a server that closes an idle
// connection sends its close, and nothing else may arrive between replies.
bool quiet(Stream& stream) {
  if (SSL_has_pending(stream.native_handle()) == 1) return false;
  pollfd polled{beast::get_lowest_layer(stream).socket().native_handle(), POLLIN, 0};
  return ::poll(&polled, 1, 0) == 0;
}

bool may_send_twice(Method method) {
  return method == Method::get || method == Method::head || method == Method::options;
}

struct Exchange {
  std::optional<Result<HttpResponse>> reply;
  // The connection, when the reply leaves it open for the next request.
  std::unique_ptr<Stream> kept;
  // The reused connection given had been closed by the server; a new one was opened.
  bool found_closed = false;
  // The reused connection failed before any byte of a reply arrived.
  bool stale = false;
};

// One request and its reply on the stream given (a reused connection) or on a new connection.
// Runs on the strand that the stream belongs to.
asio::awaitable<Exchange> exchange(const TlsConnector& connector, const HttpsOptions& options, const std::string& url,
                                   const Prepared& prepared, std::unique_ptr<Stream> stream) {
  Exchange out;
  if (stream && !quiet(*stream)) {
    close_quietly(*stream);
    stream.reset();
    out.found_closed = true;
  }
  const bool reused = stream != nullptr;
  if (!stream) {
    auto connected = co_await connector.connect(prepared.target.host, prepared.target.port);
    if (!connected) {
      out.reply.emplace(err(fmt::format("request to {} failed: {}", url, connected.error())));
      co_return out;
    }
    stream = std::move(connected).value();
  }
  beast::tcp_stream& tcp_layer = beast::get_lowest_layer(*stream);

  const auto read_secs = std::chrono::duration<double>(options.read_timeout).count();
  tcp_layer.expires_after(options.read_timeout);
  auto [wec, written] = co_await http::async_write(*stream, prepared.request, tuple_awaitable);
  (void)written;
  if (wec) {
    close_quietly(*stream);
    out.stale = reused && wec != beast::error::timeout;
    if (wec == beast::error::timeout) {
      out.reply.emplace(err(fmt::format("request to {} failed: sending timed out after {} s", url, read_secs)));
    } else {
      out.reply.emplace(err(fmt::format("request to {} failed: {}", url, wec.message())));
    }
    co_return out;
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options.body_limit);
  if (prepared.request.method() == Method::head) parser.skip(true);
  while (!parser.is_done()) {
    // The timer restarts for every read: only silence counts, not the length of the reply.
    const auto read_started = Clock::now();
    tcp_layer.expires_after(options.read_timeout);
    auto [rec, n] = co_await http::async_read_some(*stream, buffer, parser, tuple_awaitable);
    (void)n;
    if (rec) {
      close_quietly(*stream);
      // Past the first bytes the TLS layer reports the deadline as a cancelled read.
      const bool silent = rec == beast::error::timeout || (rec == asio::error::operation_aborted &&
                                                           Clock::now() - read_started >= options.read_timeout);
      out.stale = reused && !silent && !parser.got_some() && buffer.size() == 0;
      if (silent) {
        out.reply.emplace(err(fmt::format("request to {} failed: no reply data for {} s", url, read_secs)));
      } else if (rec == http::error::body_limit) {
        out.reply.emplace(
            err(fmt::format("request to {} failed: the reply is larger than {} bytes", url, options.body_limit)));
      } else {
        out.reply.emplace(err(fmt::format("request to {} failed: {}", url, rec.message())));
      }
      co_return out;
    }
  }
  tcp_layer.expires_never();
  if (options.max_connections > 0 && options.max_idle.count() > 0 && parser.keep_alive() && buffer.size() == 0) {
    out.kept = std::move(stream);
  } else {
    close_quietly(*stream);
  }

  auto msg = parser.release();
  HttpResponse response;
  response.url = url;
  response.status = msg.result_int();
  for (const auto& field : msg) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(msg.body());
  out.reply.emplace(std::move(response));
  co_return out;
}

}  // namespace

HttpsClient::HttpsClient(std::shared_ptr<const TlsConnector> c, HttpsOptions o)
    : connector_(std::move(c)),
      options_(std::move(o)),
      hosts_(std::make_shared<detail::KnownHosts>(next_client_id++)) {}

asio::awaitable<Result<HttpResponse>> HttpsClient::send(HttpRequest request) const {
  auto prepared = prepare(request, options_);
  if (!prepared) co_return err(std::move(prepared).error());
  const std::string& url = request.url;
  const std::string host = fmt::format("{}:{}", prepared->target.host, prepared->target.port);
  auto ex = co_await asio::this_coro::executor;

  if (options_.max_connections == 0) {
    auto strand = asio::make_strand(ex);
    auto task = exchange(*connector_, options_, url, *prepared, nullptr);
    auto spawned = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    auto out = co_await std::move(spawned);
    co_return std::move(*out.reply);
  }

  auto& pools = asio::use_service<ConnectionPools>(asio::query(ex, asio::execution::context));
  const ConnectionPools::Key key{hosts_->id, host};
  const bool twice_allowed = may_send_twice(request.method);
  const detail::KnownHost known = hosts_->get(host);
  const auto idle_limit = std::min<Clock::duration>(options_.max_idle, known.idle_limit);
  // A request that is never sent twice reuses connections only where the host has shown that it
  // keeps them: the close of a host that ends every connection after its reply could cross it.
  const bool reuse = twice_allowed || known.keeps;
  auto grant = pools.take(key, hosts_, options_.max_connections, reuse, idle_limit);
  while (!grant.granted) {
    auto woken = co_await grant.wake.recv();
    // No message: the context is shutting down.
    if (!woken) co_return err(fmt::format("request to {} failed: interrupted", url));
    grant = pools.take(key, hosts_, options_.max_connections, reuse, idle_limit);
  }
  Place place(pools, key);
  std::optional<IdleConnection> idle = std::move(grant.idle);

  for (bool retried = false;;) {
    const bool reused = idle.has_value();
    Strand strand = reused ? idle->strand : asio::make_strand(ex);
    const Clock::duration idle_for = reused ? Clock::now() - idle->since : Clock::duration::zero();
    std::unique_ptr<Stream> stream = reused ? std::move(idle->stream) : nullptr;
    idle.reset();
    auto task = exchange(*connector_, options_, url, *prepared, std::move(stream));
    auto spawned = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
    Exchange out = co_await std::move(spawned);
    if (out.found_closed || out.stale) hosts_->found_closed(host, idle_for);
    if (out.stale && twice_allowed && !retried) {
      logger::debug(kTarget, "request to {}: the kept connection was closed, sending again on a new one", url);
      retried = true;
      continue;
    }
    if (reused && !out.found_closed && *out.reply) hosts_->answered_on_reused(host);
    if (out.kept) place.keep(IdleConnection{strand, std::move(out.kept), Clock::now()});
    co_return std::move(*out.reply);
  }
}

Result<HttpResponse> HttpsClient::send_blocking(HttpRequest request) const {
  asio::io_context ioc;
  std::optional<Result<HttpResponse>> out;
  asio::co_spawn(
      ioc, [&]() -> asio::awaitable<void> { out.emplace(co_await send(std::move(request))); },
      [&](std::exception_ptr e) {
        if (!e) return;
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          out.emplace(err(fmt::format("request to {} failed: {}", request.url, ex.what())));
        }
      });
  ioc.run();
  if (!out) return err(fmt::format("request to {} failed: interrupted", request.url));
  return std::move(*out);
}

namespace {

Result<std::shared_ptr<const HttpsClient>> build(const TrustMaterial& trust, std::optional<std::string> server_name,
                                                 std::optional<std::string> user_agent, HttpsOptions options = {}) {
  TlsClientOptions tls{trust.anchor, trust.identity, std::move(server_name), kDefaultConnectTimeout};
  options.user_agent = std::move(user_agent);
  return HttpsClient::create(std::move(tls), std::move(options));
}

}  // namespace

HttpsOptions hub_client_options() {
  HttpsOptions options;
  options.max_idle = std::chrono::milliseconds(0);
  return options;
}

Result<std::shared_ptr<const HttpsClient>> create_hub_client(const TrustMaterial& trust,
                                                             const config::Installation& installation) {
  return build(trust, installation.hub_cert_name, std::string(kUserAgent), hub_client_options());
}

Result<std::shared_ptr<const HttpsClient>> create_client(const TrustMaterial& trust, HttpsOptions options) {
  return build(trust, std::nullopt, std::nullopt, std::move(options));
}

}  // namespace commons::tls
