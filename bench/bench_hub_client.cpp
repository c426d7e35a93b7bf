// One authenticated GET to the in-process fake hub over mutual TLS on a new connection, beside the
// floor: a bare Beast TLS GET with a new connection to the same server, with the same trust
// material and client certificate.
//
// A deployment's four requests (start, the configuration of 1,000 blocks and 2,000 links, one
// program, end) by the studio's hub client and by a Python standard-library client
// (bench/hub/deploy_client.py, a child process told "go" for each deployment) against the same
// hub; argument 2: the hub client as the studio builds it (a new connection for every request),
// 1: the client's default policy with a new connection for every deployment, 0: one kept. For
// the figures in one run,
// alternating: --benchmark_filter=Deploy --benchmark_repetitions=15
// --benchmark_enable_random_interleaving=true, the whole process under `taskset -c 9`.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <openssl/ssl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "base/tests/dirs.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/hhub/rest_deployment.hpp"
#include "commons/hhub/url.hpp"
#include "commons/json/json.hpp"
#include "commons/tls/hub_request.hpp"
#include "testing/fake_hub.hpp"
#include "testing/temp_dir.hpp"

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
    h.route("POST", "/v1/config/deploy/start", Reply{204, {}, {{"Hlvn-Tx-Id", "7"}}});
    for (const char* step : {"blocks", "end"}) h.route("POST", std::string("/v1/config/deploy/") + step, Reply{204});
    h.route("PUT", "/v1/config/deploy/program", Reply{204});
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

// A configuration of 1,000 blocks in 10 rooms and 2,000 links, as compact JSON text.
const std::string& deploy_config() {
  static const std::string text = [] {
    std::string out = R"({"rooms":[)";
    for (int r = 0; r < 10; ++r) out += fmt::format(R"({}{{"id":"room-{}","name":"Room {}"}})", r ? "," : "", r, r);
    out += R"(],"blocks":[)";
    for (int b = 0; b < 1000; ++b) {
      out += fmt::format(
          R"({}{{"id":"block-{:04}","room":"room-{}","name":"Block {}","descriptor":{{"provider":"acme","name":"type-{}","version":1}},"programId":"79056982-d02c-3d9f-9b2b-e6a27c95a4{:02}","config":{{"limit":"{}","key":"k{}"}},"x":{},"y":{}}})",
          b ? "," : "", b, b % 10, b, b % 10, b % 10, b, b, b * 7 % 1000, b * 13 % 1000);
    }
    out += R"(],"links":[)";
    for (int l = 0; l < 2000; ++l) {
      out += fmt::format(
          R"({}{{"id":"link-{:04}","src":{{"blockId":"block-{:04}","channelId":1}},"dst":{{"blockId":"block-{:04}","channelId":{}}}}})",
          l ? "," : "", l, l % 1000, (l * 7 + 1) % 1000, l % 3 + 1);
    }
    out += "]}";
    return out;
  }();
  return text;
}

commons::hhub::body::LogicProgram deploy_program() {
  commons::hhub::body::LogicProgram p;
  p.mdata.id = "79056982-d02c-3d9f-9b2b-e6a27c95a425";
  p.source = "limit = config::get(\"limit\")\nif input::get(1) > limit then\n  output::set(1, 1)\nend\n";
  return p;
}

asio::awaitable<bool> studio_deploy(std::shared_ptr<const commons::tls::HttpsClient> client, std::string base,
                                    commons::tls::TokenData data) {
  namespace rest = commons::hhub::rest;
  auto tx = co_await rest::deploy_start(base, data, client);
  if (!tx) co_return false;
  auto blocks = co_await rest::deploy_blocks(base, data, client, *tx, deploy_config(), "");
  if (!blocks) co_return false;
  auto program = co_await rest::deploy_program(base, data, client, *tx, deploy_program());
  if (!program) co_return false;
  auto end = co_await rest::deploy_end(base, data, client, *tx);
  co_return end.ok();
}

// 2: the hub client as the studio builds it (no idle connection reused); 1 and 0: the client's
// default policy, from a new context each time (one new connection) or kept from the last one.
void BM_StudioDeploy(benchmark::State& state) {
  const bool as_built = state.range(0) == 2;
  const bool new_each = state.range(0) == 1;
  static auto pooled = halvane::testing::dev_hub_client(commons::tls::HttpsOptions{});
  static auto hub_client = halvane::testing::dev_hub_client();
  auto client = as_built ? hub_client : pooled;
  auto pair = hub().tokens().issue("bench");
  commons::tls::TokenData data{pair.refresh_token, pair.access_token, {}, std::nullopt, std::nullopt, nullptr};
  const std::string base = hub().base_url();
  auto run = [&](asio::io_context& ioc) {
    bool ok = false;
    asio::co_spawn(
        ioc, [&]() -> asio::awaitable<void> { ok = co_await studio_deploy(client, base, data); }, asio::detached);
    ioc.run();
    ioc.restart();
    return ok;
  };
  // As after a sign-in, whose list reads showed the hub answering on a kept connection.
  {
    asio::io_context warm;
    asio::co_spawn(
        warm,
        [&]() -> asio::awaitable<void> {
          const auto url = commons::hhub::endpoint(base, {"v1", "modes"});
          for (int i = 0; i < 2; ++i) {
            co_await commons::hhub::rest::call<commons::hhub::rest::NoBody>(client, commons::tls::Method::get, url,
                                                                            data, nullptr, 200);
          }
        },
        asio::detached);
    warm.run();
  }
  std::optional<asio::io_context> kept;
  if (!new_each) kept.emplace();
  const std::size_t before = hub().server().connections().size();
  for (auto _ : state) {
    // A new context holds no connection: the deployment opens one.
    std::optional<asio::io_context> fresh;
    if (new_each) fresh.emplace();
    if (!run(new_each ? *fresh : *kept)) state.SkipWithError("deployment failed");
  }
  state.counters["connections"] = benchmark::Counter(static_cast<double>(hub().server().connections().size() - before) /
                                                     static_cast<double>(state.iterations()));
}
BENCHMARK(BM_StudioDeploy)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Python client as a child process with a pipe each way.
struct PythonClient {
  pid_t pid = -1;
  FILE* to = nullptr;
  FILE* from = nullptr;

  PythonClient(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to = fdopen(in[1], "w");
    from = fdopen(out[0], "r");
  }
  ~PythonClient() {
    if (to) fclose(to);
    if (from) fclose(from);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
  bool deploy() {
    if (!to || !from) return false;
    std::fputs("go\n", to);
    std::fflush(to);
    char line[256];
    return std::fgets(line, sizeof line, from) && std::string_view(line).starts_with("ok");
  }
};

void BM_PythonDeploy(benchmark::State& state) {
  static halvane::testing::TempDir dir;
  const auto config = dir.path() / "config.json";
  const auto program = dir.path() / "program.json";
  std::ofstream(config, std::ios::binary) << deploy_config();
  std::ofstream(program, std::ios::binary) << commons::json::to_json(deploy_program());
  auto pair = hub().tokens().issue("bench");
  PythonClient python({"python3", (base::tests::source_dir() / "bench/hub/deploy_client.py").string(), "127.0.0.1",
                       std::to_string(hub().port()), pair.access_token, config.string(), program.string(),
                       halvane::testing::pki_dir().string(), state.range(0) == 1 ? "1" : "0"});
  if (!python.deploy()) state.SkipWithError("the Python client failed");
  const std::size_t before = hub().server().connections().size();
  for (auto _ : state) {
    if (!python.deploy()) state.SkipWithError("the Python client failed");
  }
  state.counters["connections"] = benchmark::Counter(static_cast<double>(hub().server().connections().size() - before) /
                                                     static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PythonDeploy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
