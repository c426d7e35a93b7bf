#include "commons/tls/https_client.hpp"

#include "commons/tls/connector.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace commons::tls {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;

namespace {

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

namespace {
// The exchange as the task spawned on its strand gives it: Asio wants a default value for the
// result of a task that threw.
asio::awaitable<std::optional<Result<HttpResponse>>> answered(asio::awaitable<Result<HttpResponse>> exchange) {
  co_return co_await std::move(exchange);
}
}  // namespace

asio::awaitable<Result<HttpResponse>> HttpsClient::send(HttpRequest request) const {
  // Each step its own statement: GCC 12 destroys the moved request twice when the call that takes
  // it stands in an expression with a co_await.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto task = answered(exchange(std::move(request)));
  auto spawned = asio::co_spawn(strand, std::move(task), asio::use_awaitable);
  auto answer = co_await std::move(spawned);
  co_return std::move(*answer);
}

asio::awaitable<Result<HttpResponse>> HttpsClient::exchange(HttpRequest request) const {
  auto target = parse_target(request.url);
  if (!target) co_return err(std::move(target).error());
  const std::string& url = request.url;

  http::request<http::string_body> req{request.method, target->target, 11};
  req.set(http::field::host, target->authority);
  if (options_.user_agent) req.set(http::field::user_agent, *options_.user_agent);
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_field_value(value)) {
      co_return err(fmt::format("invalid header \"{}\" in request to {}", name, url));
    }
    req.set(name, value);
  }
  if (request.body) req.body() = *request.body;
  req.prepare_payload();

  auto connected = co_await connector_->connect(target->host, target->port);
  if (!connected) co_return err(fmt::format("request to {} failed: {}", url, connected.error()));
  std::unique_ptr<Stream> stream = std::move(connected).value();
  beast::tcp_stream& tcp_layer = beast::get_lowest_layer(*stream);

  const auto read_secs = std::chrono::duration<double>(options_.read_timeout).count();
  tcp_layer.expires_after(options_.read_timeout);
  auto [wec, written] = co_await http::async_write(*stream, req, tuple_awaitable);
  (void)written;
  if (wec) {
    close_quietly(*stream);
    if (wec == beast::error::timeout) {
      co_return err(fmt::format("request to {} failed: sending timed out after {} s", url, read_secs));
    }
    co_return err(fmt::format("request to {} failed: {}", url, wec.message()));
  }

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(options_.body_limit);
  if (request.method == Method::head) parser.skip(true);
  while (!parser.is_done()) {
    // The timer restarts for every read: only silence counts, not the length of the reply.
    const auto read_started = std::chrono::steady_clock::now();
    tcp_layer.expires_after(options_.read_timeout);
    auto [rec, n] = co_await http::async_read_some(*stream, buffer, parser, tuple_awaitable);
    (void)n;
    if (rec) {
      close_quietly(*stream);
      // Past the first bytes the TLS layer reports the deadline as a cancelled read.
      const bool silent =
          rec == beast::error::timeout || (rec == asio::error::operation_aborted &&
                                           std::chrono::steady_clock::now() - read_started >= options_.read_timeout);
      if (silent) {
        co_return err(fmt::format("request to {} failed: no reply data for {} s", url, read_secs));
      }
      if (rec == http::error::body_limit) {
        co_return err(fmt::format("request to {} failed: the reply is larger than {} bytes", url, options_.body_limit));
      }
      co_return err(fmt::format("request to {} failed: {}", url, rec.message()));
    }
  }
  close_quietly(*stream);

  auto msg = parser.release();
  HttpResponse response;
  response.url = url;
  response.status = msg.result_int();
  for (const auto& field : msg) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(msg.body());
  co_return response;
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

Result<std::shared_ptr<const HttpsClient>> create_hub_client(const TrustMaterial& trust,
                                                             const config::Installation& installation) {
  return build(trust, installation.hub_cert_name, std::string(kUserAgent));
}

Result<std::shared_ptr<const HttpsClient>> create_client(const TrustMaterial& trust, HttpsOptions options) {
  return build(trust, std::nullopt, std::nullopt, std::move(options));
}

}  // namespace commons::tls
