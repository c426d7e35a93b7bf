#pragma once
// The application as set-up leaves it (SetUpApp) beside the fake hub, which knows "alice" with the
// password "pw": sign_in() signs her in through the command table with a silent WebSocket and
// clears the hub's log, calls() and paths() list the REST requests the hub received since.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/setup.hpp"
#include "desktop/tests/app_fixture.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "testing/fake_hub.hpp"

namespace halvane::testing {

struct HubApp : SetUpApp {
  halvane::testing::FakeHub hub;

  // `adjust` as for SetUpApp; the session gets the studio's hub client.
  explicit HubApp(const std::function<void(hlvn::setup::SetupInputs&)>& adjust = {})
      : SetUpApp(halvane::testing::dev_hub_client(), adjust) {
    hub.add_user("alice", "pw");
  }

  void sign_in() {
    sign_in_logged();
    hub.clear_log();
  }
  // The same sign-in, its requests left in the hub's log.
  void sign_in_logged() {
    hub.ws_script({halvane::testing::WsSession{0, {halvane::testing::WsStep::silence()}}});
    ASSERT_EQ(h.invoke("hhub_signin", R"({"host":"127.0.0.1","port":)" + std::to_string(hub.port()) +
                                          R"(,"username":"alice","password":"pw"})"),
              kNull);
  }
  // "METHOD target body" of each REST request the hub received.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) {
      if (r.path() == "/v1/ws") continue;
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    }
    return out;
  }
  // "METHOD path" of each REST request the hub received.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& r : hub.requests()) {
      if (r.path() != "/v1/ws") out.push_back(r.method + " " + r.path());
    }
    return out;
  }
};

}  // namespace halvane::testing
