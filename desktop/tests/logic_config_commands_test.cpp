// The operation-mode and schedule commands through the command table against the fake hub: what
// each answers and sends, that a change is what the next read sees, the entry log lines, the
// answers without a session, the refused arguments and the hub's refusals.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commons/logger/testing.hpp"
#include "commons/logic_config/modes_service.hpp"
#include "commons/logic_config/schedules_service.hpp"
#include "commons/module_id.hpp"
#include "commons/modules/timezones_service.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/logic_config/hub_lists.hpp"
#include "desktop/session/session.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/fake_hub.hpp"

namespace {

using commons::logger::testing::Capture;
using commons::logic_config::modes::OperationModeService;
using commons::logic_config::schedules::ScheduleService;
using halvane::testing::Answer;
using halvane::testing::FakeHub;
using halvane::testing::Harness;

using halvane::testing::error;
using halvane::testing::kNull;
using halvane::testing::ok;
// Answers are compared as whole JSON text, so this pins the kind, the message and the order of the
// keys.
const Answer kNoSession = error(R"({"kind":"other","message":"session not initialized"})");

// The base fixture is built first, so its store and data_dir are ready when the session's
// initializer uses them. The two services stay reachable as members, so a test can pass the same
// objects to the connect routine's lists and read them directly.
struct LogicConfigCommands : halvane::testing::SettingsFixture {
  Harness h;
  FakeHub hub;
  std::shared_ptr<hlvn::session::Session> session =
      std::make_shared<hlvn::session::Session>(store, halvane::testing::dev_hub_client(), data_dir);
  std::shared_ptr<OperationModeService> modes = std::make_shared<OperationModeService>();
  std::shared_ptr<ScheduleService> schedules = std::make_shared<ScheduleService>();

  // The registry gets the same shared pointers the fixture keeps, so what a command does to a
  // service shows in the member too. Nobody is signed in yet: a test that needs tokens calls
  // sign_in() first.
  LogicConfigCommands() {
    session->start_token_listener(h.executor());
    h.registry().manage(session);
    h.registry().manage(modes);
    h.registry().manage(schedules);
  }
  // The session as a sign-in to the fake hub leaves it.
  void sign_in() {
    // The tokens come from the fake hub itself and its base URL goes into the session with them,
    // so the commands' requests land in the log that calls() reads. The module id "hub-1" is the
    // one the last test takes over with first.
    auto pair = hub.tokens().issue("alice");
    session->set_user("alice");
    session->update_after_sign_in(hub.base_url(), pair.refresh_token, commons::modules::ModuleId{"hub-1"}, "alice",
                                  pair.access_token, "127.0.0.1");
  }
  // "METHOD target body" of each request the hub received.
  std::vector<std::string> calls() {
    // Requests stand in the order the hub's log holds them. An empty body adds no trailing space,
    // so a read is exactly "GET /v1/modes". After hub.clear_log() the list starts anew.
    std::vector<std::string> out;
    for (const auto& r : hub.requests())
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
};

// The commands' entry lines: debug level, the area's target.
std::vector<std::string> entries(const Capture& capture) {
  // Lines from other areas are skipped, so their logging cannot disturb the exact comparisons. A
  // matching record at the wrong level fails the test but is still collected.
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.target.starts_with("hlvn::logic_config::interface::")) {
      EXPECT_EQ(r.level, commons::logger::Level::Debug) << r.message;
      // What follows the last colon of the target becomes the prefix: a target ending in "::mode"
      // with the message "logic_config:get_modes" gives "mode: logic_config:get_modes".
      out.push_back(r.target.substr(r.target.rfind(':') + 1) + ": " + r.message);
    }
  }
  return out;
}

TEST_F(LogicConfigCommands, EveryCommandChangesTheHubAndTheNextReadSeesIt) {
  hub.lists().set_modes(R"([{"i":1,"n":"Home"}])");
  sign_in();
  Capture capture;
  // The keys are in the order the answers write them, because this text is compared unchanged with
  // both the PATCH body and the next read. It fills "m" and "e", which a newly added schedule has
  // empty.
  const std::string schedule =
      R"({"i":1,"t":1,"n":"Lights","v":0,"m":[1],"e":[{"m":1,"st":3600,"et":7200,"a":false,"t":1,"v":1}]})";

  EXPECT_EQ(h.invoke("logic_config_get_modes"), ok(R"([{"i":1,"n":"Home"}])"));
  // The call carries no id; the hub assigns one. With "Home" holding 1 the new mode becomes 2,
  // which the rename below relies on.
  EXPECT_EQ(h.invoke("logic_config_add_mode", R"({"name":"Away"})"), kNull);
  EXPECT_EQ(h.invoke("logic_config_update_mode_name", R"({"id":2,"name":"Holiday"})"), kNull);
  EXPECT_EQ(h.invoke("logic_config_delete_mode", R"({"id":1})"), kNull);
  EXPECT_EQ(h.invoke("logic_config_get_modes"), ok(R"([{"i":2,"n":"Holiday"}])"));
  EXPECT_EQ(h.invoke("logic_config_get_schedules"), ok("[]"));
  // The value is the smallest a signed 32-bit integer can hold, and it has to come through the
  // request and the read back without change.
  EXPECT_EQ(h.invoke("logic_config_add_schedule", R"({"scheduleType":1,"name":"Lights","value":-2147483648})"), kNull);
  EXPECT_EQ(h.invoke("logic_config_get_schedules"),
            ok(R"([{"i":1,"t":1,"n":"Lights","v":-2147483648,"m":[],"e":[]}])"));
  // The argument wraps the record in "schedule", while the request body expected below is the bare
  // record.
  EXPECT_EQ(h.invoke("logic_config_update_schedule", R"({"schedule":)" + schedule + "}"), kNull);
  EXPECT_EQ(h.invoke("logic_config_get_schedules"), ok("[" + schedule + "]"));
  EXPECT_EQ(h.invoke("logic_config_delete_schedule", R"({"id":1})"), kNull);
  EXPECT_EQ(h.invoke("logic_config_get_schedules"), ok("[]"));

  // Twelve commands make fourteen requests. The two extra are the GETs between the three mode
  // changes, where no read command was called: an accepted change is followed by one fresh GET of
  // its list before anything else is sent. The mode read after the delete adds no second GET.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         "GET /v1/modes",
                         R"(PUT /v1/modes {"n":"Away"})",
                         "GET /v1/modes",
                         R"(PATCH /v1/modes {"i":2,"n":"Holiday"})",
                         "GET /v1/modes",
                         R"(DELETE /v1/modes {"i":1})",
                         "GET /v1/modes",
                         "GET /v1/schedules",
                         R"(PUT /v1/schedules {"t":1,"n":"Lights","v":-2147483648})",
                         "GET /v1/schedules",
                         "PATCH /v1/schedules " + schedule,
                         "GET /v1/schedules",
                         R"(DELETE /v1/schedules {"i":1})",
                         "GET /v1/schedules",
                     }));
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the header begins with "Bearer ".
  for (const auto& r : hub.requests()) EXPECT_EQ(r.header("authorization")->rfind("Bearer ", 0), 0u);
  // The add commands log neither name nor value, and the schedule update logs only the id. The
  // mode rename is the one entry here that includes a name.
  EXPECT_EQ(entries(capture), (std::vector<std::string>{
                                  "mode: logic_config:get_modes",
                                  "mode: logic_config:add_mode",
                                  "mode: logic_config:update_mode_name - id: 2, name: Holiday",
                                  "mode: logic_config:delete_mode - id: 1",
                                  "mode: logic_config:get_modes",
                                  "schedule: logic_config:get_schedules",
                                  "schedule: logic_config:add_schedule",
                                  "schedule: logic_config:get_schedules",
                                  "schedule: logic_config:update_schedule - id: 1",
                                  "schedule: logic_config:get_schedules",
                                  "schedule: logic_config:delete_schedule - id: 1",
                                  "schedule: logic_config:get_schedules",
                              }));
}

// Without token data every command fails after its entry line and sends nothing, also while
// lists are cached.
TEST_F(LogicConfigCommands, WithoutASessionEveryCommandFailsAfterItsEntryLine) {
  // Both lists are read while signed in so that they are cached. A command that answered from its
  // cache without looking at the session would then return "[]" instead of the error.
  sign_in();
  ASSERT_EQ(h.invoke("logic_config_get_modes"), ok("[]"));
  ASSERT_EQ(h.invoke("logic_config_get_schedules"), ok("[]"));
  session->clear_access_token(true);
  // The two preparing reads are dropped from the log, otherwise the check for no requests at the
  // end could not hold.
  hub.clear_log();
  Capture capture;
  struct Case {
    const char* command;
    const char* args;
    const char* entry;
  };
  // The ids 3, 7 and 9 are in neither list, yet the expected answer is the session error, so that
  // check comes ahead of any complaint about an unknown id. The schedule with id 9 leaves out "m"
  // and "e" and still reads, since its entry line is reached.
  const Case cases[] = {
      {"logic_config_get_modes", "{}", "mode: logic_config:get_modes"},
      {"logic_config_add_mode", R"({"name":"Secret name"})", "mode: logic_config:add_mode"},
      {"logic_config_update_mode_name", R"({"id":3,"name":"Hall"})",
       "mode: logic_config:update_mode_name - id: 3, name: Hall"},
      {"logic_config_delete_mode", R"({"id":7})", "mode: logic_config:delete_mode - id: 7"},
      {"logic_config_get_schedules", "{}", "schedule: logic_config:get_schedules"},
      {"logic_config_add_schedule", R"({"scheduleType":0,"name":"Heat","value":20})",
       "schedule: logic_config:add_schedule"},
      {"logic_config_update_schedule", R"({"schedule":{"i":9,"t":0,"n":"Unknown to the hub","v":1}})",
       "schedule: logic_config:update_schedule - id: 9"},
      {"logic_config_delete_schedule", R"({"id":7})", "schedule: logic_config:delete_schedule - id: 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Clearing per case lets the comparison below demand exactly one entry line, which also proves
    // that "Secret name" is not logged.
    capture.clear();
    EXPECT_EQ(h.invoke(c.command, c.args), kNoSession);
    EXPECT_EQ(entries(capture), std::vector<std::string>{c.entry});
  }
  EXPECT_TRUE(hub.requests().empty());
}

// An argument that is missing or does not read refuses the call before its body: no entry line,
// no request.
TEST_F(LogicConfigCommands, ArgumentsThatDoNotReadAreRefusedBeforeTheBody) {
  sign_in();
  Capture capture;
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The ids and the schedule type are unsigned 8-bit, so 256 and -1 fall just outside 0 to 255;
  // 2147483648 is one above the largest signed 32-bit value. Fractions and numbers in quotes are
  // not converted. A fault inside the schedule record is reported under the outer argument
  // `schedule`, as with its "t" of 256.
  const Case cases[] = {
      {"logic_config_delete_mode", R"({"id":256})",
       "invalid args `id` for command `logic_config_delete_mode`: invalid value: integer `256`, expected u8"},
      {"logic_config_update_mode_name", R"({"id":-1,"name":"A"})",
       "invalid args `id` for command `logic_config_update_mode_name`: invalid value: integer `-1`, expected u8"},
      {"logic_config_delete_schedule", R"({"id":1.5})",
       "invalid args `id` for command `logic_config_delete_schedule`: invalid type: floating point `1.5`, expected u8"},
      {"logic_config_delete_mode", R"({"id":"7"})",
       "invalid args `id` for command `logic_config_delete_mode`: invalid type: string \"7\", expected u8"},
      {"logic_config_update_mode_name", R"({"id":1})",
       "invalid args `name` for command `logic_config_update_mode_name`: command logic_config_update_mode_name missing "
       "required key name"},
      {"logic_config_add_mode", R"({"name":5})",
       "invalid args `name` for command `logic_config_add_mode`: invalid type: integer `5`, expected a string"},
      {"logic_config_add_schedule", R"({"scheduleType":256,"name":"A","value":0})",
       "invalid args `scheduleType` for command `logic_config_add_schedule`: invalid value: integer `256`, expected "
       "u8"},
      {"logic_config_add_schedule", R"({"scheduleType":-1,"name":"A","value":0})",
       "invalid args `scheduleType` for command `logic_config_add_schedule`: invalid value: integer `-1`, expected u8"},
      {"logic_config_add_schedule", R"({"scheduleType":1,"name":"A","value":2147483648})",
       "invalid args `value` for command `logic_config_add_schedule`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"logic_config_update_schedule", R"({"schedule":{"i":1,"t":1,"v":0}})",
       "invalid args `schedule` for command `logic_config_update_schedule`: missing field `n`"},
      {"logic_config_update_schedule", R"({"schedule":{"i":1,"t":256,"n":"A","v":0}})",
       "invalid args `schedule` for command `logic_config_update_schedule`: invalid value: integer `256`, expected u8"},
  };
  for (const auto& c : cases) {
    // Several cases share a command, so the arguments are what tells a failing case apart.
    SCOPED_TRACE(c.args);
    // These refusals are a plain JSON string, not the kind and message object of kNoSession.
    // Encoding the expected text escapes its inner quotes, as in the case of the string "7".
    EXPECT_EQ(h.invoke(c.command, c.args), error(commons::json::to_json(std::string(c.error))));
  }
  EXPECT_TRUE(entries(capture).empty());
  EXPECT_TRUE(hub.requests().empty());
}

// A change the hub refuses is the hub's problem record; the cached list stays and is served
// without a request.
TEST_F(LogicConfigCommands, AChangeTheHubRefusesLeavesTheCachedListAsItWas) {
  hub.lists().set_modes(R"([{"i":1,"n":"Home"}])");
  sign_in();
  // This read fills the cache; without it the later read would have to send a GET and the request
  // list would differ.
  ASSERT_EQ(h.invoke("logic_config_get_modes"), ok(R"([{"i":1,"n":"Home"}])"));
  // The hub's 404 record is passed on whole under "problem", with the refused id 9 in "instance".
  EXPECT_EQ(h.invoke("logic_config_update_mode_name", R"({"id":9,"name":"Nowhere"})"),
            error(R"({"kind":"problem","message":{"type":"about:blank","title":"Not Found","status":404,)"
                  R"("detail":"no such id","instance":9}})"));
  EXPECT_EQ(h.invoke("logic_config_get_modes"), ok(R"([{"i":1,"n":"Home"}])"));
  // No GET follows the refused PATCH, unlike after an accepted change, so the last read came from
  // the cache.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /v1/modes", R"(PATCH /v1/modes {"i":9,"n":"Nowhere"})"}));
}

// The three caches as the connect routine's lists: filled in turn, a list of the same hub kept,
// dropped when another hub takes over and on disconnect.
TEST_F(LogicConfigCommands, TheCachesAreTheConnectRoutinesListsInTheirOrder) {
  using hlvn::modules::interface::HubLists;
  // Schedules and modes are the registered objects, so the commands see what these lists fill or
  // drop. The timezone service exists only inside the lists.
  HubLists lists(hlvn::logic_config::hub_lists::hub_lists(
      schedules, modes, std::make_shared<commons::modules::timezones::TimezoneService>()));
  hub.lists().set_schedules(R"([{"i":1,"t":1,"n":"Lights","v":0}])");
  // The body is not JSON, so filling the timezones fails with a decoding error in both rounds and
  // that list never counts as filled.
  hub.route("GET", "/v1/timezones", halvane::testing::Reply{502, "bad gateway"});
  sign_in();
  auto fill = [&] {
    std::vector<std::string> out;
    for (const auto& list : lists.lists()) {
      // The coroutine reaches its captures through the lambda object, a temporary that lives until
      // the end of this full expression. Joining inside the same expression keeps it alive until
      // the coroutine is done, and also makes the lists fill strictly one after another.
      auto filled =
          commons::runtime::spawn(h.executor(),
                                  [&]() -> boost::asio::awaitable<std::string> {
                                    auto r = co_await list->fill(session->http_client(), session->get_url(),
                                                                 *session->token_data());
                                    co_return std::string(list->name()) + (r ? " ok" : " " + r.error().display());
                                  }())
              .blocking_join();
      // A join that yields no value becomes "no answer", which matches none of the expected lines.
      out.push_back(filled.value_or("no answer"));
    }
    return out;
  };
  const std::vector<std::string> answers{"schedules ok", "operation modes ok",
                                         "timezones error decoding response body"};

  lists.take_over(commons::modules::ModuleId{"hub-1"});
  EXPECT_EQ(fill(), answers);
  lists.take_over(commons::modules::ModuleId{"hub-1"});
  EXPECT_EQ(fill(), answers);  // only the list that failed is asked for again
  // Three requests come from the first round and one from the second: the kept schedules and modes
  // answer "ok" without being fetched again.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"GET /v1/schedules", "GET /v1/modes", "GET /v1/timezones", "GET /v1/timezones"}));
  EXPECT_EQ(schedules->get_schedule(1)->n, "Lights");
  lists.take_over(commons::modules::ModuleId{"hub-2"});
  // The lookup reads only what is cached and does not fetch, so an empty result shows the takeover
  // dropped the list.
  EXPECT_EQ(schedules->get_schedule(1), std::nullopt);
  // The modes are cached again here so that clear() has something to drop. The single GET after
  // the log is emptied then proves that it did.
  ASSERT_EQ(h.invoke("logic_config_get_modes"), ok("[]"));
  lists.clear();
  hub.clear_log();
  ASSERT_EQ(h.invoke("logic_config_get_modes"), ok("[]"));
  EXPECT_EQ(calls(), std::vector<std::string>{"GET /v1/modes"});
}

}  // namespace
