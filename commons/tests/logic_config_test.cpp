// The hub's operation modes, schedules and time zones against the fake hub: what each list fetch
// and change sends, what the caches keep and drop (also when another hub connects or a fetch is
// still in flight), the local active flags and the runs of a mode's blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "commons/json/value.hpp"
#include "commons/logger/testing.hpp"
#include "commons/logic_config/modes_service.hpp"
#include "commons/logic_config/schedules_service.hpp"
#include "commons/modules/timezones_service.hpp"
#include "commons/runtime/runtime.hpp"
#include "testing/fake_hub.hpp"
#include "testing/run_on.hpp"

namespace {

namespace asio = boost::asio;
namespace json = commons::json;
using commons::hhub::problem::Error;
using commons::logic_config::modes::ExecutionModeBlocks;
using commons::logic_config::modes::OperationMode;
using commons::logic_config::modes::OperationModeBlocks;
using commons::logic_config::modes::OperationModeService;
using commons::logic_config::schedules::Schedule;
using commons::logic_config::schedules::ScheduleService;
using commons::modules::ModuleId;
using commons::modules::timezones::TimezoneService;
using commons::tls::TokenData;
using commons::tls::TokenUpdate;
using halvane::testing::FakeHub;
using halvane::testing::FakeHubOptions;
using halvane::testing::LoggedRequest;
using halvane::testing::Reply;

using namespace std::chrono_literals;

// What a list fetch or a change answered: the list as the interface gets it, or the error value.
template <class T>
std::string answer(const commons::Result<std::vector<T>, Error>& r) {
  return r ? json::to_json(*r) : r.error().to_json();
}
std::string answer(const commons::Result<void, Error>& r) { return r ? "null" : r.error().to_json(); }

// "GET /v1/modes" and the body, per logged request.
std::vector<std::string> calls(const FakeHub& hub) {
  std::vector<std::string> out;
  for (const auto& r : hub.requests()) out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
  return out;
}

class LogicConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = commons::runtime::Runtime::start(commons::runtime::Options{2, 2}).value();
    auto [tx, rx] = commons::runtime::channel<TokenUpdate>(2);
    sender_ = std::move(tx);
    updates_ = std::move(rx);
  }
  void TearDown() override { runtime_->shutdown(); }

  TokenData token(FakeHub& hub) {
    auto pair = hub.tokens().issue("alice");
    return TokenData{
        pair.refresh_token, pair.access_token, sender_, ModuleId{hub.tokens().hub_id()}, std::string("alice"), nullptr};
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    return halvane::testing::run_on(*runtime_, std::move(aw));
  }
  template <class T>
  commons::runtime::JoinHandle<std::optional<T>> start(asio::awaitable<T> aw) {
    // Results have no empty state, which Asio's task completion wants: they travel in an optional.
    return commons::runtime::spawn(runtime_->executor(), halvane::testing::in_optional(std::move(aw)));
  }

  auto modes(OperationModeService& s, FakeHub& hub) { return run(s.get_modes(hub.base_url(), token(hub), client_)); }
  auto schedules(ScheduleService& s, FakeHub& hub) { return run(s.get_schedules(hub.base_url(), token(hub), client_)); }

  FakeHub hub_;
  std::shared_ptr<const commons::tls::HttpsClient> client_ = halvane::testing::dev_hub_client();
  std::shared_ptr<commons::runtime::Runtime> runtime_;
  commons::runtime::Sender<TokenUpdate> sender_;
  commons::runtime::Receiver<TokenUpdate> updates_;
};

TEST_F(LogicConfig, ModeChangesSendTheirBodiesAndRefreshTheCachedList) {
  hub_.lists().set_modes(R"([{"i":1,"n":"Home"}])");
  OperationModeService service;
  const auto url = hub_.base_url();

  EXPECT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"Home"}])");
  EXPECT_EQ(answer(run(service.add_mode(url, token(hub_), client_, "Away"))), "null");
  EXPECT_EQ(answer(run(service.update_mode_name(url, token(hub_), client_, 1, "Home \"2\""))), "null");
  EXPECT_EQ(answer(run(service.delete_mode(url, token(hub_), client_, 2))), "null");
  // Served from the list the last refresh fetched.
  EXPECT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"Home \"2\""}])");

  EXPECT_EQ(calls(hub_), (std::vector<std::string>{
                             "GET /v1/modes",
                             R"(PUT /v1/modes {"n":"Away"})",
                             "GET /v1/modes",
                             R"(PATCH /v1/modes {"i":1,"n":"Home \"2\""})",
                             "GET /v1/modes",
                             R"(DELETE /v1/modes {"i":2})",
                             "GET /v1/modes",
                         }));
  for (const auto& r : hub_.requests()) {
    if (r.method != "GET") {
      EXPECT_EQ(r.header("content-type"), "application/json") << r.method;
    }
  }
}

TEST_F(LogicConfig, ScheduleChangesSendTheirBodiesAndRefreshTheCachedList) {
  ScheduleService service;
  const auto url = hub_.base_url();
  const std::string changed =
      R"({"i":1,"t":0,"n":"Heat","v":-5,"m":[2,1],"e":[{"i":4,"m":2,"st":0,"et":3600,"a":true,"t":1,"v":21}]})";

  EXPECT_EQ(answer(schedules(service, hub_)), "[]");
  EXPECT_EQ(answer(run(service.add_schedule(url, token(hub_), client_, 0, "Heat", 20))), "null");
  EXPECT_EQ(service.get_schedule(1)->n, "Heat");
  EXPECT_EQ(answer(run(service.update_schedule(url, token(hub_), client_,
                                               Schedule::from_value(json::parse_value(changed).value()).value()))),
            "null");
  EXPECT_EQ(answer(schedules(service, hub_)), "[" + changed + "]");
  EXPECT_EQ(answer(run(service.delete_schedule(url, token(hub_), client_, 1))), "null");
  EXPECT_EQ(service.get_schedule(1), std::nullopt);

  EXPECT_EQ(calls(hub_), (std::vector<std::string>{
                             "GET /v1/schedules",
                             R"(PUT /v1/schedules {"t":0,"n":"Heat","v":20})",
                             "GET /v1/schedules",
                             "PATCH /v1/schedules " + changed,
                             "GET /v1/schedules",
                             R"(DELETE /v1/schedules {"i":1})",
                             "GET /v1/schedules",
                         }));
}

// Each list's fetch: what a reply gives, and that a failed fetch caches nothing (the next one asks
// the hub again) while a good one is served from the cache.
TEST_F(LogicConfig, ListFetchesReadTheReplyOrFailWithoutCaching) {
  const std::string problem = FakeHub::problem_body(503, 6, "store down");
  const std::string decode = R"({"kind":"other","message":"error decoding response body"})";
  struct Case {
    const char* path;
    Reply reply;
    std::string expected;
  };
  const Case cases[] = {
      {"/v1/modes", Reply{200, R"([{"i":255,"n":"Max"},[0,"Pair"]])"}, R"([{"i":255,"n":"Max"},{"i":0,"n":"Pair"}])"},
      {"/v1/modes", Reply{200, "[]"}, "[]"},
      {"/v1/modes", Reply{200, R"([{"i":256,"n":"Over"}])"}, decode},
      {"/v1/modes", Reply{200, R"([{"i":-1,"n":"Neg"}])"}, decode},
      {"/v1/modes", Reply{200, R"([{"i":1,"n":"Good"},{"i":2}])"}, decode},
      {"/v1/modes", Reply{200, R"({"i":1,"n":"Object"})"}, decode},
      {"/v1/modes", Reply{503, problem}, R"({"kind":"problem","message":)" + problem + "}"},
      {"/v1/modes", Reply{502, "<html>bad gateway</html>"}, decode},
      {"/v1/modes", Reply{201, problem}, R"({"kind":"problem","message":)" + problem + "}"},
      // The schedule type is carried as it comes.
      {"/v1/schedules", Reply{200, R"([{"i":3,"t":7,"n":"Odd","v":1}])"},
       R"([{"i":3,"t":7,"n":"Odd","v":1,"m":[],"e":[]}])"},
      {"/v1/schedules", Reply{200, R"([{"i":3,"t":256,"n":"Odd","v":1}])"}, decode},
      {"/v1/schedules", Reply{500, problem}, R"({"kind":"problem","message":)" + problem + "}"},
      {"/v1/timezones", Reply{200, R"([{"i":4294967295,"n":"Europe/Warsaw"}])"},
       R"([{"i":4294967295,"n":"Europe/Warsaw"}])"},
      {"/v1/timezones", Reply{200, R"([{"i":4294967296,"n":"Too big"}])"}, decode},
      {"/v1/timezones", Reply{200, R"([{"i":-3,"n":"Neg"}])"}, decode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.reply.body);
    FakeHub hub;
    hub.route("GET", c.path, c.reply);
    OperationModeService modes;
    ScheduleService schedules;
    TimezoneService timezones;
    auto get = [&] {
      const std::string path = c.path;
      if (path == "/v1/modes") return answer(run(modes.get_modes(hub.base_url(), token(hub), client_)));
      if (path == "/v1/schedules") return answer(run(schedules.get_schedules(hub.base_url(), token(hub), client_)));
      return answer(run(timezones.get_timezones(hub.base_url(), token(hub), client_)));
    };
    EXPECT_EQ(get(), c.expected);
    EXPECT_EQ(get(), c.expected);
    const bool failed = c.expected.starts_with("{");
    EXPECT_EQ(hub.requests("GET", c.path).size(), failed ? 2u : 1u);
  }
}

// A change the hub does not answer with its one success status is read as a problem and is not
// followed by a refresh; the cached list stays as it was.
TEST_F(LogicConfig, AChangeAnsweredWithAnotherStatusFailsWithoutARefresh) {
  const std::string problem = FakeHub::problem_body(409, 3, "taken");
  struct Case {
    const char* method;
    unsigned status;
    std::function<asio::awaitable<commons::Result<void, Error>>(OperationModeService&, TokenData)> change;
  };
  const auto url = hub_.base_url();
  const Case cases[] = {
      {"PUT", 200, [&](OperationModeService& s, TokenData t) { return s.add_mode(url, t, client_, "A"); }},
      {"PUT", 204, [&](OperationModeService& s, TokenData t) { return s.add_mode(url, t, client_, "A"); }},
      {"PATCH", 200, [&](OperationModeService& s, TokenData t) { return s.update_mode_name(url, t, client_, 1, "B"); }},
      {"DELETE", 200, [&](OperationModeService& s, TokenData t) { return s.delete_mode(url, t, client_, 1); }},
      {"DELETE", 409, [&](OperationModeService& s, TokenData t) { return s.delete_mode(url, t, client_, 1); }},
  };
  hub_.lists().set_modes(R"([{"i":1,"n":"Home"}])");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status));
    OperationModeService service;
    service.set_mode_state(1, true);  // no execution service: only the flag is kept
    ASSERT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"Home"}])");
    // A 204 carries no body, so no problem record either.
    const bool empty = c.status == 204;
    hub_.route(c.method, "/v1/modes", Reply{c.status, empty ? "" : problem});
    hub_.clear_log();
    EXPECT_EQ(answer(run(c.change(service, token(hub_)))),
              empty ? R"({"kind":"other","message":"error decoding response body"})"
                    : R"({"kind":"problem","message":)" + problem + "}");
    EXPECT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"Home"}])");
    EXPECT_EQ(hub_.requests().size(), 1u);
    EXPECT_TRUE(service.get_mode_state(1));
    hub_.lists().install(hub_);
  }
}

TEST_F(LogicConfig, AFailedRefreshIsTheChangesErrorAndLeavesTheListAbsent) {
  hub_.lists().set_modes(R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"}])");
  OperationModeService service;
  const auto url = hub_.base_url();
  service.set_mode_state(2, true);
  ASSERT_TRUE(modes(service, hub_));
  hub_.route("GET", "/v1/modes", {Reply{200, R"([{"i":"x"}])"}, Reply{200, R"([{"i":1,"n":"Home"}])"}});

  EXPECT_EQ(answer(run(service.delete_mode(url, token(hub_), client_, 2))),
            R"({"kind":"other","message":"error decoding response body"})");
  EXPECT_EQ(hub_.lists().modes().size(), 1u);  // the hub made the change
  EXPECT_TRUE(service.get_mode_state(2));      // the flag of a mode whose refresh failed stays
  EXPECT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"Home"}])");
  EXPECT_EQ(hub_.requests("GET", "/v1/modes").size(), 3u);
}

TEST_F(LogicConfig, ModeFlagsReadFalseUntilSetAndGoWithTheDeletedModeOnly) {
  hub_.lists().set_modes(R"([{"i":1,"n":"Home"},{"i":7,"n":"Away"}])");
  OperationModeService service;
  EXPECT_FALSE(service.get_mode_state(7));
  service.set_mode_state(7, true);
  service.set_mode_state(1, true);
  EXPECT_TRUE(service.get_mode_state(7));
  service.clear();
  EXPECT_TRUE(service.get_mode_state(7));
  ASSERT_TRUE(run(service.delete_mode(hub_.base_url(), token(hub_), client_, 7)));
  EXPECT_FALSE(service.get_mode_state(7));
  EXPECT_TRUE(service.get_mode_state(1));
}

TEST_F(LogicConfig, ScheduleLookUpsReadOnlyTheCache) {
  hub_.lists().set_schedules(R"([{"i":3,"t":1,"n":"First","v":0},{"i":3,"t":1,"n":"Second","v":0}])");
  ScheduleService service;
  EXPECT_EQ(service.get_schedule(3), std::nullopt);
  ASSERT_TRUE(schedules(service, hub_));
  EXPECT_EQ(service.get_schedule(3)->n, "First");
  EXPECT_EQ(service.get_schedule(4), std::nullopt);
  service.clear();
  EXPECT_EQ(service.get_schedule(3), std::nullopt);
  EXPECT_EQ(hub_.requests().size(), 1u);
}

// A fetch that was under way when the list was dropped answers its caller but does not fill the
// cache: neither after a disconnect nor after a connection to another hub.
TEST_F(LogicConfig, AFetchInFlightDoesNotRefillADroppedCache) {
  FakeHubOptions second;
  second.hub_id = "hub-2";
  FakeHub other(second);
  hub_.lists().set_schedules(R"([{"i":1,"t":1,"n":"Old hub","v":0}])");
  other.lists().set_schedules(R"([{"i":1,"t":1,"n":"New hub","v":0}])");
  hub_.delay("GET", "/v1/schedules", 300ms);

  for (const bool to_other_hub : {false, true}) {
    SCOPED_TRACE(to_other_hub ? "another hub connects" : "disconnect");
    ScheduleService service;
    hub_.clear_log();
    auto in_flight = start(service.get_schedules(hub_.base_url(), token(hub_), client_));
    ASSERT_TRUE(hub_.wait_for_requests(1));
    if (to_other_hub) {
      service.clear();  // what a connection to another hub does
      ASSERT_EQ(answer(schedules(service, other)), R"([{"i":1,"t":1,"n":"New hub","v":0,"m":[],"e":[]}])");
    } else {
      service.clear();
    }
    auto old = in_flight.blocking_join();
    ASSERT_TRUE(old && *old && **old);
    EXPECT_EQ((***old)[0].n, "Old hub");
    if (to_other_hub) {
      EXPECT_EQ(service.get_schedule(1)->n, "New hub");
    } else {
      EXPECT_EQ(service.get_schedule(1), std::nullopt);
    }
  }
}

TEST_F(LogicConfig, AListIsServedOnlyToFetchesForTheHubItCameFrom) {
  FakeHubOptions second;
  second.hub_id = "hub-2";
  FakeHub other(second);
  hub_.lists().set_modes(R"([{"i":1,"n":"Old hub"}])");
  other.lists().set_modes(R"([{"i":1,"n":"New hub"}])");
  OperationModeService service;
  ASSERT_TRUE(modes(service, hub_));
  EXPECT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"Old hub"}])");
  EXPECT_EQ(hub_.requests().size(), 1u);
  EXPECT_EQ(answer(modes(service, other)), R"([{"i":1,"n":"New hub"}])");
}

// The refresh of the first add fetches the list before the second add is made, and its reply
// comes last: the list that stays is the one fetched after both adds.
TEST_F(LogicConfig, TwoAddsRacingARefreshLeaveBothModesCached) {
  std::atomic<int> gets{0};
  hub_.route("GET", "/v1/modes", [&](const LoggedRequest&) {
    Reply reply{200, json::write_value(hub_.lists().modes())};
    if (++gets == 1) reply.delay = 500ms;
    return reply;
  });
  OperationModeService service;
  const auto url = hub_.base_url();
  auto first = start(service.add_mode(url, token(hub_), client_, "A"));
  ASSERT_TRUE(hub_.wait_for_requests(2));  // PUT A, then the GET of its refresh
  EXPECT_EQ(answer(run(service.add_mode(url, token(hub_), client_, "B"))), "null");
  auto done = first.blocking_join();
  ASSERT_TRUE(done && *done && **done);
  EXPECT_EQ(answer(modes(service, hub_)), R"([{"i":1,"n":"A"},{"i":2,"n":"B"}])");
  EXPECT_EQ(hub_.requests("GET", "/v1/modes").size(), 2u);
}

// ---- the runs of a mode's blocks ----------------------------------------------------------------

// An execution service double: its lock is `exclusive`; each run records its mode and can be held
// inside until released.
class FakeModeBlocks final : public OperationModeBlocks {
 public:
  commons::Status run_operation_mode_blocks(std::uint8_t mode_id, const std::function<void()>& started) override {
    std::unique_lock section(exclusive);
    started();
    std::unique_lock lock(mutex_);
    runs_.push_back(mode_id);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !hold_; });
    if (mode_id == fail_) return commons::err(std::string("script failed"));
    return {};
  }
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
    changed_.notify_all();
  }
  void fail(std::uint8_t mode) { fail_ = mode; }
  bool wait_for_runs(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return runs_.size() >= n; });
  }
  // Until a run of the mode after the first `after` runs.
  bool wait_for_run_of(std::uint8_t mode, std::size_t after) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] {
      return std::find(runs_.begin() + static_cast<std::ptrdiff_t>(std::min(after, runs_.size())), runs_.end(), mode) !=
             runs_.end();
    });
  }
  std::vector<std::uint8_t> runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

  std::mutex exclusive;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint8_t> runs_;
  bool hold_ = false;
  std::atomic<int> fail_{-1};
};

// The runs so far, once every run asked for has ended: runs go in the order they were asked for,
// so a last run of mode 255, asked for now, comes after all of them.
std::vector<std::uint8_t> settled(OperationModeService& service, FakeModeBlocks& blocks) {
  const auto before = blocks.runs().size();
  service.set_mode_state(255, true);
  EXPECT_TRUE(blocks.wait_for_run_of(255, before));
  auto runs = blocks.runs();
  EXPECT_EQ(runs.back(), 255);
  runs.pop_back();
  return runs;
}

TEST_F(LogicConfig, SettingAFlagRunsTheModesBlocksEveryTimeInTheBackground) {
  OperationModeService service;
  auto blocks = std::make_shared<FakeModeBlocks>();
  service.set_execution_service(blocks);
  // Set from inside a run, which holds the execution service: the call returns at once.
  {
    std::lock_guard section(blocks->exclusive);
    service.set_mode_state(3, true);
    EXPECT_TRUE(blocks->runs().empty());
  }
  ASSERT_TRUE(blocks->wait_for_runs(1));
  service.set_mode_state(3, true);  // the same value again
  ASSERT_TRUE(blocks->wait_for_runs(2));
  service.set_mode_state(4, false);
  EXPECT_EQ(settled(service, *blocks), (std::vector<std::uint8_t>{3, 3, 4}));
}

TEST_F(LogicConfig, AModeHasAtMostOneRunWaitingAndAChangeDuringARunGivesExactlyOneMore) {
  OperationModeService service;
  auto blocks = std::make_shared<FakeModeBlocks>();
  service.set_execution_service(blocks);

  // Waiting for the execution service: five changes join one run.
  {
    std::lock_guard section(blocks->exclusive);
    for (int k = 0; k < 5; ++k) service.set_mode_state(1, k % 2 == 0);
    service.set_mode_state(2, true);
  }
  EXPECT_EQ(settled(service, *blocks), (std::vector<std::uint8_t>{1, 2}));

  // During a run: three changes give one more run.
  blocks->hold(true);
  service.set_mode_state(1, true);
  ASSERT_TRUE(blocks->wait_for_runs(4));
  for (int k = 0; k < 3; ++k) service.set_mode_state(1, false);
  blocks->hold(false);
  EXPECT_EQ(settled(service, *blocks), (std::vector<std::uint8_t>{1, 2, 255, 1, 1}));
  EXPECT_FALSE(service.get_mode_state(1));
}

TEST_F(LogicConfig, ModeRunFailuresAndAMissingExecutionServiceAreLogged) {
  commons::logger::testing::Capture capture;
  OperationModeService service;
  service.set_mode_state(9, true);
  EXPECT_TRUE(service.get_mode_state(9));
  auto blocks = std::make_shared<FakeModeBlocks>();
  blocks->fail(4);
  service.set_execution_service(blocks);
  service.set_mode_state(4, true);
  ASSERT_TRUE(blocks->wait_for_runs(1));
  settled(service, *blocks);

  std::vector<std::string> errors;
  for (const auto& r : capture.records()) {
    if (r.level == commons::logger::Level::Error && r.target == "commons::logic_config::modes")
      errors.push_back(r.message);
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"Logic block exec service not set",
                                              "Failed to execute operation mode blocks for mode 4: script failed"}));
}

// The execution service as the mode runs use it: the run and the hand-over of its changes in one
// exclusive section.
struct FakeExecution {
  struct Changes {
    std::vector<int> states;
    std::vector<int> registers;
  };
  commons::Result<Changes> execute_operation_mode_blocks(std::uint8_t mode) {
    if (mode == 0) return commons::err(std::string("no blocks"));
    return Changes{{mode}, {mode * 10}};
  }
  void notify_listener(std::vector<int> states, std::vector<int> registers) {
    notified.push_back(states[0] + registers[0]);
  }
  std::vector<int> notified;
};

TEST_F(LogicConfig, TheExecutionServiceRunsAndNotifiesUnderOneWriteLock) {
  auto exec = std::make_shared<commons::RwLock<FakeExecution>>();
  ExecutionModeBlocks<FakeExecution> blocks(exec);
  int started = 0;
  auto mark = [&] { ++started; };
  EXPECT_TRUE(blocks.run_operation_mode_blocks(2, mark));
  EXPECT_EQ(blocks.run_operation_mode_blocks(0, mark).error(), "no blocks");
  EXPECT_EQ(started, 2);
  EXPECT_EQ(exec->read()->notified, (std::vector<int>{22}));
  // The adapter does not keep the execution service alive (the service holds the mode flags).
  std::weak_ptr<commons::RwLock<FakeExecution>> held = exec;
  exec.reset();
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(blocks.run_operation_mode_blocks(2, mark).error(), "Logic block exec service not set");
  EXPECT_EQ(started, 2);
}

}  // namespace
