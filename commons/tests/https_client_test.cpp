/*
 * Exercises HttpsClient over TLS connections to a server running in the same process. A test
 * usually installs a handler, sends a request through send_blocking or the coroutine send, then
 * checks both the reply and the requests the server recorded. Any HTTP status counts as a
 * successful reply, while timeouts, oversized bodies and malformed requests come back as error
 * text. The fixture builds a new server and client for each test, so recorded requests start out
 * empty.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "commons/tls/https_client.hpp"
#include "testing/fake_hub.hpp"
#include "testing/tls_server.hpp"

namespace {

namespace http = boost::beast::http;
using commons::tls::HttpRequest;
using commons::tls::HttpsClient;
using commons::tls::Method;
using halvane::testing::dev_trust;
using halvane::testing::make_response;
using halvane::testing::TlsServer;

class HttpsClientTest : public ::testing::Test {
 protected:
  HttpsClientTest()
      : server(halvane::testing::dev_server_options("hub")),
        client(commons::tls::create_hub_client(dev_trust(), {}).value()) {}

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(server.port()) + path; }
  // Gives a test its own limits or timeouts while the fixture's client keeps the default options;
  // both can reach the same server.
  std::shared_ptr<const HttpsClient> with_options(commons::tls::HttpsOptions options) const {
    return halvane::testing::dev_hub_client(std::move(options));
  }

  // Declared before client, so the server is constructed first and destroyed last.
  TlsServer server;
  std::shared_ptr<const HttpsClient> client;
};

TEST_F(HttpsClientTest, SendsMethodTargetUserAgentHeadersAndJsonBody) {
  server.set_http_handler([](const auto&) {
    auto res = make_response(201, R"({"id":7})");
    res.set("Hlvn-Tx-Id", "12");
    return res;
  });
  HttpRequest req(Method::put, url("/v1/modes/a%20b?x=1"));
  // The second header call differs only in case and must replace the first. Beast's lookup returns
  // the first matching field, so reading "4" on the server shows that "3" is gone.
  req.header("Hlvn-Tx-Id", "3").header("hlvn-tx-id", "4").json(R"({"n":"Day"})");
  auto reply = client->send_blocking(req);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->status, 201u);
  EXPECT_EQ(reply->body, R"({"id":7})");
  EXPECT_EQ(reply->header("HLVN-TX-ID"), "12");
  EXPECT_EQ(reply->url, url("/v1/modes/a%20b?x=1"));

  // Stops the test here if nothing arrived, since at(0) below would throw.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method(), http::verb::put);
  // The target must arrive as written: %20 is neither decoded nor encoded again, and the query
  // string stays.
  EXPECT_EQ(seen.target(), "/v1/modes/a%20b?x=1");
  EXPECT_EQ(seen[http::field::user_agent], "HalvaneStudio/0.5.5");
  EXPECT_EQ(seen["Hlvn-Tx-Id"], "4");
  EXPECT_EQ(seen[http::field::content_type], "application/json");
  EXPECT_EQ(seen.body(), R"({"n":"Day"})");
  // The port belongs in Host because it is not the https default.
  EXPECT_EQ(seen[http::field::host], "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(HttpsClientTest, RawBodyReplacesJsonAndCarriesNoContentType) {
  HttpRequest req(Method::post, url("/v1/config/deploy/blocks"));
  // The order matters: json comes first, so raw has both a body to replace and a content type to
  // drop.
  req.json("{}").raw("plain text");
  ASSERT_TRUE(client->send_blocking(req).ok());
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.body(), "plain text");
  EXPECT_EQ(seen.count(http::field::content_type), 0u);
}

TEST_F(HttpsClientTest, EveryStatusIsAReplyAndRedirectsAreNotFollowed) {
  server.set_http_handler([](const halvane::testing::HttpRequest& req) {
    if (req.target() == "/moved") {
      auto res = make_response(302);
      res.set(http::field::location, "/elsewhere");
      return res;
    }
    // Chosen by target alone, so the DELETE to /x gets 500 just as a GET would.
    return make_response(req.target() == "/denied" ? 401 : 500, R"({"title":"x"})");
  });
  auto moved = client->send_blocking(HttpRequest(Method::get, url("/moved")));
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->status, 302u);
  EXPECT_EQ(moved->header("location"), "/elsewhere");
  auto denied = client->send_blocking(HttpRequest(Method::get, url("/denied")));
  ASSERT_TRUE(denied.ok());
  EXPECT_EQ(denied->status, 401u);
  auto failed = client->send_blocking(HttpRequest(Method::delete_, url("/x")));
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 500u);
  EXPECT_EQ(failed->body, R"({"title":"x"})");
  ASSERT_EQ(server.requests().size(), 3u);  // nothing was sent to /elsewhere
}

TEST_F(HttpsClientTest, FirmwareClientSendsNoUserAgent) {
  // Uses a server of its own, because this one is set up with different options from the
  // fixture's.
  TlsServer loopback(halvane::testing::dev_server_options("loopback", false));
  auto firmware = commons::tls::create_client(dev_trust()).value();
  auto reply = firmware->send_blocking(
      HttpRequest(Method::get, "https://localhost:" + std::to_string(loopback.port()) + "/api"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // No handler is installed, so this is the server's default answer; it still counts as a reply.
  EXPECT_EQ(reply->status, 404u);
  EXPECT_EQ(loopback.requests().at(0).count(http::field::user_agent), 0u);
  // The server did not ask for a client certificate, so none was sent.
  EXPECT_FALSE(loopback.connections().at(0).peer_subject);
}

TEST_F(HttpsClientTest, SilenceLongerThanTheReadTimeoutFailsTheRequest) {
  // Shared with the server thread, which may still be in the handler when the test body ends.
  auto release = std::make_shared<std::atomic<bool>>(false);
  server.set_http_handler([release](const auto&) {
    // Waits at most 300 x 10 ms = 3 s, so the handler ends even if the flag is never set. That is
    // far beyond the 200 ms read timeout used below.
    for (int i = 0; i < 300 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return make_response(200);
  });
  commons::tls::HttpsOptions options;
  options.read_timeout = std::chrono::milliseconds(200);
  auto reply = with_options(options)->send_blocking(HttpRequest(Method::get, url("/slow")));
  *release = true;
  // Checked only after the flag is set, so a failure here does not leave the handler waiting out
  // its full time.
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("no reply data for 0.2 s"), std::string::npos) << reply.error();
}

TEST_F(HttpsClientTest, SilenceWithinTheBodyFailsWithTheSameTextAsBeforeIt) {
  // The head and half the body, then nothing while the connection lasts.
  server.set_session_handler([](halvane::testing::ServerStream& stream) -> boost::asio::awaitable<void> {
    namespace asio = boost::asio;
    // Errors come back as values instead of exceptions, so the session can end quietly when the
    // client hangs up.
    auto tok = asio::as_tuple(asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    halvane::testing::HttpRequest req;
    co_await http::async_read(stream, buffer, req, tok);
    // Promises 10000 bytes and delivers 5000, so the client has a valid head and must keep waiting
    // for the rest.
    const std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(5000, 'x');
    co_await asio::async_write(stream, asio::buffer(half), tok);
    for (;;) {
      // Reading keeps the connection open without sending anything. Once the client gives up and
      // closes, ec is set and the session ends. The bytes are never committed, so the buffer does
      // not grow.
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(64), tok);
      (void)n;
      if (ec) co_return;
    }
  });
  commons::tls::HttpsOptions options;
  options.read_timeout = std::chrono::milliseconds(200);
  auto reply = with_options(options)->send_blocking(HttpRequest(Method::get, url("/half")));
  ASSERT_FALSE(reply.ok());
  // Compares the whole message, so the URL and the 0.2 s wording (200 ms) are both fixed by this
  // test.
  EXPECT_EQ(reply.error(), "request to " + url("/half") + " failed: no reply data for 0.2 s");
}

TEST_F(HttpsClientTest, ReadTimeoutRestartsAfterEveryRead) {
  // The reply trickles in over 0.6 s, a byte every 0.1 s: longer than the read timeout in all,
  // never silent for as long.
  server.set_session_handler([](halvane::testing::ServerStream& stream) -> boost::asio::awaitable<void> {
    namespace asio = boost::asio;
    auto tok = asio::as_tuple(asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    halvane::testing::HttpRequest req;
    co_await http::async_read(stream, buffer, req, tok);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // The length matches "slow!", so the client knows the reply is complete after the fifth byte.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(head), tok);
    // Five waits of 100 ms take at least 500 ms, more than the 350 ms timeout, yet each gap stays
    // well below it. A timeout counted over the whole reply would fail this request.
    for (char c : std::string("slow!")) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(tok);
      co_await asio::async_write(stream, asio::buffer(&c, 1), tok);
    }
  });
  commons::tls::HttpsOptions options;
  options.read_timeout = std::chrono::milliseconds(350);
  auto reply = with_options(options)->send_blocking(HttpRequest(Method::get, url("/trickle")));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->body, "slow!");
}

TEST_F(HttpsClientTest, ReplyLargerThanTheBodyLimitFails) {
  server.set_http_handler([](const auto&) { return make_response(200, std::string(4096, 'x')); });
  commons::tls::HttpsOptions options;
  // The 4096-byte body is four times this limit, and the error text must name the limit.
  options.body_limit = 1024;
  auto reply = with_options(options)->send_blocking(HttpRequest(Method::get, url("/big")));
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("larger than 1024 bytes"), std::string::npos) << reply.error();
}

TEST_F(HttpsClientTest, BadRequestsFailBeforeAnythingIsSent) {
  struct Case {
    HttpRequest request;
    const char* expected;
  };
  // The header cases are built without complaint; the bad name or value is reported only on
  // sending. A line break inside a value would otherwise begin another header line in the request.
  std::vector<Case> cases = {
      {HttpRequest(Method::get, "not a url"), "invalid URL"},
      {HttpRequest(Method::get, "http://127.0.0.1/"), "only https is supported"},
      {HttpRequest(Method::get, url("/")).header("X-Bad", "a\r\nInjected: 1"), "invalid header"},
      {HttpRequest(Method::get, url("/")).header("Bad Name", "v"), "invalid header"},
  };
  for (const auto& c : cases) {
    auto reply = client->send_blocking(c.request);
    ASSERT_FALSE(reply.ok()) << c.request.url;
    EXPECT_NE(reply.error().find(c.expected), std::string::npos) << reply.error();
  }
  // The two header cases use this server's address, so a request sent despite the error would show
  // up here.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsClientTest, ConcurrentCoroutinesShareOneClient) {
  // Echoes the target, so a reply delivered to the wrong coroutine would show the wrong number.
  server.set_http_handler(
      [](const halvane::testing::HttpRequest& req) { return make_response(200, std::string(req.target())); });
  boost::asio::io_context ioc;
  // Sized up front so each coroutine writes only its own slot and the vector never reallocates.
  // One thread runs them all, so no lock is needed.
  std::vector<std::string> bodies(8);
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    // Only queues the coroutine; nothing is sent until run. The index is captured by value because
    // the loop variable moves on, while the references stay valid since run returns before the
    // locals go away.
    boost::asio::co_spawn(
        ioc,
        [&, i]() -> boost::asio::awaitable<void> {
          auto reply = co_await client->send(HttpRequest(Method::get, url("/n/" + std::to_string(i))));
          // A failure puts its error text in the slot, so the comparison below prints the reason.
          bodies[i] = reply.ok() ? reply->body : reply.error();
        },
        boost::asio::detached);
  }
  // Returns when no work is left, so all eight slots are filled before they are checked, whatever
  // order the replies came in.
  ioc.run();
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i], "/n/" + std::to_string(i));
}

}  // namespace
