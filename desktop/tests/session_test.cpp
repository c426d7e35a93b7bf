/*
 * Runs a Session over the fixture's settings store and follows tokens through it. A sign-in or a
 * stored environment fills the session; token_data() then hands out the tokens with a sender, and
 * updates sent there reach a background task that writes them to the store and, for the session's
 * own hub and user, into the session. That task exists only after listen(), so tests that send
 * updates call it first. Since the task runs on other threads, tests wait on captured log lines or
 * poll the session before they check results.
 */
#include "desktop/session/session.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commons/json/json.hpp"
#include "commons/logger/testing.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/settings/settings.hpp"
#include "desktop/tests/settings_fixture.hpp"

namespace {

using commons::modules::ModuleId;
using commons::tls::TokenUpdate;
using hlvn::session::Session;
using hlvn::settings::EnvInfo;
using hlvn::settings::EnvInfoId;
using hlvn::settings::Settings;

// Store and data directory come from the base class, so they exist before the session is built on
// them and outlive it.
struct SessionTest : halvane::testing::SettingsFixture {
  std::shared_ptr<commons::runtime::Runtime> runtime = start_runtime();
  Session session{store, nullptr, data_dir};

  // Static, as it runs while the fixture's members are still being initialised. It reports with
  // EXPECT because ASSERT needs a function that returns void.
  static std::shared_ptr<commons::runtime::Runtime> start_runtime() {
    auto rt = commons::runtime::Runtime::start(commons::runtime::Options{2, 2});
    EXPECT_TRUE(rt.ok());
    return rt.ok() ? rt.value() : nullptr;
  }
  // The destructor body runs before any member is destroyed, so the runtime is shut down while the
  // session and the log capture that its task uses still exist.
  ~SessionTest() override { runtime->shutdown(); }

  // Kept out of the constructor so that a test can look at the session before it has a sender.
  void listen() { session.start_token_listener(runtime->executor()); }

  // Hands the update to the persistence task, followed by a marker without a hub id; once the
  // task has logged dropping the marker, the update before it is fully applied.
  void deliver(TokenUpdate update) {
    // Needs listen() and a refresh token beforehand, or there is no token data to send through. A
    // failed ASSERT here leaves only this helper, not the calling test.
    auto data = session.token_data();
    ASSERT_TRUE(data);
    // Removes the line of an earlier marker, which would otherwise end the wait below before this
    // update is applied.
    capture.clear();
    ASSERT_TRUE(data->token_sender.blocking_send(std::move(update)));
    ASSERT_TRUE(data->token_sender.blocking_send(TokenUpdate{std::nullopt, std::nullopt, "", ""}));
    wait_for_log("no hhub_id in session");
    capture.clear();
  }
  void wait_for_log(std::string_view text) {
    // Polls every 2 ms for at most 2500 rounds, about 5 seconds, and stops as soon as the text
    // appears.
    for (int i = 0; i < 2500 && !capture.contains(text); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(capture.contains(text)) << text;
  }

  commons::logger::testing::Capture capture;
};

TEST_F(SessionTest, NewSessionIsEmpty) {
  EXPECT_EQ(session.get_url(), "http://localhost");
  EXPECT_EQ(session.get_ws_url(), "http://localhost");
  EXPECT_FALSE(session.token_data());
  EXPECT_FALSE(session.is_intentionally_closed());
  EXPECT_FALSE(session.get_hhub_id());
  EXPECT_FALSE(session.get_user());
  EXPECT_EQ(session.perms(), 0u);
  EXPECT_EQ(session.data_dir(), data_dir);
}

TEST_F(SessionTest, TokenDataNeedsARefreshTokenAndTheSender) {
  // Token data needs both parts: here the refresh token is set but the sender is absent, and at
  // the end the sender is there but the token is gone.
  session.set_refresh_token("r1");
  EXPECT_FALSE(session.token_data());  // no sender before the listener starts
  listen();
  auto data = session.token_data();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->refresh_token, "r1");
  EXPECT_EQ(data->access_token, std::nullopt);
  session.set_refresh_token(std::nullopt);
  EXPECT_FALSE(session.token_data());
}

TEST_F(SessionTest, RefreshedTokensAreStoredAndBecomeCurrentForTheirOwnHubAndUser) {
  listen();
  // The sign-in does not set the session's user, so it is set first; without it the update for
  // alice would not match the session.
  session.set_user("alice");
  session.update_after_sign_in("https://10.0.0.2:443", "r0", ModuleId("hub-1"), "alice", "a0", "10.0.0.2");
  ASSERT_EQ(session.token_data()->hhub_id, ModuleId("hub-1"));
  ASSERT_EQ(session.token_data()->user, "alice");

  deliver(TokenUpdate{ModuleId("hub-1"), "alice", "a1", "r1"});
  auto data = session.token_data();
  EXPECT_EQ(data->access_token, "a1");
  EXPECT_EQ(data->refresh_token, "r1");
  auto env = Settings::get_auth_info(*store, ModuleId("hub-1"), "alice");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->access_token, "a1");
  EXPECT_EQ(env->refresh_token, "r1");
  // The update carries no address, so finding the one from the sign-in shows that the stored entry
  // was changed in place rather than replaced.
  EXPECT_EQ(env->address, "10.0.0.2");

  // Issued for another hub: stored under that pair, the session keeps its own tokens.
  deliver(TokenUpdate{ModuleId("hub-2"), "alice", "a2", "r2"});
  EXPECT_EQ(session.token_data()->access_token, "a1");
  EXPECT_EQ(Settings::get_auth_info(*store, ModuleId("hub-2"), "alice")->refresh_token, "r2");
  EXPECT_EQ(Settings::get_auth_info(*store, ModuleId("hub-1"), "alice")->refresh_token, "r1");
}

TEST_F(SessionTest, TokenUpdateWithoutHubOrUserChangesNothing) {
  listen();
  session.set_refresh_token("r0");
  const auto before = stored("settings.envs");
  auto data = session.token_data();
  // Sent directly, as deliver() would clear the log lines checked below. Each update lacks one
  // half of the hub and user pair that a stored entry is keyed by.
  ASSERT_TRUE(data->token_sender.blocking_send(TokenUpdate{std::nullopt, "alice", "a1", "r1"}));
  ASSERT_TRUE(data->token_sender.blocking_send(TokenUpdate{ModuleId("hub-1"), std::nullopt, "a1", "r1"}));
  // Updates are handled in the order sent, so once the second one is logged as dropped, the first
  // has been dealt with as well.
  wait_for_log("no user in session");
  EXPECT_TRUE(capture.contains("no hhub_id in session"));
  EXPECT_TRUE(capture.contains("no user in session"));
  EXPECT_EQ(stored("settings.envs"), before);
  EXPECT_EQ(session.token_data()->refresh_token, "r0");
  EXPECT_EQ(session.token_data()->access_token, std::nullopt);
}

TEST_F(SessionTest, LoadAuthInfoRestoresAStoredEnvironment) {
  listen();
  ASSERT_TRUE(Settings::persist_auth_session(
                  *store, EnvInfo{EnvInfoId{ModuleId("hub-1"), "alice"}, "A", "10.0.0.2", std::nullopt, "stored-r"})
                  .ok());
  session.set_refresh_token("old-r");
  session.update_after_sign_in("https://x", "old-r", ModuleId("hub-9"), "zed", "old-a", "1.2.3.4");

  // Nothing stored for this pair: nothing changes, the session's own token data comes back.
  auto none = session.load_auth_info("hub-1", "bob");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->refresh_token, "old-r");
  EXPECT_EQ(session.get_hhub_id(), ModuleId("hub-9"));

  // Stored without an access token: the session keeps the one it held.
  auto data = session.load_auth_info("hub-1", "alice");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->refresh_token, "stored-r");
  EXPECT_EQ(data->access_token, "old-a");
  EXPECT_EQ(session.get_hhub_id(), ModuleId("hub-1"));
  // No set_user() ran in this test, so the user can only come from the loaded pair.
  EXPECT_EQ(session.get_user(), "alice");
}

TEST_F(SessionTest, DisconnectClearsTheSessionUntilTheNextSignIn) {
  listen();
  session.set_user("alice");
  session.update_after_sign_in("https://10.0.0.2:443", "r0", ModuleId("hub-1"), "alice", "a0", "10.0.0.2");
  EXPECT_EQ(session.get_url(), "https://10.0.0.2:443");

  session.clear_access_token(true);
  EXPECT_TRUE(session.is_intentionally_closed());
  EXPECT_FALSE(session.token_data());
  EXPECT_FALSE(session.get_hhub_id());
  EXPECT_FALSE(session.get_user());
  // The address survives the disconnect, unlike the tokens, hub and user.
  EXPECT_EQ(session.get_url(), "https://10.0.0.2:443");
  // Only the access token is wiped from the stored entry. The refresh token stays, and that is
  // what lets load_auth_info() succeed below.
  EXPECT_EQ(
      stored("settings.envs"),
      R"([{"id":{"hhub_id":"hub-1","username":"alice"},"alias":"10.0.0.2","address":"10.0.0.2","access_token":null,"refresh_token":"r0"}])");

  // Connecting again from the stored environment leaves the flag set.
  ASSERT_TRUE(session.load_auth_info("hub-1", "alice"));
  EXPECT_TRUE(session.is_intentionally_closed());

  // The user set here and the one passed to the sign-in differ on purpose, so the last check can
  // tell which of them the session reports.
  session.set_user("bob");
  session.update_after_sign_in("https://10.0.0.3:443", "r1", ModuleId("hub-1"), "alice", "a1", "10.0.0.3");
  EXPECT_FALSE(session.is_intentionally_closed());
  EXPECT_EQ(session.get_user(), "bob");  // the sign-in leaves the user to its caller
}

TEST_F(SessionTest, ClearingWithAFailingStoreStillClearsTheSession) {
  listen();
  session.set_user("alice");
  session.update_after_sign_in("https://h", "r0", ModuleId("hub-1"), "alice", "a0", "10.0.0.2");
  store->fail_writes = true;
  // The write of the cleared entry fails and is logged, yet the tokens in memory must go all the
  // same. The argument false leaves the intentional-close flag unset.
  session.clear_access_token(false);
  store->fail_writes = false;
  EXPECT_TRUE(capture.contains("failed to clear access token: disk I/O error"));
  EXPECT_FALSE(session.token_data());
  EXPECT_FALSE(session.is_intentionally_closed());
}

TEST_F(SessionTest, NoTokenValueReachesTheLogOrADebugForm) {
  listen();
  session.set_user("alice");
  // Every token value in this test contains SECRET, so one search covers them all.
  session.update_after_sign_in("https://h", "SECRET-REFRESH-0", ModuleId("hub-1"), "alice", "SECRET-ACCESS-0",
                               "10.0.0.2");
  ASSERT_TRUE(
      Settings::update_auth_tokens(*store, ModuleId("hub-2"), "bob", "SECRET-REFRESH-1", "SECRET-ACCESS-1").ok());
  (void)Settings::get_auth_info(*store, ModuleId("hub-1"), "alice");
  (void)session.load_auth_info("hub-2", "bob");
  auto data = session.token_data();
  ASSERT_TRUE(
      data->token_sender.blocking_send(TokenUpdate{ModuleId("hub-2"), "bob", "SECRET-ACCESS-2", "SECRET-REFRESH-2"}));
  // Polls the session for up to about 2 seconds. deliver() is no use here, because it clears the
  // records that are searched at the end.
  for (int i = 0; i < 1000 && session.token_data()->access_token != "SECRET-ACCESS-2"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(session.token_data()->access_token, "SECRET-ACCESS-2");
  session.clear_access_token(true);
  session.update_after_sign_in("https://h", "SECRET-REFRESH-3", ModuleId("hub-1"), "alice", "SECRET-ACCESS-3", "x");

  const auto debug = session.debug_string();
  EXPECT_EQ(debug.find("SECRET"), std::string::npos) << debug;
  // rfind() with position 0 matches only at the start, so this is a prefix check.
  EXPECT_EQ(debug.rfind("Session { hhub_id: Some(ModuleId(\"hub-1\")), url: \"https://h\"", 0), 0u) << debug;
  const auto envs = settings.get_envs();
  ASSERT_TRUE(envs);
  for (const auto& env : *envs) {
    const auto text = commons::json::debug_text(env);
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
  // Without any record the loop below would pass having checked nothing.
  EXPECT_FALSE(capture.records().empty());
  for (const auto& r : capture.records()) EXPECT_EQ(r.message.find("SECRET"), std::string::npos) << r.message;
}

}  // namespace
