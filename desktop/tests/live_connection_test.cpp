// The live hub connection against the fake hub over mutual TLS: the upgrade with its refresh
// rules, the message loop filling the module repository, and the ways a connection ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "commons/logger/testing.hpp"
#include "commons/modules/module.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/modules/service.hpp"
#include "desktop/modules/state.hpp"
#include "testing/fake_hub.hpp"
#include "testing/fake_hub_events.hpp"

namespace {

using namespace std::chrono_literals;
using commons::modules::ModuleId;
using commons::tls::TokenData;
using commons::tls::TokenUpdate;
using halvane::testing::FakeHub;
using halvane::testing::FakeHubOptions;
using halvane::testing::Reply;
using halvane::testing::WsSession;
using halvane::testing::WsStep;
using hlvn::events::descriptor::EventsMessage;
using hlvn::modules::service::ConnectOutcome;
using hlvn::modules::service::LiveInputs;
using hlvn::modules::service::LiveOptions;
using hlvn::modules::state::ModuleRepository;
using Capture = commons::logger::testing::Capture;

// Register 8 comes without a "v", so it has no value and is missing from the emitted registers.
// The "fw" number is 2^56 + 2^48, which sets the two highest bytes to 1 and is shown as "1.1.0".
constexpr const char* kModuleM1 =
    R"({"t":"h","v":{"i":"m1","n":"Hall","up":5,"ls":6,"t":2,"fw":72339069014638592,"fwt":7,"hw":1,"pd":8,)"
    R"("r":[{"i":7,"v":-5},{"i":8}],"c":[{"k":1,"v":10}]}})";
// There is no "n" key here, so the module is stored with a null label instead of being refused.
constexpr const char* kModuleM2 =
    R"({"t":"h","v":{"i":"m2","up":1,"ls":2,"t":3,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})";
// The "c" inside "k" is 7 and the outer "c" is 3. The tests read one or the other to see that the
// two are not mixed up.
constexpr const char* kEvent =
    R"({"t":"e","v":{"t":60,"k":{"s":1,"g":2,"c":7},"c":3,"m":"m1","d":[{"n":4,"v":"-42"}]}})";

// The window, replaced by a list.
class Window {
 public:
  // The returned callback holds a plain pointer to this window and may run on a runtime thread, so
  // the window has to outlive the connection that calls it.
  hlvn::modules::service::Emit emit() {
    return [this](std::string event, std::string payload) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::move(event), std::move(payload));
      changed_.notify_all();
    };
  }
  // Waits for at least `count` events in total, counting those that arrived before the call. It
  // returns false on timeout and says nothing about extra events, so tests that need an exact
  // number check it separately.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
  }
  // Hands out a copy, so assertions can run over it while the connection goes on adding events.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Counts over the copy from events() without locking here: the mutex is not recursive, and
  // holding it around that call would deadlock.
  std::size_t count(const std::string& name) {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.first == name;
    return n;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Holds one runtime, repository and window for the whole test. Connections started one after
// another through connect() share them, which the tests about switching hubs and about failed
// attempts depend on.
class LiveConnection : public ::testing::Test {
 protected:
  // The runtime starts first, before any channel is made or connection started. The token channel
  // holds two updates, so a test that causes several renewals has to read them out between
  // attempts.
  void SetUp() override {
    runtime_ = commons::runtime::Runtime::start(commons::runtime::Options{2, 2}).value();
    auto [events_tx, events_rx] = hlvn::events::descriptor::events_channel();
    events_tx_ = std::move(events_tx);
    events_rx_ = std::move(events_rx);
    auto [tx, rx] = commons::runtime::channel<TokenUpdate>(2);
    token_tx_ = std::move(tx);
    token_rx_ = std::move(rx);
  }
  // The connection is told to end before the runtime shuts down, and both happen before the
  // members are destroyed, because the emit callback still points into window_.
  void TearDown() override {
    hlvn::modules::state::close_hub_connection(repository_);
    runtime_->shutdown();
  }

  // Issues a fresh token pair and remembers both strings in tokens_, so a test can search the log
  // for them. Without `with_access` the data carries the refresh token alone, which forces a
  // renewal before the first upgrade.
  TokenData token_data(FakeHub& hub, bool with_access = true) {
    auto pair = hub.tokens().issue("alice");
    tokens_.push_back(pair.access_token);
    tokens_.push_back(pair.refresh_token);
    return TokenData{pair.refresh_token,
                     with_access ? std::optional(pair.access_token) : std::nullopt,
                     token_tx_,
                     ModuleId{hub.tokens().hub_id()},
                     std::string("alice"),
                     nullptr};
  }

  // Starts a connection and waits for the outcome of its first attempt.
  ConnectOutcome connect(FakeHub& hub, TokenData data, LiveOptions options = {.silence_limit = 200ms}) {
    // The sending half moves into the inputs, so the connection owns it. If it goes away without
    // sending an outcome, blocking_recv() gives an empty optional, and that becomes the "no
    // outcome" error below instead of a dereference of nothing.
    auto [tx, rx] = commons::runtime::oneshot<ConnectOutcome>();
    LiveInputs in{
        hub.ws_url(), hub.base_url() + "/v1/auth/refresh", events_tx_, window_.emit(), client_, std::move(data),
        std::move(tx)};
    EXPECT_TRUE(hlvn::modules::service::start(repository_, std::move(in), options).ok());
    auto outcome = rx.blocking_recv();
    if (!outcome) return commons::err(hlvn::modules::service::Error::other("no outcome"));
    return std::move(*outcome);
  }

  // The read guard lives just as long as this call, so the writer in the message loop is not kept
  // out while a test looks at the result.
  std::vector<hlvn::modules::state::Module> modules() {
    auto map = repository_.modules().read();
    return ModuleRepository::collect_modules(*map);
  }

  std::shared_ptr<commons::runtime::Runtime> runtime_;
  // The events channel as the incident feed would read it.
  hlvn::events::descriptor::EventsSender events_tx_;
  hlvn::events::descriptor::EventsReceiver events_rx_;
  std::shared_ptr<const commons::tls::HttpsClient> client_ = halvane::testing::dev_hub_client();
  // Declared before window_, and used by every connection that goes through connect(). A test that
  // needs a fresh one for each case makes its own.
  ModuleRepository repository_;
  Window window_;
  commons::runtime::Sender<TokenUpdate> token_tx_;
  commons::runtime::Receiver<TokenUpdate> token_rx_;
  // The tokens handed out by token_data(), both access and refresh, kept to prove that none of
  // them appears in a log line.
  std::vector<std::string> tokens_;
};

TEST_F(LiveConnection, AScriptedSessionFillsTheRepositoryAndEmitsEachChangeInOrder) {
  // Capturing starts before the connection does, so the checks at the end see the log of the whole
  // session.
  Capture capture;
  FakeHub hub;
  // Status 0 accepts the upgrade and plays the steps. Of the sixteen steps five change a module:
  // the records of m1 and m2, then the register, configuration and name updates of m1. That gives
  // the five window events awaited below.
  hub.ws_script({WsSession{
      0,
      {
          WsStep::text(kModuleM1),
          WsStep::text(kModuleM2),
          WsStep::text(kEvent),
          // Frames that do not read: logged, the loop goes on.
          WsStep::text(""),
          WsStep::text("not json"),
          WsStep::text(R"({"t":"zz","v":{}})"),
          WsStep::text(R"({"t":"h","v":{"i":"m3"}})"),
          WsStep::text(R"({"t":"r","v":{"i":"m1","up":1,"ls":2,"t":3,"r":[{"i":4294967296}]}})"),
          WsStep::text(R"({"t":"h","v":{"i":"m9","up":1,"ls":2,"t":7,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})"),
          // Updates of modules never announced: nothing changes, no event.
          WsStep::text(R"({"t":"r","v":{"i":"zz","up":1,"ls":2,"t":3,"r":[]}})"),
          WsStep::text(R"({"t":"a","v":{"m":"zz","i":1,"n":"x"}})"),
          WsStep::binary("\x01\x02"),
          WsStep::ping(),
          // Register 500 is new; register 8 is set and removed in one message.
          WsStep::text(
              R"({"t":"r","v":{"i":"m1","up":9,"ls":10,"t":2,"r":[{"i":7,"v":1},{"i":8,"v":3},{"i":500,"v":2},{"i":8}]}})"),
          WsStep::text(R"({"t":"c","v":{"i":"m1","up":11,"ls":12,"t":2,"c":[{"k":2,"v":-1},{"k":1}]}})"),
          WsStep::text(R"({"t":"a","v":{"m":"m1","i":7,"n":"Lamp"}})"),
      }}});
  auto data = token_data(hub);
  // Copied out now because `data` is moved into connect() on the next line, and the token is
  // needed later for the header check.
  const std::string access = *data.access_token;
  // The long silence limit keeps the connection up after the last step, so that no "connection
  // broken" line can get into the log being checked.
  auto outcome = connect(hub, std::move(data), LiveOptions{.silence_limit = 5s});
  ASSERT_TRUE(outcome.ok()) << outcome.error().display();
  ASSERT_TRUE(window_.wait_for(5));

  // The end state of m1 after its three updates. Register 7 went from -5 to 1, 500 was added, and
  // 8 was set to 3 and removed again by the entry without "v". Configuration 1 was removed the
  // same way and 2 added. Uptime 11 and last_seen 12 come from the configuration update, as the
  // name update after it carries no times.
  const std::string final_m1 =
      R"({"id":"m1","label":"Hall","uptime":11,"last_seen":12,"ntype":2,"firmware_val":72339069014638592,)"
      R"("firmware_str":"1.1.0","firmware_hash":"0","firmware_load_time":7,"hardware_val":1,"hardware_str":"0.0.0",)"
      R"("production_date":8,"registers":{"7":"1","500":"2"},"register_aliases":{"7":"Lamp"},"configs":{"2":"-1"}})";
  const auto emitted = window_.events();
  ASSERT_EQ(emitted.size(), 5u);
  // The first 25 characters are exactly the id and label fields, so the comparison does not depend
  // on the fields that follow.
  EXPECT_EQ(emitted[0].second.substr(0, 25), R"({"id":"m1","label":"Hall")");
  EXPECT_TRUE(emitted[0].second.ends_with(R"("registers":{"7":"-5"},"register_aliases":{},"configs":{"1":"10"}})"))
      << emitted[0].second;
  EXPECT_EQ(emitted[1].second.substr(0, 23), R"({"id":"m2","label":null)");
  // Uptime 9 marks the register update and 11 the configuration update, which shows that the
  // events left in the order of the frames.
  EXPECT_NE(emitted[2].second.find(R"("uptime":9,)"), std::string::npos);
  EXPECT_NE(emitted[3].second.find(R"("uptime":11,)"), std::string::npos);
  EXPECT_EQ(emitted[4], (std::pair<std::string, std::string>("device", final_m1)));
  for (const auto& e : emitted) EXPECT_EQ(e.first, "device");

  const auto stored = modules();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(commons::modules::model::to_json(stored[0]), final_m1);
  EXPECT_EQ(stored[1].id, ModuleId{"m2"});

  // The event goes out over its own channel and not through the window, so the wait for five
  // window events does not cover it. It is polled for at most 200 times 10 ms, about two seconds.
  std::optional<EventsMessage> sent = events_rx_.try_recv();
  for (int i = 0; i < 200 && !sent; ++i) {
    std::this_thread::sleep_for(10ms);
    sent = events_rx_.try_recv();
  }
  // The variant is checked before std::get, which would throw on another alternative.
  ASSERT_TRUE(sent && std::holds_alternative<commons::modules::events::Event>(sent->message));
  EXPECT_EQ(std::get<commons::modules::events::Event>(sent->message).k.c, 7u);
  EXPECT_FALSE(events_rx_.try_recv());

  // What the hub saw: one upgrade with the bearer token and the studio's client certificate.
  const auto upgrades = hub.requests("GET", "/v1/ws");
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].header("authorization"), "Bearer " + access);
  EXPECT_EQ(upgrades[0].client_subject, "/O=Halvane Development/CN=Halvane Studio development client");
  EXPECT_TRUE(hub.ws_received().empty());  // the studio sends nothing of its own

  EXPECT_TRUE(capture.contains("Module does not exist in the repository: zz"));
  EXPECT_TRUE(capture.contains("incorrect module type: 7"));
  EXPECT_TRUE(capture.contains("Registry name changed to: Lamp"));
  // The rename is logged for module zz too, although that module is unknown and no window event
  // follows.
  EXPECT_TRUE(capture.contains("Registry name changed to: x"));
  EXPECT_TRUE(capture.contains("other msg "));
  EXPECT_FALSE(capture.contains("connection broken"));
  // Counts all error records of the service, so one error more than the five expected fails the
  // test just as one less does.
  std::size_t unreadable = 0;
  for (const auto& r : capture.records()) {
    if (r.level == commons::logger::Level::Error && r.target == "hlvn::modules::service") ++unreadable;
    for (const auto& secret : tokens_) EXPECT_EQ(r.message.find(secret), std::string::npos) << r.message;
  }
  // Empty, not JSON, missing keys, index past u32, node type 7; the unknown kind is only a warning.
  EXPECT_EQ(unreadable, 5u);
}

TEST_F(LiveConnection, TheFirstAttemptRenewsTokensOnlyWhenItMust) {
  // One first attempt: the hub's script, whether an access token is at hand, and the exact number
  // of refresh and upgrade requests it may cost.
  struct Case {
    const char* name;
    std::vector<WsSession> script;
    bool with_access;
    std::size_t refreshes;
    std::size_t upgrades;
    unsigned problem;  // 0: connected
  };
  // The "401 twice" script holds a single refusal, yet two upgrades are expected to get 401: the
  // hub repeats its last session when the script runs out. One renewal is the limit, so the second
  // 401 becomes the outcome. A 403 is final at once and costs no refresh.
  const Case cases[] = {
      {"access token accepted", {WsSession{}}, true, 0, 1, 0},
      {"no access token", {WsSession{}}, false, 1, 1, 0},
      {"401 once", {WsSession{401}, WsSession{}}, true, 1, 2, 0},
      {"401 twice", {WsSession{401}}, true, 1, 2, 401},
      {"403", {WsSession{403}}, true, 0, 1, 403},
  };
  for (const auto& c : cases) {
    Capture capture;
    FakeHub hub;
    hub.ws_script(c.script);
    auto outcome = connect(hub, token_data(hub, c.with_access));
    EXPECT_EQ(hub.requests("GET", "/v1/auth/refresh").size(), c.refreshes) << c.name;
    EXPECT_EQ(hub.requests("GET", "/v1/ws").size(), c.upgrades) << c.name;
    // The error text is streamed on failure alone, since gtest does not evaluate the message of a
    // passing check. Calling error() on a good outcome is therefore avoided.
    if (c.problem == 0) {
      EXPECT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().display();
    } else {
      // These two are ASSERTs because the next check dereferences problem_details(), which needs a
      // failed outcome that carries a problem.
      ASSERT_FALSE(outcome.ok()) << c.name;
      ASSERT_TRUE(outcome.error().is_problem()) << c.name << ": " << outcome.error().display();
      EXPECT_EQ(outcome.error().problem_details()->status, c.problem) << c.name;
    }
    // Comparing the two booleans checks both sides: the line must be there for the 403 case and
    // absent from the others.
    EXPECT_EQ(capture.contains("Error on WSS connection attempt - status: 403 Forbidden"), c.problem == 403) << c.name;
    // A renewed token has to show up in two places, the update sent to the token channel and the
    // bearer header of the last upgrade. Reading the update also empties the two-place channel for
    // the next of the three cases that renew.
    if (c.refreshes == 1) {
      auto update = token_rx_.try_recv();
      ASSERT_TRUE(update) << c.name;
      EXPECT_EQ(hub.requests("GET", "/v1/ws").back().header("authorization"), "Bearer " + update->access_token);
    }
    // Ends this case's connection before its hub is destroyed and the next case starts on the same
    // repository.
    hlvn::modules::state::close_hub_connection(repository_);
  }
  // Neither the refused attempts nor the deliberate closes count as a lost connection.
  EXPECT_EQ(window_.count("disconnected"), 0u);
}

TEST_F(LiveConnection, FailedAttemptsReportOtherErrorsAndLeaveTheRepositoryAlone) {
  FakeHub hub;
  // A working connection first puts m1 into the repository. Without it the checks at the end could
  // not tell "left alone" from "was empty anyway".
  hub.ws_script({WsSession{0, {WsStep::text(kModuleM1)}}});
  ASSERT_TRUE(connect(hub, token_data(hub), LiveOptions{.silence_limit = 5s}).ok());
  ASSERT_TRUE(window_.wait_for(1));

  {
    // A refresh the hub refuses ends the session (its status); one that fails otherwise may pass.
    struct Refresh {
      std::optional<unsigned> status;  // none: the hub's own check of the spent token
      std::string outcome;
    };
    // A refresh answered with 401 or 403 is expected back as a problem with that status. With 500
    // there is no problem, so the plain error text is compared instead.
    const Refresh refreshes[] = {
        {std::nullopt, "401"},
        {403, "403"},
        {500, "failed to refresh token"},
    };
    for (const auto& r : refreshes) {
      FakeHub refused_refresh;
      refused_refresh.ws_script({WsSession{401}});
      // Replaces the hub's own refresh answer with the status of the case. Without a status the
      // hub judges the invalid refresh token set below and answers 401 itself.
      if (r.status) refused_refresh.route("GET", "/v1/auth/refresh", Reply{*r.status}, true);
      auto data = token_data(refused_refresh);
      data.refresh_token = "spent";
      auto outcome = connect(refused_refresh, std::move(data));
      ASSERT_FALSE(outcome.ok()) << r.outcome;
      // Turns both kinds of error into one string for the comparison: a problem with status 403
      // becomes "403", and an error without a problem gives its display text.
      const auto* problem = outcome.error().problem_details();
      EXPECT_EQ(problem ? std::to_string(problem->status) : outcome.error().display(), r.outcome);
    }
  }
  {
    // The hub presents a certificate for another name, so the attempt fails in the TLS handshake.
    // No HTTP status exists at that point, which is why the plain connection error is expected.
    FakeHub wrong_name(FakeHubOptions{.leaf = "wrong-name"});
    auto outcome = connect(wrong_name, token_data(wrong_name));
    ASSERT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error().display().starts_with("error on WSS connection attempt: "))
        << outcome.error().display();
    EXPECT_TRUE(wrong_name.requests().empty());  // no token ever reached it
  }
  // A port that was in use a moment ago by a hub which is destroyed at the end of the block, so a
  // connection to it finds nobody listening.
  std::uint16_t closed_port = 0;
  {
    FakeHub gone;
    closed_port = gone.port();
  }
  auto [tx, rx] = commons::runtime::oneshot<ConnectOutcome>();
  // Built by hand because connect() takes its address from a running hub. The refresh address
  // still belongs to the living hub, so the closed port is what makes this attempt fail.
  LiveInputs in{"wss://127.0.0.1:" + std::to_string(closed_port) + "/v1/ws",
                hub.base_url() + "/v1/auth/refresh",
                events_tx_,
                window_.emit(),
                client_,
                token_data(hub),
                std::move(tx)};
  ASSERT_TRUE(hlvn::modules::service::start(repository_, std::move(in)).ok());
  auto outcome = rx.blocking_recv();
  // Two conditions in one: an outcome was delivered, and it is an error. The next line
  // dereferences it on the strength of both.
  ASSERT_TRUE(outcome && !outcome->ok());
  EXPECT_TRUE(outcome->error().display().starts_with("error on WSS connection attempt: "));

  // The failed attempts emitted nothing and the hub's modules are still listed.
  EXPECT_EQ(window_.count("disconnected"), 0u);
  ASSERT_EQ(modules().size(), 1u);
}

TEST_F(LiveConnection, BothTagSpellingsAreReadAndAnUnknownTagIsSkippedWithAWarning) {
  Capture capture;
  FakeHub hub;
  // Makes the hub write its module messages with the long tag names, so the first frame of the
  // script comes in the spelling the one-letter tests do not cover.
  hub.modules().long_tags(true);
  hub.modules().set(R"([{"i":"m1","n":"Hall","up":1,"ls":2,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}])");
  hub.ws_script({WsSession{
      0,
      {WsStep::text(hub.modules().messages().at(0)),
       WsStep::text(halvane::testing::event_frame(R"({"t":60,"k":{"s":1,"g":2,"c":7},"c":3,"m":"m1"})", true)),
       WsStep::text(R"({"t":"MbedRegistryUpdate","v":{"i":"m1","up":3,"ls":4,"t":2,"r":[{"i":7,"v":11}]}})"),
       WsStep::text(R"({"t":"MbedConfigUpdate","v":{"i":"m1","up":5,"ls":6,"t":2,"c":[{"k":1,"v":12}]}})"),
       WsStep::text(R"({"t":"MbedRegisterNameUpdate","v":{"m":"m1","i":7,"n":"Boiler"}})"),
       WsStep::text(R"({"t":"MbedTelemetry","v":{}})"),
       WsStep::text(R"({"t":"r","v":{"i":"m1","up":7,"ls":8,"t":2,"r":[]}})"), WsStep::silence()}}});
  ASSERT_TRUE(connect(hub, token_data(hub)).ok());
  // The module record, the register, configuration and name updates in the long spelling and a
  // one-letter update after the unknown tag: five "device".
  ASSERT_TRUE(window_.wait_for(5));
  EXPECT_EQ(window_.count("device"), 5u);
  // Blocks until the event arrives, so no polling is needed here.
  auto event = events_rx_.blocking_recv();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(std::get<commons::modules::events::Event>(event->message).c, 3u);
  const auto stored = modules();
  ASSERT_EQ(stored.size(), 1u);
  // The warning must name the unknown tag, and no record in the log may be an error. Looking at
  // the level as well as the text separates a skipped frame from a failed one.
  bool warned = false;
  for (const auto& r : capture.records()) {
    EXPECT_NE(r.level, commons::logger::Level::Error) << r.message;
    warned =
        warned || (r.level == commons::logger::Level::Warn && r.message.starts_with("unknown variant `MbedTelemetry`"));
  }
  EXPECT_TRUE(warned);
}

TEST_F(LiveConnection, ABrokenConnectionIsReportedOnceAndNothingRunsAfterIt) {
  // One way for a connection to end. Every script begins with the m1 record, so the window holds
  // one "device" event before the drop is reported.
  struct Case {
    const char* name;
    std::vector<WsStep> steps;
    LiveOptions options;
    const char* log;    // a line the ending writes
    const char* cause;  // what the error line of the drop names
  };
  // Twice the 1024 bytes that the last case allows for one message.
  const std::string big(2048, 'x');
  // In "only events" the hub pauses for 150 ms between events while the limit is 100 ms, so the
  // connection drops although the hub still has more to send.
  const Case cases[] = {
      {"hub closes",
       {WsStep::text(kModuleM1), WsStep::close()},
       {.silence_limit = 5s},
       "other msg Close",
       "the hub closed the connection"},
      {"TCP dropped",
       {WsStep::text(kModuleM1), WsStep::drop()},
       {.silence_limit = 5s},
       "some error: ",
       "the stream failed: "},
      {"silence",
       {WsStep::text(kModuleM1), WsStep::silence()},
       {.silence_limit = 100ms},
       "connection broken",
       "no sign of life from the hub for more than 100 ms"},
      {"only events",
       {WsStep::text(kModuleM1), WsStep::text(kEvent), WsStep::pause(150ms), WsStep::text(kEvent), WsStep::pause(150ms),
        WsStep::text(kEvent), WsStep::silence()},
       {.silence_limit = 100ms},
       "connection broken",
       "no sign of life from the hub for more than 100 ms"},
      {"message over the limit",
       {WsStep::text(kModuleM1), WsStep::text(big)},
       {.silence_limit = 5s, .message_limit = 1024},
       "some error",
       "a message over 1024 bytes"},
  };
  for (const auto& c : cases) {
    Capture capture;
    // A window and a repository of its own for each case. With the shared ones, events and records
    // of earlier cases would upset the exact counts and the index 1 used below.
    Window window;
    ModuleRepository repository;
    FakeHub hub;
    hub.ws_script({WsSession{0, c.steps}});
    auto [tx, rx] = commons::runtime::oneshot<ConnectOutcome>();
    LiveInputs in{
        hub.ws_url(), hub.base_url() + "/v1/auth/refresh", events_tx_, window.emit(), client_, token_data(hub),
        std::move(tx)};
    ASSERT_TRUE(hlvn::modules::service::start(repository, std::move(in), c.options).ok());
    ASSERT_TRUE(rx.blocking_recv().value().ok()) << c.name;
    // The first event is the m1 record and the second the report of the drop.
    ASSERT_TRUE(window.wait_for(2)) << c.name;
    const auto emitted = window.events();
    // The payload is the JSON text "null", since the report carries no data.
    EXPECT_EQ(emitted[1], (std::pair<std::string, std::string>("disconnected", "null"))) << c.name;
    EXPECT_TRUE(capture.contains(c.log)) << c.name;
    // The start of the message is enough, because the stream error goes on with text from the
    // system that differs between platforms.
    bool named = false;
    for (const auto& r : capture.records()) {
      named = named || (r.level == commons::logger::Level::Error &&
                        r.message.starts_with("connection broken: " + std::string(c.cause)));
    }
    EXPECT_TRUE(named) << c.name << ": " << capture.records().back().message;
    EXPECT_TRUE(hub.wait_for_ws_ended(1)) << c.name;
    // The repository keeps its records; nothing reconnects.
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(window.events().size(), 2u) << c.name;
    EXPECT_EQ(hub.ws_accepted(), 1u) << c.name;
    auto map = repository.modules().read();
    EXPECT_EQ(map->modules.size(), 1u) << c.name;
  }
}

// Twelve pings come 40 ms apart, well inside the limit of 150 ms, so each one must restart the
// silence clock even though no text frame arrives.
TEST_F(LiveConnection, PingsKeepASilentConnectionUp) {
  FakeHub hub;
  std::vector<WsStep> steps{WsStep::text(kModuleM1)};
  for (int i = 0; i < 12; ++i) {
    steps.push_back(WsStep::pause(40ms));
    steps.push_back(WsStep::ping());
  }
  steps.push_back(WsStep::silence());
  hub.ws_script({WsSession{0, steps}});
  // Taken before the connection starts, so the time measured includes the connecting and the lower
  // bound of 480 + 150 = 630 ms holds on a slow machine too.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(connect(hub, token_data(hub), LiveOptions{.silence_limit = 150ms}).ok());
  ASSERT_TRUE(window_.wait_for(2));
  // Pings went on for about 480 ms, three silence limits: the silence after them ended it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 480ms + 150ms);
  EXPECT_EQ(window_.events()[1].first, "disconnected");
}

TEST_F(LiveConnection, TheDisconnectCommandEndsTheConnectionWithoutAnEvent) {
  Capture capture;
  FakeHub hub;
  hub.ws_script({WsSession{0, {WsStep::text(kModuleM1)}}});
  ASSERT_TRUE(connect(hub, token_data(hub), LiveOptions{.silence_limit = 5s}).ok());
  ASSERT_TRUE(window_.wait_for(1));
  // Unlike a broken connection, which leaves the records in place, this call empties the
  // repository, and it has done so by the time the hub has seen the end.
  hlvn::modules::state::close_hub_connection(repository_);
  EXPECT_TRUE(hub.wait_for_ws_ended(1));
  EXPECT_TRUE(modules().empty());
  // Leaves time for a stray "disconnected" to arrive before its absence is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(capture.contains("disconnect command received"));
  EXPECT_EQ(window_.count("disconnected"), 0u);
  // A second disconnect finds nothing to do.
  hlvn::modules::state::close_hub_connection(repository_);
  EXPECT_TRUE(modules().empty());
}

TEST_F(LiveConnection, ConnectingToAnotherHubEmptiesTheRepositoryFirst) {
  Capture capture;
  // The two hubs differ in their ids, and it is the change of id that empties the repository, as
  // the reconnect at the end of the test shows.
  FakeHub first(FakeHubOptions{.hub_id = "hub-1"});
  // The first hub goes on sending after the switch; none of it may show again.
  first.ws_script({WsSession{0, {WsStep::text(kModuleM1), WsStep::pause(300ms), WsStep::text(kModuleM2)}}});
  ASSERT_TRUE(connect(first, token_data(first), LiveOptions{.silence_limit = 5s}).ok());
  ASSERT_TRUE(window_.wait_for(1));

  FakeHub second(FakeHubOptions{.hub_id = "hub-2"});
  // The pause of 100 ms gives the check for an empty repository time to run before the second
  // hub's first record arrives.
  second.ws_script({WsSession{
      0,
      {WsStep::pause(100ms),
       WsStep::text(R"({"t":"h","v":{"i":"s1","up":1,"ls":2,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})")}}});
  ASSERT_TRUE(connect(second, token_data(second), LiveOptions{.silence_limit = 5s}).ok());
  EXPECT_TRUE(modules().empty());  // before any message of the second hub
  ASSERT_TRUE(window_.wait_for(2));
  EXPECT_TRUE(first.wait_for_ws_ended(1));
  // Longer than the 300 ms the first hub waits before it sends m2, so m2 would have turned up by
  // now if the old connection were still being read.
  std::this_thread::sleep_for(400ms);

  const auto stored = modules();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, ModuleId{"s1"});
  // One event for m1 from the first hub and one for s1 from the second.
  EXPECT_EQ(window_.count("device"), 2u);
  // A replaced connection ends with this line, while a disconnect command logs "disconnect command
  // received".
  EXPECT_TRUE(capture.contains("disconnect receiver channel closed"));
  EXPECT_EQ(window_.count("disconnected"), 0u);

  // Reconnecting to the same hub keeps its records until new ones replace them.
  second.ws_script({WsSession{}});
  // The new session sends nothing, so the one record found afterwards must be left from the
  // previous connection.
  ASSERT_TRUE(connect(second, token_data(second), LiveOptions{.silence_limit = 5s}).ok());
  EXPECT_EQ(modules().size(), 1u);
}

}  // namespace

namespace {

// A window that takes one job at a time, when the test lets it: what waits for it is the backlog.
class SlowWindow {
 public:
  // Posting just queues the job. Nothing runs until take_one(), which is how a test makes the
  // window as slow as it likes.
  hlvn::app_handle::LatestEvents::Post post() {
    return [this](hlvn::app_handle::LatestEvents::Job job) {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      peak_ = std::max(peak_, jobs_.size());
    };
  }
  // Runs the oldest waiting job; false when none waits.
  bool take_one() {
    // The job is moved out under the lock and run after it is released. A job that posted again
    // while the mutex was held would deadlock.
    hlvn::app_handle::LatestEvents::Job job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return false;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    return true;
  }
  std::size_t peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  std::mutex mutex_;
  std::deque<hlvn::app_handle::LatestEvents::Job> jobs_;
  // The longest the queue has been, kept because looking at it from time to time could miss a
  // short peak.
  std::size_t peak_ = 0;
};

TEST(DeviceEvents, AFloodOfUpdatesLeavesAtMostOneWaitingEventPerModuleAndTheWindowEndsWithTheLatest) {
  constexpr int kModules = 3;
  constexpr int kUpdates = 400'000;
  ModuleRepository repository;
  auto [events_tx, events_rx] = hlvn::events::descriptor::events_channel();
  SlowWindow window;
  // The key is the payload up to its first comma, for example {"id":"m1", so a later event for a
  // module overwrites the earlier one.
  std::map<std::string, std::string> shown;  // the last "device" the window took, per module
  std::vector<std::string> other;            // every other event, in order
  hlvn::app_handle::LatestEvents latest(window.post(), [&](const std::string& event, const std::string& payload) {
    if (event == "device")
      shown[payload.substr(0, payload.find(','))] = payload;
    else
      other.push_back(event);
  });
  // The handler is fed frames directly, without a hub or a socket. Events sent with a key go
  // through `latest`; those without one land in `other`, which must stay empty.
  hlvn::modules::service::FrameHandler handler(
      repository, repository.begin_connection(ModuleId{"hub-1"}), events_tx,
      [&](std::string event, std::string) { other.push_back(event); },
      [&](std::string event, std::string key, std::string payload) {
        latest.emit(std::move(event), std::move(key), std::move(payload));
      });
  for (int m = 0; m < kModules; ++m) {
    handler.text(R"({"t":"h","v":{"i":"m)" + std::to_string(m) +
                 R"(","up":1,"ls":1,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[{"i":0,"v":0}],"c":[]}})");
  }
  std::size_t waiting_most = 0;
  // The updates go round the modules by n % 3. The last ones are 399998 for m2, 399999 for m0 and
  // 400000 for m1, and these are what the window must show in the end.
  for (int n = 1; n <= kUpdates; ++n) {
    const int m = n % kModules;
    handler.text(R"({"t":"r","v":{"i":"m)" + std::to_string(m) + R"(","up":)" + std::to_string(n) +
                 R"(,"ls":1,"t":2,"r":[{"i":0,"v":)" + std::to_string(n) + "}]}}");
    waiting_most = std::max(waiting_most, latest.waiting());
    // This takes 400 jobs against 400000 updates, so without merging the queue would grow to
    // almost the full number.
    if (n % 1000 == 0) window.take_one();  // the window falls far behind
  }
  // Runs whatever still waits, so that the window has caught up before it is compared with the
  // repository.
  while (window.take_one()) {
  }
  EXPECT_LE(waiting_most, static_cast<std::size_t>(kModules));
  EXPECT_LE(latest.peak_waiting(), static_cast<std::size_t>(kModules));
  EXPECT_LE(window.peak(), static_cast<std::size_t>(kModules));
  EXPECT_TRUE(other.empty());
  // The window ends with each module as stored.
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kModules));
  auto map = repository.modules().read();
  for (int m = 0; m < kModules; ++m) {
    const auto stored = ModuleRepository::get(*map, ModuleId{"m" + std::to_string(m)});
    ASSERT_TRUE(stored.has_value());
    // The key is cut from the stored JSON the same way as in the sink, so both sides name a module
    // alike.
    const std::string json = commons::modules::model::to_json(*stored);
    EXPECT_EQ(shown[json.substr(0, json.find(','))], json) << m;
  }
}

}  // namespace

namespace {

// The same flood as the one above over the fake hub's WebSocket, a tenth as long.
TEST_F(LiveConnection, AHubFloodingTheWebSocketLeavesTheWindowOneWaitingEventPerModule) {
  constexpr int kModules = 4;
  constexpr int kUpdates = 40'000;
  FakeHub hub;
  std::vector<WsStep> steps;
  for (int m = 0; m < kModules; ++m) {
    steps.push_back(WsStep::text(R"({"t":"h","v":{"i":"m)" + std::to_string(m) +
                                 R"(","up":1,"ls":1,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[{"i":0,"v":0}],"c":[]}})"));
  }
  for (int n = 1; n <= kUpdates; ++n) {
    steps.push_back(WsStep::text(R"({"t":"r","v":{"i":"m)" + std::to_string(n % kModules) + R"(","up":)" +
                                 std::to_string(n) + R"(,"ls":1,"t":2,"r":[{"i":0,"v":)" + std::to_string(n) + "}]}}"));
  }
  // Keeps the session open after the last update, so the connection is ended by the test and not
  // by the hub.
  steps.push_back(WsStep::silence());
  hub.ws_script({WsSession{0, std::move(steps)}});

  SlowWindow window;
  // The jobs run on the taker thread and on the test thread, so the map they write to needs a
  // lock.
  std::mutex shown_mutex;
  std::map<std::string, std::string> shown;  // the last "device" the window took, per module
  hlvn::app_handle::LatestEvents latest(window.post(), [&](const std::string&, const std::string& payload) {
    std::lock_guard lock(shown_mutex);
    shown[payload.substr(0, payload.find(','))] = payload;
  });
  // The window takes one event a millisecond, far slower than the hub sends.
  std::atomic<bool> open{true};
  std::thread taker([&] {
    while (open.load()) {
      window.take_one();
      std::this_thread::sleep_for(1ms);
    }
  });
  auto [tx, rx] = commons::runtime::oneshot<ConnectOutcome>();
  // The last member is the emitter with a key. When it is given, "device" events are expected
  // there and none at window_.emit(), which the count of zero at the end confirms.
  LiveInputs in{hub.ws_url(),
                hub.base_url() + "/v1/auth/refresh",
                events_tx_,
                window_.emit(),
                client_,
                token_data(hub),
                std::move(tx),
                [&](std::string event, std::string key, std::string payload) {
                  latest.emit(std::move(event), std::move(key), std::move(payload));
                }};
  ASSERT_TRUE(hlvn::modules::service::start(repository_, std::move(in), {.silence_limit = 30s}).ok());
  ASSERT_TRUE(rx.blocking_recv().value().ok());
  // Every update is stored.
  const std::string last = R"("registers":{"0":")" + std::to_string(kUpdates) + "\"}";
  const ModuleId last_sent{"m" + std::to_string(kUpdates % kModules)};
  const auto stored_last = [&] {
    // The guard goes before the wait: a reader that held the map would keep the writer out.
    auto map = repository_.modules().read();
    auto m = ModuleRepository::get(*map, last_sent);
    return m && commons::modules::model::to_json(*m).find(last) != std::string::npos;
  };
  bool arrived = stored_last();
  // Waits up to 6000 times 10 ms, about a minute, for the connection to work through the flood.
  for (int i = 0; i < 6000 && !arrived; ++i) {
    std::this_thread::sleep_for(10ms);
    arrived = stored_last();
  }
  EXPECT_TRUE(arrived) << "the connection stopped reading before the hub's last update";

  while (latest.waiting() > 0) std::this_thread::sleep_for(5ms);
  // Copied before the connection is closed, because closing empties the repository and there would
  // be nothing left to compare with.
  std::vector<std::string> stored;
  {
    auto map = repository_.modules().read();
    for (const auto& m : ModuleRepository::collect_modules(*map)) stored.push_back(commons::modules::model::to_json(m));
  }
  // The connection ends before what it reports to goes.
  hlvn::modules::state::close_hub_connection(repository_);
  EXPECT_TRUE(hub.wait_for_ws_ended(1, 30s));
  // The taker is stopped and joined first, then the rest of the queue is run here. After the join
  // no other thread touches `shown`, so it can be read below without the lock.
  open = false;
  taker.join();
  while (window.take_one()) {
  }
  EXPECT_LE(latest.peak_waiting(), static_cast<std::size_t>(kModules));
  EXPECT_LE(window.peak(), static_cast<std::size_t>(kModules));
  EXPECT_EQ(window_.count("device"), 0u) << "no \"device\" went past the coalescing";
  // The window ends with each module as stored.
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kModules));
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kModules));
  for (const auto& json : stored) EXPECT_EQ(shown[json.substr(0, json.find(','))], json);
}

}  // namespace
