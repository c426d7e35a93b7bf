// The hub's REST connections as a user's session uses them: a sign-in and a deployment through the
// command table, against hubs that keep connections or end each after its reply (saying so or not).
// The hub client reuses no connection that has gone idle. Judged by what the hub received and on
// which connections.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "desktop/tests/hub_app_fixture.hpp"
#include "testing/fake_hub.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using halvane::testing::Answer;
using halvane::testing::Keeping;
using halvane::testing::make_descriptor;
using halvane::testing::make_variable;
using halvane::testing::VarType;

struct HubConnections : halvane::testing::HubApp {
  HubConnections() {
    auto sensor = make_descriptor("sensor", {VarType::Number}, {});
    sensor.config = {make_variable("limit", VarType::Number, "5")};
    EXPECT_TRUE(descriptors()->write()->add(sensor, "output::set(1, 1)\n").ok());
    EXPECT_TRUE(descriptors()->write()->add(make_descriptor("switch", {}, {VarType::Number}), "x = 2\n").ok());
  }

  // Places two linked blocks (once) and deploys them in the four steps.
  void deploy() {
    if (!placed_) place();
    hub.logic().set_next_tx_id(5);
    ASSERT_EQ(h.invoke("logic_deploy_start"), Answer::ok("5"));
    for (const char* step : {"logic_deploy_config", "logic_deploy_programs", "logic_deploy_end"}) {
      ASSERT_EQ(h.invoke(step, R"({"txId":5})"), Answer::ok("null")) << step;
    }
    EXPECT_EQ(hub.logic().active_config()["blocks"].size(), 2u);
  }
  void sign_in_and_deploy() {
    sign_in_logged();
    deploy();
  }
  void place() {
    placed_ = true;
    open_hub_logic("hub-1");
    for (const auto& [id, type] : {std::pair{"s1", "sensor"}, std::pair{"w1", "switch"}}) {
      ASSERT_EQ(edit("CreateBlock",
                     std::string(R"({"id":")") + id + R"(","descriptor_id":{"provider":"acme","name":")" + type +
                         R"(","version":1},"group":"process","name":")" + id + R"(","config":{"limit":"7"}})"),
                Answer::ok("null"));
    }
    ASSERT_EQ(edit("CreateLink", R"({"src":{"blockId":"s1","channelId":1},"dst":{"blockId":"w1","channelId":1}})"),
              Answer::ok("null"));
  }
  bool placed_ = false;
};

TEST_F(HubConnections, ASequentialSignInAndDeploymentOpenANewConnectionForEveryRequest) {
  sign_in_and_deploy();
  const auto sent = paths();
  EXPECT_GE(sent.size(), 8u);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /v1/auth"), 1);
  EXPECT_EQ(hub.rest_connections(), sent.size()) << ::testing::PrintToString(sent);
  for (const auto& r : hub.requests()) {
    if (r.path() != "/v1/auth") {
      EXPECT_TRUE(r.header("authorization").has_value()) << r.target;
    }
  }
}

// Nothing was sent twice: one sign-in and each deployment step once.
void expect_each_step_once(const std::vector<std::string>& sent) {
  for (const char* once : {"POST /v1/auth", "POST /v1/config/deploy/start", "POST /v1/config/deploy/blocks",
                           "POST /v1/config/deploy/end"}) {
    EXPECT_EQ(std::count(sent.begin(), sent.end(), once), 1) << once;
  }
}

TEST_F(HubConnections, HubsThatEndEveryConnectionAfterItsReplyGetEveryRequestOnceOnItsOwn) {
  for (const bool announce : {true, false}) {
    SCOPED_TRACE(announce ? "Connection: close on every reply" : "closes after every reply without saying so");
    h.invoke("hhub_disconnect");
    hub.keeping(Keeping{true, announce, std::nullopt});
    hub.clear_log();
    sign_in_and_deploy();
    const auto sent = paths();
    expect_each_step_once(sent);
    EXPECT_EQ(hub.rest_connections(), sent.size());
  }
}

TEST_F(HubConnections, AHubThatClosesIdleConnectionsGetsEveryRequestOnceOnItsOwn) {
  hub.keeping(Keeping{false, true, std::chrono::milliseconds(300)});
  sign_in_logged();
  const std::size_t before = hub.rest_connections();
  ASSERT_TRUE(hub.wait_for_connections_ended(before));
  deploy();
  const auto sent = paths();
  expect_each_step_once(sent);
  EXPECT_EQ(hub.rest_connections(), sent.size());
}

}  // namespace
