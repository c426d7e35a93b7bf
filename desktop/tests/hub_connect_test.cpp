// The hub connection commands through the command table, against the fake hub over mutual TLS:
// sign-in, cloud connect, connect to a known hub, reconnect, disconnect and the two queries, with
// what the hub received, what the session and the saved environments hold, and the connect
// routine's cached lists.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "commons/logger/testing.hpp"
#include "commons/modules/module.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/modules/state.hpp"
#include "desktop/session/session.hpp"
#include "desktop/setup.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/fake_hub.hpp"

namespace {

using namespace std::chrono_literals;
using commons::modules::ModuleId;
using halvane::testing::Answer;
using halvane::testing::FakeAppHandle;
using halvane::testing::FakeHub;
using halvane::testing::FakeHubOptions;
using halvane::testing::Harness;
using halvane::testing::Reply;
using halvane::testing::WsSession;
using halvane::testing::WsStep;
using hlvn::modules::interface::Error;
using hlvn::modules::interface::HubList;
using hlvn::modules::interface::HubLists;
using hlvn::settings::EnvInfo;
using hlvn::settings::Settings;
using Capture = commons::logger::testing::Capture;

using halvane::testing::error;
using halvane::testing::ok;

// Searched for verbatim in the captured log messages through secrets(), so it has to stay a string
// that ordinary log text would not contain.
constexpr const char* kPassword = "pw-Xq7-secret";
constexpr const char* kInvalidIpv4 = R"({"kind":"other","message":"invalid IPv4 address"})";
// Differs from the answer to a wrong password, which carries a title, a detail and instance 1.
// Some tests expect it where no request reached the hub, another where the hub refused a refresh.
constexpr const char* kOwn401 =
    R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":401,"detail":null,"instance":9}})";

std::string module_frame(const std::string& id, const std::string& label) {
  return R"({"t":"h","v":{"i":")" + id + R"(","n":")" + label +
         R"(","up":1,"ls":2,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})";
}

// A cached list that records what the connect routine and the disconnect do with it.
class RecordingList final : public HubList {
 public:
  // The log and the fail flag are shared with the fixture. Three lists writing to one log make the
  // order across lists visible, and a flag set later still reaches lists that are already
  // registered.
  RecordingList(std::string name, std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<bool> fail)
      : name_(std::move(name)), log_(std::move(log)), fail_(std::move(fail)) {}
  std::string_view name() const override { return name_; }
  // Completes without awaiting anything, and ignores the client and the token. The entry is logged
  // before the flag is checked, so a failing fill still counts as tried.
  boost::asio::awaitable<commons::Result<void, Error>> fill(std::shared_ptr<const commons::tls::HttpsClient>,
                                                            std::string base_url, commons::tls::TokenData) override {
    log_->push_back("fill " + name_ + " " + base_url);
    if (*fail_) co_return commons::err(Error::other("hub said no"));
    co_return commons::Result<void, Error>{};
  }
  void clear() override { log_->push_back("clear " + name_); }

 private:
  // name() returns a view into this string, so that view is valid only while the list lives.
  std::string name_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::shared_ptr<bool> fail_;
};

// One fake hub plays both the hub dialled directly and the cloud relay; tests that need another
// hub create it as a local. Members are initialised in declaration order and destroyed in reverse,
// so the harness and the session go before the hub they talk to.
struct HubConnect : halvane::testing::SettingsFixture {
  FakeHub hub;
  std::shared_ptr<std::vector<std::string>> list_log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> lists_fail = std::make_shared<bool>(false);
  // The same handle goes to the harness and to setup_app; the events it records are what
  // wait_for_device() and disconnected_events() count.
  std::shared_ptr<FakeAppHandle> app_handle = std::make_shared<FakeAppHandle>();
  // Has to stay below app_handle, which its initialiser reads.
  Harness h{hlvn::dispatch::commands::table(), app_handle};
  // Null until the constructor has run setup_app, which must come before the registry lookup.
  std::shared_ptr<hlvn::session::Session> session;

  HubConnect() {
    hub.add_user("alice", kPassword);
    // The recording lists stand in for the hub's cached lists: registered first, they are kept.
    h.registry().manage(std::make_shared<HubLists>(
        std::vector<std::shared_ptr<HubList>>{std::make_shared<RecordingList>("schedules", list_log, lists_fail),
                                              std::make_shared<RecordingList>("operation modes", list_log, lists_fail),
                                              std::make_shared<RecordingList>("timezones", list_log, lists_fail)}));
    auto config = std::make_shared<commons::RwLock<commons::config::Config>>(
        commons::config::Config::create(std::nullopt).value());
    // The fake hub is the cloud relay too.
    EXPECT_TRUE(
        hlvn::setup::setup_app(h.registry(), app_handle,
                               hlvn::setup::SetupInputs{Settings(commons::logger::LoggerConfig{}, store, std::nullopt),
                                                        store,
                                                        halvane::testing::dev_hub_client({}, 2s),
                                                        config,
                                                        {},
                                                        "127.0.0.1:" + std::to_string(hub.port())},
                               h.executor())
            .ok());
    session = h.registry().get<hlvn::session::Session>();
  }
  // The module repository is reached through a free function and is not a member here, so
  // destroying the fixture would not end its connection. The destructor body runs before the
  // members are destroyed, so the hub and the app handle still exist while the connection closes.
  ~HubConnect() override { hlvn::modules::state::close_hub_connection(hlvn::modules::state::module_repository()); }

  // Values are concatenated unescaped. The port is that of `to` even when `host` is a deliberately
  // bad address, so such a case differs from a working sign-in in the host alone.
  std::string signin_args(const FakeHub& to, std::string_view host = "127.0.0.1", std::string_view user = "alice",
                          std::string_view password = kPassword) {
    return R"({"host":")" + std::string(host) + R"(","port":)" + std::to_string(to.port()) + R"(,"username":")" +
           std::string(user) + R"(","password":")" + std::string(password) + R"("})";
  }
  // `to` must already know alice with kPassword; the constructor adds her to `hub`, while a
  // further hub needs its own add_user call.
  Answer signin(const FakeHub& to) { return h.invoke("hhub_signin", signin_args(to)); }

  // Parses the saved text anew on each call, so tokens replaced by a later command show up only in
  // a new call. The result is empty when nothing was saved; check the size before indexing.
  std::vector<EnvInfo> envs() {
    auto text = sqlite->get(hlvn::settings::kEnvsKey);
    if (!text) return {};
    return hlvn::settings::read_envs(*text).value();
  }
  // Every token the hub handed out or the studio holds, for the check that none is logged.
  std::vector<std::string> secrets() {
    std::vector<std::string> out{kPassword};
    for (const auto& e : envs()) {
      out.push_back(e.refresh_token);
      // Missing after a disconnect, which leaves the saved environment its refresh token only.
      if (e.access_token) out.push_back(*e.access_token);
    }
    return out;
  }
  std::size_t modules() {
    auto map = hlvn::modules::state::module_repository().modules().read();
    return map->modules.size();
  }
  // Counts from the start of the test, not from the call: after one module from a first hub,
  // waiting for the second hub's module takes a count of 2. Module frames arrive independently of
  // the command's answer, hence the polling, which gives up after 500 rounds of 10 ms, about 5 s.
  bool wait_for_device(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      std::size_t n = 0;
      for (const auto& e : app_handle->events()) n += e.first == "device";
      if (n >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Stays 0 when the user disconnects or signs in to another hub; a connection dropped by the hub
  // adds one.
  std::size_t disconnected_events() {
    std::size_t n = 0;
    for (const auto& e : app_handle->events()) n += e.first == "disconnected";
    return n;
  }
};

TEST_F(HubConnect, SignInConnectsStoresTheHubAndTheQueriesNameIt) {
  // Must exist before the sign-in, whose messages it has to record.
  Capture capture;
  // Status 0 accepts the upgrade, whereas other tests pass 403 or 503 to have it refused.
  hub.ws_script({WsSession{0, {WsStep::text(module_frame("hub-1", "Office hub")), WsStep::silence()}}});
  ASSERT_EQ(signin(hub), ok("null"));

  const auto auth = hub.requests("POST", "/v1/auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(auth[0].body, std::string(R"({"username":"alice","passwd":")") + kPassword + R"("})");
  // The sign-in itself must carry no bearer token; the upgrade below must carry the one it
  // returned.
  EXPECT_FALSE(auth[0].header("authorization"));
  const auto upgrades = hub.requests("GET", "/v1/ws");
  ASSERT_EQ(upgrades.size(), 1u);
  ASSERT_EQ(envs().size(), 1u);
  EXPECT_EQ(upgrades[0].header("authorization"), "Bearer " + envs()[0].access_token.value());

  // Stored under the token's hub id and user, at the address with its port (not 443).
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());
  // No alias was given at sign-in, so the address with its port serves as the alias too.
  EXPECT_EQ(h.invoke("settings_get_hhubs"),
            ok(R"([{"address":")" + address + R"(","alias":")" + address + R"(","user":"alice","id":"hub-1"}])"));
  // The label comes from the module frame, so asking for the connection's name before the frame
  // was handled could yield the hub id in its place.
  ASSERT_TRUE(wait_for_device(1));
  EXPECT_EQ(h.invoke("current_connection_info"), ok(R"x("Office hub (127.0.0.1)")x"));
  EXPECT_EQ(h.invoke("current_hhub_id"), ok(R"({"address":"","alias":"","user":"alice","id":"hub-1"})"));
  EXPECT_EQ(session->get_ws_url(), "wss://127.0.0.1:" + std::to_string(hub.port()) + "/v1/ws");

  // The lists belonged to no hub: dropped, then filled one after another from the hub's base.
  const std::string base = "https://127.0.0.1:" + std::to_string(hub.port());
  // Comparing the whole vector checks the order as well: the three clears come before the first
  // fill.
  EXPECT_EQ(*list_log, (std::vector<std::string>{"clear schedules", "clear operation modes", "clear timezones",
                                                 "fill schedules " + base, "fill operation modes " + base,
                                                 "fill timezones " + base}));
  EXPECT_TRUE(capture.contains("Successfully connected to hhub"));
  // Runs last, so the messages of the queries above are searched too, not just those of the
  // sign-in.
  for (const auto& r : capture.records()) {
    for (const auto& secret : secrets()) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  }
}

// The cases share one session and one store, so the checks after each case also catch anything an
// earlier one left behind.
TEST_F(HubConnect, SignInFailuresAnswerTheirErrorAndChangeNothing) {
  const std::string wrong_password =
      R"({"kind":"problem","message":{"type":"about:blank","title":"Unauthorized","status":401,)"
      R"("detail":"wrong user name or password","instance":1}})";
  FakeHub no_token_type;
  no_token_type.route("POST", "/v1/auth", Reply{200, R"({"refresh_token":"r","access_token":"a.b.c"})"}, true);
  // Its certificate does not match the name the client expects, so the handshake fails and no
  // request gets through, as the empty request list at the end confirms.
  FakeHub other_name(FakeHubOptions{.leaf = "wrong-name"});
  // Taken from a hub that is destroyed at the end of the inner scope, which leaves a port number
  // that nothing listens on.
  std::uint16_t closed_port = 0;
  {
    FakeHub gone;
    closed_port = gone.port();
  }
  // Accepts the TCP connection and never answers the TLS handshake.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free one. No accept is issued and `io` is never run: the system
  // completes the TCP connection from the listen queue, and the client then waits in the handshake
  // until it gives up.
  boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto silent_port = silent.local_endpoint().port();
  auto at = [](std::uint16_t port) {
    return R"({"host":"127.0.0.1","port":)" + std::to_string(port) + R"(,"username":"alice","password":"x"})";
  };

  struct Case {
    std::string name;
    std::string args;
    std::string answer;  // the exact error, or its start when `prefix`
    // Set for socket and TLS failures, whose message text is not pinned; only the error kind and
    // the start of the message are compared.
    bool prefix = false;
  };
  const Case cases[] = {
      {"three numbers", signin_args(hub, "1.2.3"), kInvalidIpv4},
      {"leading zero", signin_args(hub, "01.2.3.4"), kInvalidIpv4},
      {"five numbers", signin_args(hub, "1.2.3.4.5"), kInvalidIpv4},
      {"number over 255", signin_args(hub, "256.1.1.1"), kInvalidIpv4},
      {"host name", signin_args(hub, "hub.local"), kInvalidIpv4},
      {"IPv6", signin_args(hub, "::1"), kInvalidIpv4},
      {"wrong password", signin_args(hub, "127.0.0.1", "alice", "wrong"), wrong_password},
      {"unknown user", signin_args(hub, "127.0.0.1", "mallory", kPassword), wrong_password},
      {"no token_type", signin_args(no_token_type), R"({"kind":"other","message":"Error reading response data"})"},
      {"connection refused", at(closed_port), R"({"kind":"other","message":")", true},
      {"no TLS answer", at(silent_port), R"({"kind":"other","message":")", true},
      {"certificate for another name", signin_args(other_name), R"({"kind":"other","message":")", true},
  };
  for (const auto& c : cases) {
    const auto answer = h.invoke("hhub_signin", c.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Error) << c.name << ": " << answer;
    if (c.prefix) {
      EXPECT_TRUE(answer.json.starts_with(c.answer)) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer.json, c.answer) << c.name;
    }
    EXPECT_FALSE(session->get_hhub_id()) << c.name;
    EXPECT_FALSE(session->get_user()) << c.name;
    EXPECT_TRUE(envs().empty()) << c.name;
  }
  // Refused addresses sent nothing; the refused sign-ins were sent once each, never refreshed.
  EXPECT_EQ(hub.requests().size(), 2u);
  EXPECT_TRUE(hub.requests("GET", "/v1/auth/refresh").empty());
  EXPECT_TRUE(other_name.requests().empty());
  // A failed sign-in does not even clear the lists.
  EXPECT_TRUE(list_log->empty());
}

TEST_F(HubConnect, SignInToAnotherHubClosesTheFirstConnectionAndEmptiesItsCaches) {
  hub.ws_script({WsSession{0, {WsStep::text(module_frame("m1", "Hall")), WsStep::silence()}}});
  ASSERT_EQ(signin(hub), ok("null"));
  ASSERT_TRUE(wait_for_device(1));

  FakeHub second(FakeHubOptions{.hub_id = "hub-2"});
  second.add_user("alice", kPassword);
  // The pause keeps the second hub's module back long enough for the count of 0 below to be
  // observed; without it the module could already be there.
  second.ws_script({WsSession{0, {WsStep::pause(300ms), WsStep::text(module_frame("s1", "Cellar"))}}});
  // Drops the first sign-in's entries, so the six counted below, three clears and three fills,
  // belong to the second.
  list_log->clear();
  ASSERT_EQ(signin(second), ok("null"));
  EXPECT_EQ(modules(), 0u);  // the first hub's modules are gone before the second's arrive
  EXPECT_TRUE(hub.wait_for_ws_ended(1));
  ASSERT_TRUE(wait_for_device(2));
  EXPECT_EQ(modules(), 1u);
  EXPECT_EQ(h.invoke("current_hhub_id"), ok(R"({"address":"","alias":"","user":"alice","id":"hub-2"})"));
  ASSERT_EQ(list_log->size(), 6u);
  EXPECT_EQ((*list_log)[0], "clear schedules");
  EXPECT_EQ(disconnected_events(), 0u);
}

// The scripted sessions are used up one per upgrade: sign-in, connect to the known hub, reconnect.
// The reconnect straight after the disconnect opens none, otherwise the later steps would get the
// wrong session.
TEST_F(HubConnect, DisconnectForgetsTheHubAndOnlyASuccessfulConnectLetsReconnectTryAgain) {
  hub.ws_script({WsSession{0, {WsStep::text(module_frame("hub-1", "Office hub")), WsStep::silence()}},
                 WsSession{0, {WsStep::text(module_frame("m2", "Hall")), WsStep::drop()}},
                 WsSession{0, {WsStep::silence()}}});
  ASSERT_EQ(signin(hub), ok("null"));
  ASSERT_TRUE(wait_for_device(1));
  list_log->clear();

  EXPECT_EQ(h.invoke("hhub_disconnect"), ok("null"));
  EXPECT_TRUE(hub.wait_for_ws_ended(1));
  EXPECT_EQ(modules(), 0u);
  // Clears without fills: the disconnect empties the lists and fetches nothing.
  EXPECT_EQ(*list_log, (std::vector<std::string>{"clear schedules", "clear operation modes", "clear timezones"}));
  for (const char* query : {"current_connection_info", "current_hhub_id"}) {
    EXPECT_EQ(h.invoke(query), error(R"("not connected to HHUB")")) << query;
  }
  // The saved environment keeps its refresh token only.
  ASSERT_EQ(envs().size(), 1u);
  EXPECT_FALSE(envs()[0].access_token);
  // Baseline showing that neither the reconnect after a user's disconnect nor a second disconnect
  // sends a request.
  const std::size_t seen = hub.requests().size();
  EXPECT_EQ(h.invoke("hhub_reconnect"), ok("true"));
  EXPECT_EQ(h.invoke("hhub_disconnect"), ok("null"));
  EXPECT_EQ(hub.requests().size(), seen);
  EXPECT_EQ(disconnected_events(), 0u);

  // The known hub, dialled at its stored address and port with its stored refresh token.
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());
  const std::string known = R"({"hhub":{"address":")" + address + R"(","alias":"Office","user":"alice","id":"hub-1"}})";
  EXPECT_EQ(h.invoke("hhub_connect", known), ok("null"));
  // The disconnect dropped the stored access token, so this connect has to obtain a new one with
  // the refresh token.
  EXPECT_EQ(hub.requests("GET", "/v1/auth/refresh").size(), 1u);
  EXPECT_EQ(session->get_url(), "https://" + address);
  // Waits up to about 5 s for the scripted drop to be noticed, so that the reconnect below starts
  // from a lost connection.
  for (int i = 0; i < 500 && disconnected_events() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(disconnected_events(), 1u);

  // That connect cleared the closed-by-user flag: reconnect tries, with the tokens stored now.
  EXPECT_EQ(h.invoke("hhub_reconnect"), ok("false"));
  const auto upgrades = hub.requests("GET", "/v1/ws");
  ASSERT_EQ(upgrades.size(), 3u);
  EXPECT_EQ(upgrades[2].header("authorization"), "Bearer " + envs()[0].access_token.value());
}

TEST_F(HubConnect, ReconnectAnswersTrueWithoutAHubAndFailsWhenTheTokensWereRotated) {
  Capture capture;
  EXPECT_EQ(h.invoke("hhub_reconnect"), ok("true"));
  EXPECT_TRUE(capture.contains("hhub_id in session is required."));
  EXPECT_TRUE(hub.requests().empty());

  ASSERT_EQ(signin(hub), ok("null"));
  // The hub restarts: it forgets every token it gave out.
  hub.tokens().expire_access_tokens();
  // Rotating makes the studio's saved refresh token stale. With the access tokens expired as well,
  // the studio holds nothing the hub still accepts.
  ASSERT_TRUE(hub.tokens().rotate(envs()[0].refresh_token));
  // The refused refresh ends the session: the window stops reconnecting on it.
  EXPECT_EQ(h.invoke("hhub_reconnect"), error(kOwn401));
}

TEST_F(HubConnect, CloudConnectGoesThroughTheRelay) {
  const std::string relay = "127.0.0.1:" + std::to_string(hub.port());
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
  };
  const Case refused[] = {
      {"neither", "{}", R"({"kind":"other","message":"either token or hhub_id required"})"},
      {"not a token", R"({"token":"not a token"})", R"({"kind":"other","message":"invalid token"})"},
      {"known hub without tokens", R"({"hhub":{"address":"","alias":"","user":"bob","id":"hub-9"}})", kOwn401},
      // The hub wins; the token is not even read.
      {"both", R"({"hhub":{"address":"","alias":"","user":"bob","id":"hub-9"},"token":"x"})", kOwn401},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(h.invoke("hhub_cloud_connect", c.args), error(c.answer)) << c.name;
    // Still the session's initial URL: a refused request must not point the session at the relay.
    EXPECT_EQ(session->get_url(), "http://localhost") << c.name;
  }
  EXPECT_TRUE(hub.requests().empty());

  // An earlier sign-in's access token must not go out with a pasted token.
  ASSERT_EQ(signin(hub), ok("null"));
  // Nor its tokens for a known hub that has none stored: nothing is sent.
  const std::size_t signed_in = hub.requests().size();
  EXPECT_EQ(h.invoke("hhub_cloud_connect", R"({"hhub":{"address":"","alias":"","user":"bob","id":"hub-9"}})"),
            error(kOwn401));
  EXPECT_EQ(hub.requests().size(), signed_in);
  // Read before the cloud connect, which may change what is stored.
  const std::string earlier_access = envs()[0].access_token.value();
  const std::string pasted = hub.tokens().issue_cloud("carol");
  // The token is padded with two spaces and a newline; in the raw string \n stays an escape for
  // the JSON parser to turn into one. The refresh header checked below shows that the padding was
  // trimmed.
  EXPECT_EQ(h.invoke("hhub_cloud_connect", R"({"token":"  )" + pasted + R"(\n"})"), ok("null"));
  EXPECT_EQ(session->get_url(), "https://" + relay);
  EXPECT_EQ(session->get_ws_url(), "wss://" + relay + "/v1/ws");
  const auto refreshes = hub.requests("GET", "/v1/auth/refresh");
  // One refresh in total, for the pasted token: the sign-in needed none, and the refused connects
  // sent nothing.
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(refreshes[0].header("authorization"), "Bearer " + pasted);
  const auto upgrades = hub.requests("GET", "/v1/ws");
  ASSERT_EQ(upgrades.size(), 2u);
  EXPECT_NE(upgrades[1].header("authorization"), "Bearer " + earlier_access);
  EXPECT_EQ(h.invoke("current_hhub_id"), ok(R"({"address":"","alias":"","user":"carol","id":"hub-1"})"));
  // No module frame was scripted here, so the hub id stands where a label would.
  EXPECT_EQ(h.invoke("current_connection_info"), ok(R"x("hub-1 (127.0.0.1)")x"));

  // A relay that answers the upgrade with 503: the problem of that status.
  hub.ws_script({WsSession{503}});
  EXPECT_EQ(h.invoke("hhub_cloud_connect", R"({"token":")" + hub.tokens().issue_cloud("dave") + R"("})"),
            error(R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":503,)"
                  R"("detail":null,"instance":9}})"));
}

TEST_F(HubConnect, ConnectToAKnownHubWantsItsOwnStoredTokens) {
  Capture capture;
  ASSERT_EQ(signin(hub), ok("null"));
  const std::size_t seen = hub.requests().size();
  struct Case {
    const char* name;
    std::string hhub;
    std::string answer;
  };
  // The first three name hub-1, whose tokens are stored, so only the address can be the reason for
  // refusal; port 99999 lies above the maximum of 65535. The last has a valid address but no
  // tokens of its own.
  const Case cases[] = {
      {"host name", R"({"address":"hub.local","alias":"a","user":"alice","id":"hub-1"})", kInvalidIpv4},
      {"IPv6", R"({"address":"[::1]:443","alias":"a","user":"alice","id":"hub-1"})", kInvalidIpv4},
      {"bad port", R"({"address":"127.0.0.1:99999","alias":"a","user":"alice","id":"hub-1"})", kInvalidIpv4},
      // The session still holds hub-1's tokens; they are not sent to another hub.
      {"nothing stored", R"({"address":"127.0.0.1","alias":"a","user":"bob","id":"hub-2"})", kOwn401},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.invoke("hhub_connect", R"({"hhub":)" + c.hhub + "}"), error(c.answer)) << c.name;
    EXPECT_EQ(session->get_hhub_id(), ModuleId{"hub-1"}) << c.name;
  }
  EXPECT_TRUE(capture.contains("Unable to get session token"));
  // All four were refused before anything was sent.
  EXPECT_EQ(hub.requests().size(), seen);
}

TEST_F(HubConnect, TheConnectRoutineOnlyLogsFailedListsAndStopsAtAFailedConnection) {
  Capture capture;
  *lists_fail = true;
  // The sign-in succeeds although each fill fails. The three messages collected below also prove
  // that one failing list does not keep the next from being tried.
  ASSERT_EQ(signin(hub), ok("null"));
  std::vector<std::string> failures;
  for (const auto& r : capture.records()) {
    if (r.message.starts_with("Failed to populate")) failures.push_back(r.message);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{"Failed to populate schedules cache after connect: hub said no",
                                                "Failed to populate operation modes cache after connect: hub said no",
                                                "Failed to populate timezones cache after connect: hub said no"}));

  list_log->clear();
  // The password is accepted again and only the upgrade is refused, so the connect routine has to
  // stop before it reaches the lists.
  hub.ws_script({WsSession{403}});
  // A refused upgrade is the problem of its status.
  EXPECT_EQ(signin(hub), error(R"({"kind":"problem","message":{"type":"about:blank","title":null,"status":403,)"
                               R"("detail":null,"instance":9}})"));
  EXPECT_TRUE(list_log->empty());  // same hub, nothing dropped; no list fetched
  // The refused upgrade leaves the session's hub in place.
  EXPECT_EQ(session->get_hhub_id(), ModuleId{"hub-1"});
}

}  // namespace
