// One authenticated GET to the in-process fake hub over mutual TLS, a new connection each time as
// the hub client never reuses idle connections, beside the floor: a bare Beast TLS GET with a new
// connection to the same server, with the same trust material and client certificate.

#include <benchmark/benchmark.h>

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "commons/hhub/rest.hpp"
#include "commons/hhub/url.hpp"
#include "commons/tls/hub_request.hpp"
#include "testing/fake_hub.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using halvane::testing::FakeHub;
using halvane::testing::Reply;

FakeHub& hub() {
  static FakeHub h;
  static bool routed = [] {
    h.route("GET", "/v1/modes", Reply{200, R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"}])"});
    return true;
  }();
  (void)routed;
  return h;
}

void BM_AuthenticatedGet(benchmark::State& state) {
  auto client = halvane::testing::dev_hub_client();
  auto pair = hub().tokens().issue("bench");
  commons::tls::TokenData data{pair.refresh_token, pair.access_token, {}, std::nullopt, std::nullopt, nullptr};
  const auto url = commons::hhub::endpoint(hub().base_url(), {"v1", "modes"});
  for (auto _ : state) {
    asio::io_context ioc;
    bool ok = false;
    asio::co_spawn(
        ioc,
        [&]() -> asio::awaitable<void> {
          auto reply = co_await commons::hhub::rest::call<commons::hhub::rest::NoBody>(
              client, commons::tls::Method::get, url, data, nullptr, 200);
          ok = reply.ok();
        },
        asio::detached);
    ioc.run();
    if (!ok) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_AuthenticatedGet)->Unit(benchmark::kMicrosecond);

void BM_BareBeastTlsGet(benchmark::State& state) {
  auto trust = halvane::testing::dev_trust();
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.native_handle()), trust.anchor.cert());
  SSL_CTX_use_certificate(ctx.native_handle(), trust.identity.cert());
  SSL_CTX_use_PrivateKey(ctx.native_handle(), trust.identity.key());
  ctx.set_verify_mode(asio::ssl::verify_peer);
  const auto port = hub().port();
  auto pair = hub().tokens().issue("bench");
  for (auto _ : state) {
    asio::io_context ioc;
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    SSL_set1_host(stream.native_handle(), "hub.halvane.invalid");
    beast::get_lowest_layer(stream).connect({asio::ip::make_address("127.0.0.1"), port});
    stream.handshake(asio::ssl::stream_base::client);
    http::request<http::string_body> req{http::verb::get, "/v1/modes", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + pair.access_token);
    req.keep_alive(false);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    if (res.result_int() != 200) state.SkipWithError("request failed");
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
}
BENCHMARK(BM_BareBeastTlsGet)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
