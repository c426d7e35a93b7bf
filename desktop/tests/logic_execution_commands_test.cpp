// The simulation commands that run and read blocks, through the command table over the services
// that the set-up step builds: a configuration made with the logic editing commands runs by
// command and its changes reach the window as events, in order; the argument handling of the
// optional value, the log records and the failures; and the block event emitter's order and
// failure handling.

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/logger/testing.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/logic_config/modes_service.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/logic/block_events_emitter.hpp"
#include "desktop/tests/app_fixture.hpp"
#include "testing/logic_fixture.hpp"

namespace {

using commons::descriptors::block::LogicBlockType;
using halvane::testing::Answer;
using halvane::testing::make_descriptor;
using halvane::testing::VarType;
using Event = std::pair<std::string, std::string>;

// Sends the simulation commands by name with JSON arguments through the command table and compares
// the answers, the log records and the exact sequence of window events. Each fixture test starts
// from three block types (a source, an incrementer and a sink), places and links blocks with
// editor commands, then runs them by command or by a mode flag. Events pile up in the app handle
// for the length of a test, so a later comparison includes what earlier calls left there. The last
// test needs no app: it gives the emitter two callbacks of its own and watches what reaches them.
constexpr std::string_view kTarget = "hlvn::logic::interface::execution";
const std::string kSourceScript = "output::set(\"out1\", input::value())\n";
const std::string kAddOneScript = "output::set(\"out1\", input::value() + 1)\n";

struct ExecutionCommands : halvane::testing::SetUpApp {
  void SetUp() override {
    // A failed ASSERT inside the lambda returns from the lambda alone, so the remaining types are
    // still added and SetUp goes on. ASSERT also requires that the lambda returns void.
    auto add = [&](std::string name, LogicBlockType group, std::vector<VarType> outputs, std::vector<VarType> inputs,
                   const std::string& script) {
      auto d = make_descriptor(std::move(name), std::move(outputs), std::move(inputs));
      d.group = group;
      ASSERT_TRUE(descriptors()->write()->add(d, script).ok());
    };
    add("src", LogicBlockType::Input, {VarType::Number}, {}, kSourceScript);
    add("inc", LogicBlockType::Process, {VarType::Number}, {VarType::Number}, kAddOneScript);
    add("sink", LogicBlockType::Output, {}, {VarType::Number}, "register::set(input::value())\n");
    open_hub_logic("hub-a");
  }
  // Pastes its arguments into the JSON unescaped, so they must not contain quotes or backslashes.
  // The id doubles as the block's name. An empty io_type leaves the ioType key out altogether,
  // while "constant" adds ,"ioType":"constant" before the closing brace.
  void place(const std::string& id, const std::string& type, const std::string& group,
             const std::string& io_type = "") {
    ASSERT_EQ(edit("CreateBlock", R"({"id":")" + id + R"(","descriptor_id":{"provider":"acme","name":")" + type +
                                      R"(","version":1},"group":")" + group + R"(","name":")" + id + R"(")" +
                                      (io_type.empty() ? "" : R"(,"ioType":")" + io_type + "\"") + "}"),
              Answer::ok("null"));
  }
  // Block ids go in as JSON strings but channel ids as bare numbers. The tests link channel 1 to
  // channel 1, the channel that also appears in the expected events.
  void connect(const std::string& from, int out, const std::string& to, int in) {
    ASSERT_EQ(edit("CreateLink", R"({"src":{"blockId":")" + from + R"(","channelId":)" + std::to_string(out) +
                                     R"(},"dst":{"blockId":")" + to + R"(","channelId":)" + std::to_string(in) + "}}"),
              Answer::ok("null"));
  }
};

// The expected payload of a logic_state event. It is compared as text, so key order and spacing
// count, and the value is a quoted string even when it is a number.
std::string state(const std::string& block, int channel, const std::string& direction, const std::string& value) {
  return R"({"pointer":{"blockId":")" + block + R"(","channelId":)" + std::to_string(channel) + R"(},"direction":")" +
         direction + R"(","value":")" + value + R"("})";
}

TEST_F(ExecutionCommands, AConfigurationMadeByTheEditorRunsByCommandAndShowsItsChangesInOrder) {
  // src -> a -> sink, and src -> b. The wave after src: its linked inputs in link-list order (the
  // repository orders links by id, which puts the link to b first), then a and b in block-list
  // order; the next wave reaches sink.
  place("src", "src", "input");
  place("a", "inc", "process");
  place("b", "inc", "process");
  place("sink", "sink", "output");
  connect("src", 1, "a", 1);
  connect("src", 1, "b", 1);
  connect("a", 1, "sink", 1);

  ASSERT_EQ(h.invoke("logic_execute", R"({"blockId":"src","value":"-7"})"), Answer::ok("null"));
  // The source passes -7 on unchanged, a and b each give -7 + 1 = -6, and the sink, which has no
  // output, shows its result as a register event. The inputs arrive b first and the outputs a
  // first, so only an exact list comparison holds both orders. The register payload spells its key
  // block_id, unlike the blockId of the state events.
  const std::vector<Event> expected = {
      {"logic_state", state("src", 1, "output", "-7")},
      {"logic_state", state("b", 1, "input", "-7")},
      {"logic_state", state("a", 1, "input", "-7")},
      {"logic_state", state("a", 1, "output", "-6")},
      {"logic_state", state("b", 1, "output", "-6")},
      {"logic_state", state("sink", 1, "input", "-6")},
      {"logic_register", R"({"block_id":"sink","value":"-6"})"},
  };
  EXPECT_EQ(app_handle->events(), expected);
}

TEST_F(ExecutionCommands, TheValueIsAnOptionalIntegerTextReadBeforeTheBodyRuns) {
  place("src", "src", "input");
  struct Case {
    std::string args;
    // Compared only when a log text is given. For arguments that are refused, just the error kind
    // is checked, so those rows leave it at its default.
    Answer answer;
    std::string log;  // the body's record; empty when the body must not run
  };
  const std::string bad_value = "invalid args `value` for command `logic_execute`: ";
  // A plus sign is accepted and gone from the logged number, and null means the same as a missing
  // value. The unknown block still logs its record, because the body runs before the lookup fails.
  // A JSON number, a fraction and a missing blockId are refused earlier, as is
  // 9223372036854775808, one more than the largest signed 64-bit integer.
  const Case cases[] = {
      {R"({"blockId":"src","value":"+12"})", Answer::ok("null"), "logic:logic_execute: block: src, io: Some(12)"},
      {R"({"blockId":"src","value":null})", Answer::ok("null"), "logic:logic_execute: block: src, io: None"},
      {R"({"blockId":"src"})", Answer::ok("null"), "logic:logic_execute: block: src, io: None"},
      {R"({"blockId":"nope","value":"1"})", Answer::error(R"("block not found")"),
       "logic:logic_execute: block: nope, io: Some(1)"},
      {R"({"blockId":"src","value":7})", {}, ""},
      {R"({"blockId":"src","value":"7.5"})", {}, ""},
      {R"({"blockId":"src","value":"9223372036854775808"})", {}, ""},
      {R"({"value":"1"})", {}, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the records of one call cannot count for the next.
    commons::logger::testing::Capture logs;
    const auto answer = h.invoke("logic_execute", c.args);
    std::vector<std::string> body_records;
    // Keeps the command body's own records by their target; whatever else logs during the run is
    // ignored.
    for (const auto& r : logs.records())
      if (r.target == kTarget) body_records.push_back(r.message);
    if (c.log.empty()) {
      EXPECT_EQ(answer.kind, Answer::Kind::Error) << c.args;
      EXPECT_TRUE(body_records.empty()) << c.args;
    } else {
      EXPECT_EQ(answer, c.answer) << c.args;
      EXPECT_EQ(body_records, std::vector<std::string>{c.log}) << c.args;
    }
  }
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // prefix begins with a quote because the error is a JSON string; the reason after the colon is
  // left open.
  EXPECT_EQ(h.invoke("logic_execute", R"({"blockId":"src","value":7})").json.rfind("\"" + bad_value, 0), 0u);
}

TEST_F(ExecutionCommands, AFailedRunRaisesNoEvent) {
  place("a", "inc", "process");
  // A process block given a value on channel 0 fails; the change list never reaches the window.
  EXPECT_EQ(h.invoke("logic_execute", R"({"blockId":"a","value":"1"})"),
            Answer::error(R"("input descriptor not found during execute_process, channel_id is 0")"));
  EXPECT_EQ(h.invoke("logic_execute", R"({"blockId":"gone","value":"1"})"), Answer::error(R"("block not found")"));
  // Covers both failures above: the block that exists but cannot take the value, and the block
  // that is not there.
  EXPECT_TRUE(app_handle->events().empty());
}

TEST_F(ExecutionCommands, SettingAModesFlagRunsThatModesBlocksAndTheWindowSeesTheirChanges) {
  // Written out by hand because place() has no argument for the config that ties the block to mode
  // 3.
  ASSERT_EQ(edit("CreateBlock",
                 R"({"id":"mode","descriptor_id":{"provider":"acme","name":"src","version":1},)"
                 R"("group":"input","name":"mode","ioType":"operation_mode","config":{"operation_mode":"3"}})"),
            Answer::ok("null"));
  place("a", "inc", "process");
  connect("mode", 1, "a", 1);
  auto modes = h.registry().get<commons::logic_config::modes::OperationModeService>();
  ASSERT_TRUE(modes);
  // This call must add nothing to the events, or the list below would no longer match.
  modes->set_mode_state(2, true);  // no block of mode 2
  modes->set_mode_state(3, true);
  // The mode block puts out its mode number, 3, and a turns it into 3 + 1 = 4.
  const std::vector<Event> expected = {
      {"logic_state", state("mode", 1, "output", "3")},
      {"logic_state", state("a", 1, "input", "3")},
      {"logic_state", state("a", 1, "output", "4")},
  };
  // The runs happen in the background.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for the number of events, not their content. At the deadline the loop simply ends, and
  // the comparison after it reports what did arrive.
  while (app_handle->events().size() < expected.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(app_handle->events(), expected);
  EXPECT_TRUE(modes->get_mode_state(3));
}

TEST_F(ExecutionCommands, ConstantRunsSynchronisationAndTheScheduledExecutionSwitches) {
  // No constant block: null and no event.
  EXPECT_EQ(h.invoke("logic_execute_all_constant_blocks"), Answer::ok("null"));
  EXPECT_TRUE(app_handle->events().empty());
  // No config is given, and the constant runs with 0, so a yields 0 + 1 = 1.
  place("k", "src", "input", "constant");
  place("a", "inc", "process");
  connect("k", 1, "a", 1);
  // Starts after the first, empty run, so the record looked for at the end must come from the
  // second one.
  commons::logger::testing::Capture logs;
  EXPECT_EQ(h.invoke("logic_execute_all_constant_blocks"), Answer::ok("null"));
  const std::vector<Event> ran = {
      {"logic_state", state("k", 1, "output", "0")},
      {"logic_state", state("a", 1, "input", "0")},
      {"logic_state", state("a", 1, "output", "1")},
  };
  EXPECT_EQ(app_handle->events(), ran);
  // Synchronising a reports its stored values again, without running it.
  EXPECT_EQ(h.invoke("logic_synchronize_blocks_state", R"({"blockId":"a"})"), Answer::ok("null"));
  auto events = app_handle->events();
  // Must stop the test on a mismatch, since the next line steps three events into the list. The
  // five are three from the run and two from the synchronisation.
  ASSERT_EQ(events.size(), 5u);
  // The two reported values may come in either order, but a missing or doubled one still fails the
  // comparison.
  std::multiset<Event> synced(events.begin() + 3, events.end());
  EXPECT_EQ(synced, (std::multiset<Event>{{"logic_state", state("a", 1, "input", "0")},
                                          {"logic_state", state("a", 1, "output", "1")}}));
  EXPECT_EQ(h.invoke("logic_synchronize_blocks_state", R"({"blockId":"gone"})"), Answer::error(R"("block not found")"));
  EXPECT_EQ(app_handle->events().size(), 5u);
  // Start is sent twice on purpose: starting what has already been started answers null as well.
  for (const char* command : {"logic_scheduled_exec_start", "logic_scheduled_exec_start", "logic_scheduled_exec_reset",
                              "logic_scheduled_exec_stop"})
    EXPECT_EQ(h.invoke(command), Answer::ok("null")) << command;
  for (const char* line :
       {"logic:logic_execute_all_constant_blocks", "logic:logic_synchronize_blocks_state: block: a",
        "logic:logic_scheduled_exec_start", "logic:logic_scheduled_exec_stop", "logic:logic_scheduled_exec_reset"})
    EXPECT_TRUE(logs.contains(line)) << line;
}

// An unknown version answers null, not an error, whereas an id without name and version is an
// error. The script comes back as a JSON string, with its quotes and final newline escaped.
TEST_F(ExecutionCommands, ScriptCodeOfALoadedBlockTypeOrNull) {
  commons::logger::testing::Capture logs;
  EXPECT_EQ(h.invoke("logic_get_script_code", R"({"id":{"provider":"acme","name":"inc","version":1}})"),
            Answer::ok(R"("output::set(\"out1\", input::value() + 1)\n")"));
  EXPECT_EQ(h.invoke("logic_get_script_code", R"({"id":{"provider":"acme","name":"inc","version":2}})"),
            Answer::ok("null"));
  EXPECT_TRUE(logs.contains("logic:logic_get_script_code"));
  EXPECT_EQ(h.invoke("logic_get_script_code", R"({"id":{"provider":"acme"}})").kind, Answer::Kind::Error);
}

using hlvn::logic::block_events_emitter::BlockEventsEmitter;
using hlvn::logic::block_events_emitter::BlockRegisterEvent;
using hlvn::logic::block_events_emitter::BlockStateEvent;

TEST(BlockEventsEmitter, StatesGoOutBeforeRegistersAndAFailedEmitStopsOnlyItself) {
  std::vector<std::string> sent;
  // Both callbacks note the attempt before they return, so a failed emit still appears in the sent
  // list. The state callback fails for the value 2 alone, the register callback on each call.
  BlockEventsEmitter emitter(
      [&](std::string_view name, const BlockStateEvent& e) -> commons::Status {
        sent.push_back(std::string(name) + " " + e.value.to_text());
        if (e.value.to_text() == "2") return commons::err("window gone");
        return {};
      },
      [&](std::string_view name, const BlockRegisterEvent& e) -> commons::Status {
        sent.push_back(std::string(name) + " " + std::to_string(e.value));
        return commons::err("no window");
      });
  using commons::logic::events::BlockChannelValue;
  auto change = [](std::int64_t v) {
    return BlockStateEvent{{commons::logic::block::BlockId("b"), 1}, {}, BlockChannelValue::integer(v)};
  };
  {
    // This capture ends with the block, before the next one begins. Two empty lists must lead to
    // no callback and no log record.
    commons::logger::testing::Capture logs;
    emitter.on_block_events({}, {});
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(logs.records().empty());
  }
  commons::logger::testing::Capture logs;
  emitter.on_block_events({change(1), change(2), change(3)}, {BlockRegisterEvent{"b", 9}});
  // 3 follows the failed 2, and the register still goes out after a state has failed.
  EXPECT_EQ(sent, (std::vector<std::string>{"logic_state 1", "logic_state 2", "logic_state 3", "logic_register 9"}));
  std::vector<std::string> errors;
  for (const auto& r : logs.records())
    if (r.level == commons::logger::Level::Error && r.target == "hlvn::logic::block_events_emitter")
      errors.push_back(r.message);
  // Two of the four attempts fail, and each leaves one error record with the event name and the
  // callback's own text, in sending order.
  EXPECT_EQ(errors, (std::vector<std::string>{"Unable to emit logic_state change: window gone",
                                              "Unable to emit logic_register change: no window"}));
}

}  // namespace
