// The HTTPS client's kept connections (its default policy, which the firmware server's client
// uses) against the fake hub: what is sent again when a reused connection breaks under a request,
// how many connections requests at once open, and the hub client, which reuses no idle connection.
// Judged by the fake hub's log of requests and the connections they came on.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commons/runtime/runtime.hpp"
#include "commons/tls/https_client.hpp"
#include "commons/tls/hub_request.hpp"
#include "testing/fake_hub.hpp"
#include "testing/run_on.hpp"

namespace {

using commons::tls::HttpResponse;
using commons::tls::HubRequest;
using commons::tls::Method;
using commons::tls::TokenData;
using halvane::testing::FakeHub;
using halvane::testing::Reply;

class HubKeptConnections : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = commons::runtime::Runtime::start(commons::runtime::Options{2, 2}).value();
    hub_.route("GET", "/v1/modes", Reply{200, "[]"});
    pair_ = hub_.tokens().issue("alice");
  }
  void TearDown() override { runtime_->shutdown(); }

  commons::Result<HttpResponse> send(Method method, const std::string& path,
                                     std::shared_ptr<const commons::tls::HttpsClient> client = nullptr) {
    auto request =
        HubRequest::create(client ? client : client_, method, hub_.base_url() + path)
            .with_token(TokenData{pair_.refresh_token, pair_.access_token, {}, std::nullopt, std::nullopt, nullptr})
            .value();
    return halvane::testing::run_on(*runtime_, commons::tls::send_with_token(std::move(request)));
  }

  // The connection of each request the hub logged for that method and path.
  std::vector<std::size_t> connections_of(const std::string& method, const std::string& path) {
    std::vector<std::size_t> out;
    for (const auto& r : hub_.requests(method, path)) out.push_back(r.connection);
    return out;
  }

  static std::shared_ptr<const commons::tls::HttpsClient> kept_client() {
    return halvane::testing::dev_hub_client(commons::tls::HttpsOptions{});
  }

  FakeHub hub_;
  std::shared_ptr<const commons::tls::HttpsClient> client_ = kept_client();
  halvane::testing::TokenIssuer::Pair pair_;
  std::shared_ptr<commons::runtime::Runtime> runtime_;
};

TEST_F(HubKeptConnections, SequentialRequestsShareOneConnection) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(Method::get, "/v1/modes").ok());
  EXPECT_EQ(connections_of("GET", "/v1/modes"), (std::vector<std::size_t>{1, 1, 1}));
  EXPECT_EQ(hub_.server().connections().size(), 1u);
}

// The reused connection is cut as soon as the hub has read the request: a GET goes once more on
// a new connection, any other request is not sent again and fails. A client of its own for each
// case: what one learns of the hub's connections stays with it.
TEST_F(HubKeptConnections, ARequestCutOnAReusedConnectionIsSentAgainOnlyWhenItMaySafelyBeSentTwice) {
  struct Case {
    Method method;
    const char* verb;
    bool sent_again;
  };
  for (const Case& c : {Case{Method::get, "GET", true}, Case{Method::post, "POST", false},
                        Case{Method::put, "PUT", false}, Case{Method::delete_, "DELETE", false}}) {
    SCOPED_TRACE(c.verb);
    hub_.clear_log();
    Reply cut;
    cut.cut = true;
    hub_.route(c.verb, "/v1/thing", std::vector<Reply>{cut, Reply{204}});
    auto client = kept_client();
    // Two requests on one connection: the host has shown it keeps connections.
    ASSERT_TRUE(send(Method::get, "/v1/modes", client).ok());
    ASSERT_TRUE(send(Method::get, "/v1/modes", client).ok());
    const auto modes = connections_of("GET", "/v1/modes");
    ASSERT_EQ(modes.size(), 2u);
    ASSERT_EQ(modes[0], modes[1]);
    const std::size_t kept = modes[1];

    auto reply = send(c.method, "/v1/thing", client);
    const auto seen = connections_of(c.verb, "/v1/thing");
    if (c.sent_again) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(reply->status, 204u);
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0], kept);
      EXPECT_NE(seen[1], kept);
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find("request to " + hub_.base_url() + "/v1/thing failed: "), std::string::npos)
          << reply.error();
      EXPECT_EQ(seen, (std::vector<std::size_t>{kept}));
    }
  }
}

TEST_F(HubKeptConnections, RequestsAtOnceOpenAtMostFourConnections) {
  hub_.delay("GET", "/v1/modes", std::chrono::milliseconds(100));
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 10; ++i) {
    callers.emplace_back([&] {
      auto reply = send(Method::get, "/v1/modes");
      if (reply.ok() && reply->status == 200) ++answered;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(hub_.requests("GET", "/v1/modes").size(), 10u);
  EXPECT_EQ(hub_.rest_connections(), 4u);
}

TEST_F(HubKeptConnections, ClientsThatKeepNoIdleConnectionOpenOneForEveryRequest) {
  commons::tls::HttpsOptions none;
  none.max_connections = 0;
  for (const auto& [name, options] :
       {std::pair{"no connections kept", none}, std::pair{"the hub client", commons::tls::hub_client_options()}}) {
    SCOPED_TRACE(name);
    hub_.clear_log();
    const std::size_t before = hub_.rest_connections();
    auto fresh = halvane::testing::dev_hub_client(options);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(Method::get, "/v1/modes", fresh).ok());
    const auto seen = connections_of("GET", "/v1/modes");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
    EXPECT_EQ(hub_.rest_connections(), before + 3);
  }
}

}  // namespace
