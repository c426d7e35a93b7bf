/*
 * Sends one request over a fresh connection and gives back the reply or an error text.
 * Client::send checks the URL, method and headers and builds the message before it connects, so a
 * refused request opens no connection. It then connects over plain TCP or TLS, and both paths end
 * in exchange, which writes the request and reads header and body under the deadline fixed when
 * send began. The TLS connector is made on first use and shared by copies of the client.
 */
#include "commons/hlvm/ext/http_client.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "commons/tls/connector.hpp"
#include "commons/tls/https_client.hpp"

namespace commons::hlvm::ext::http_client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace urls = boost::urls;

namespace {

// Completion errors arrive as the first tuple element instead of being thrown, so each step below
// tests its own error code.
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kHeaderLimit = 64 * 1024;

// Only ASCII letters change, independent of the locale: "Content-Type" becomes "content-type", and
// other bytes stay as they are.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The overloads taking an error code do not throw, so this also works on a socket the peer has
// already closed.
void close_quietly(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.socket().close(ignored);
}

// Writes the request and reads the reply on a connected stream, all before the deadline.
template <class Stream>
asio::awaitable<Result<Reply>> exchange(Stream& stream, http::request<http::string_body>& req,
                                        std::chrono::steady_clock::time_point deadline, const Settings& settings) {
  // The timer belongs to the TCP stream, which lies beneath the TLS layer when there is one; this
  // call finds it in both cases.
  beast::tcp_stream& tcp = beast::get_lowest_layer(stream);
  const auto total = std::chrono::duration<double>(settings.total_timeout).count();
  const auto failed = [&](const beast::error_code& ec) -> Result<Reply> {
    close_quietly(tcp);
    if (ec == beast::error::timeout) return err(fmt::format("no complete reply within {} s", total));
    if (ec == http::error::body_limit)
      return err(fmt::format("the reply is larger than {} bytes", settings.reply_limit));
    return err(ec.message());
  };
  // Set once and not renewed, so the write and both reads share the time that is left.
  tcp.expires_at(deadline);
  auto [wec, written] = co_await http::async_write(stream, req, tuple_awaitable);
  (void)written;
  if (wec) co_return failed(wec);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(settings.reply_limit);
  // A reply to HEAD may announce a Content-Length without sending a body; without this the parser
  // would wait for bytes that never come.
  if (req.method() == http::verb::head) parser.skip(true);
  // The header is read on its own so that status and headers are already saved if the body then
  // breaks off.
  auto [hec, header_bytes] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
  (void)header_bytes;
  if (hec) co_return failed(hec);

  Reply reply;
  reply.status = parser.get().result_int();
  for (const auto& field : parser.get()) {
    reply.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
  }
  // Must go on with the same buffer and parser: the header read may already have taken in the
  // first bytes of the body.
  auto [bec, body_bytes] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
  (void)body_bytes;
  // Past the limit or the deadline the reply is refused; a body that broke off is only missing.
  if (bec == beast::error::timeout || bec == http::error::body_limit) co_return failed(bec);
  close_quietly(tcp);
  // A complete reply of zero bytes gives an empty string, a broken one gives no value, so callers
  // can tell them apart.
  if (!bec) reply.body = std::move(parser.get().body());
  co_return reply;
}

}  // namespace

// Once made has run, either connector is set or error says why it is not.
struct Client::Tls {
  std::once_flag made;
  std::shared_ptr<const tls::TlsConnector> connector;
  std::string error;
};

Client::Client(Settings settings) : settings_(std::move(settings)), tls_(std::make_shared<Tls>()) {}

const Client::Tls& Client::tls() const {
  // Concurrent first callers wait for a single set-up. A failure is stored and the call still
  // counts as done, so it is not tried again for this client or its copies.
  std::call_once(tls_->made, [this] {
    tls::TlsClientOptions options;
    options.connect_timeout = settings_.connect_timeout;
    options.trust_file = settings_.trust_file;
    auto connector = tls::TlsConnector::create(std::move(options));
    if (connector)
      tls_->connector = std::move(connector).value();
    else
      tls_->error = std::move(connector).error();
  });
  return *tls_;
}

Client::~Client() = default;

asio::awaitable<Result<Reply>> Client::send(Request request) const {
  // Taken before connecting, so connection time counts: with 60 s in total and 8 s spent
  // connecting, 52 s remain for the exchange.
  const auto deadline = std::chrono::steady_clock::now() + settings_.total_timeout;
  const urls::url& url = request.url;
  const bool https = url.scheme_id() == urls::scheme::https;
  if (!https && url.scheme_id() != urls::scheme::http) {
    co_return err(fmt::format("unsupported URL scheme \"{}\": only http and https are supported", url.scheme()));
  }
  if (url.has_userinfo()) co_return err("a URL with user info is refused");
  const std::string host = url.host_address();
  if (host.empty()) co_return err("the URL names no host");
  std::uint16_t port = https ? 443 : 80;
  if (url.has_port()) {
    // Boost.URL reports 0 for a number that does not fit 16 bits, such as 70000, so this refuses
    // those as well as a literal 0.
    if (url.port_number() == 0) co_return err("the URL's port is not valid");
    port = url.port_number();
  }
  if (!tls::is_token(request.method)) co_return err(fmt::format("invalid method \"{}\"", request.method));

  std::string target = url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
  if (url.has_query()) {
    target += '?';
    target += url.encoded_query();
  }
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(target);
  req.version(11);
  bool host_given = false;
  for (const auto& [name, value] : request.headers) {
    if (!tls::is_token(name)) co_return err(fmt::format("invalid header name \"{}\"", name));
    if (!tls::is_field_value(value)) co_return err(fmt::format("invalid value of header \"{}\"", name));
    host_given = host_given || lower(name) == "host";
    // insert adds a field where set would replace it, so a name given twice is sent twice.
    req.insert(name, value);
  }
  if (!host_given) req.set(http::field::host, std::string(url.encoded_host_and_port()));
  if (!request.body.empty()) {
    req.body() = std::move(request.body);
    // Sets Content-Length from the body, and so must follow the assignment of the body and the
    // script's own headers.
    req.prepare_payload();
  }

  if (!https) {
    // The earlier limit wins: with a total of 5 s and a connect timeout of 10 s, connecting gets 5
    // s at most.
    auto connected = co_await tls::connect_tcp(
        host, port, std::min(deadline, std::chrono::steady_clock::now() + settings_.connect_timeout));
    if (!connected) co_return err(std::move(connected).error());
    co_return co_await exchange(*connected, req, deadline, settings_);
  }
  const Tls& secure = tls();
  if (!secure.connector) co_return err(secure.error);
  auto connected = co_await secure.connector->connect(host, port);
  if (!connected) co_return err(std::move(connected).error());
  co_return co_await exchange(**connected, req, deadline, settings_);
}

}  // namespace commons::hlvm::ext::http_client
