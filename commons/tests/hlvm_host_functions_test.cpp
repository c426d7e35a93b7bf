// The host functions of block scripts, driven by tiny compiled scripts in a process run: what
// each stores, returns and records as events, what each refuses and logs; and, called directly,
// the argument-count, context and result-slot checks that a compiled script cannot reach.

#include <gtest/gtest.h>

#include <functional>

#include "commons/hlvm/ext.hpp"
#include "commons/hlvm/hlvm.hpp"
#include "commons/logger/testing.hpp"
#include "commons/tests/hlvm_support.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

using logger::Level;
using logger::testing::Capture;
using logic::events::BlockIoDirection;
using logic::events::BlockStateEvent;

// Each declared type occurs with a usable default, and "bad" and "broken" have boolean defaults
// that are neither true nor false. Those two entries therefore start without a value, which is how
// the tests reach the "no state" branches. The place in the output list gives the channel: flag is
// 1, level 2, label 3 and bad 4.
LogicBlockDescriptor probe() {
  LogicBlockDescriptor d;
  d.id = {"acme", "probe", 1};
  d.group = LogicBlockType::Process;
  d.inputs = {io("in1", VarType::Number, "0"), io("in2", VarType::String, "x")};
  d.outputs = {io("flag", VarType::Boolean, "false"), io("level", VarType::Number, "5"),
               io("label", VarType::String, "hi"), io("bad", VarType::Boolean, "maybe")};
  d.state = {var("count", VarType::Number, "3"), var("on", VarType::Boolean, "true"),
             var("name", VarType::String, "abc"), var("broken", VarType::Boolean, "yes")};
  // One variable for each configuration type. The texts come from the map in run_cases, so the
  // defaults written here are not what the scripts read.
  d.config = {var("enabled", VarType::Boolean, "false"), var("limit", VarType::Number, "0"),
              var("title", VarType::String, ""),         var("choice", VarType::Enum, "0"),
              var("plan", VarType::Schedule, ""),        var("om", VarType::OperationMode, "")};
  return d;
}

// An output event that a case expects: the one-based channel of the output and the value it
// carries.
struct Event {
  std::uint32_t channel;
  VarVal value;
};

// One script with all its expected effects. The events are listed in the order of the writes, and
// an empty optional in the state list means that the key must be absent.
struct Case {
  std::string name;
  std::string script;
  std::string error;  // "" for success
  std::string log;    // an error record the run must leave, "" for none
  std::vector<Event> events;
  std::vector<std::pair<StateKey, std::optional<VarVal>>> state;
  // Changes the stored state before the run, for values that a script could not write itself
  // because the type checks refuse them.
  std::function<void(LogicBlockState&)> seed = {};
};

// Runs each script in a bench of its own and compares the result, the events, the error records
// and the stored state. The state is compared after failures too, so a case can show that a
// refused write changed nothing.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunBench bench(probe());
    // The texts include ones that do not convert, such as "TRUE" and "12abc", and a key that the
    // descriptor does not declare.
    bench.config_map = {{"enabled", "TRUE"}, {"limit", "12abc"}, {"title", "Hall"},  {"choice", "7"},
                        {"plan", ""},        {"om", "-3"},       {"undeclared", "1"}};
    // The seed comes after the bench has filled in the defaults, so its values replace them.
    if (c.seed) c.seed(*bench.state);
    const auto image = compile_script(c.script);
    // The capture starts after compilation, so that just the records of the run are looked at.
    Capture logs;
    // The event arrives on channel 1 with the value 7. The scripts therefore find 7 in in1 and in
    // input::value, and "in1" as their channel.
    BlockStateEvent trigger{{bench.block_id, 1}, BlockIoDirection::Input, logic::events::BlockChannelValue::integer(7)};
    auto result = hlvm::execute_process(bench.run(image), trigger);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      // The sizes must agree before the loop, which uses one index for both lists. The assertion
      // leaves the function on a mismatch, so later cases are not run.
      ASSERT_EQ(result->size(), c.events.size());
      for (std::size_t i = 0; i < c.events.size(); ++i) {
        const auto& e = (*result)[i];
        EXPECT_EQ(e.pointer.block_id.str(), "blk");
        EXPECT_EQ(e.pointer.channel_id, c.events[i].channel);
        EXPECT_EQ(e.direction, BlockIoDirection::Output);
        EXPECT_TRUE(same(hlvm::ext::to_var_val(e.value), c.events[i].value)) << show(hlvm::ext::to_var_val(e.value));
      }
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), c.error);
    }
    // Without an expected record the flag starts as true and an error record is itself a failure.
    // With one, at least one error record must match the full text; further error records are
    // tolerated.
    bool logged = c.log.empty();
    for (const auto& r : logs.records())
      if (r.level == Level::Error) {
        EXPECT_FALSE(c.log.empty()) << "unexpected error record: " << r.message;
        logged |= r.message == c.log;
      }
    EXPECT_TRUE(logged) << "no error record " << c.log;
    for (const auto& [key, value] : c.state)
      EXPECT_TRUE(same(bench.state->get(key), value)) << key.id << ": " << show(bench.state->get(key));
  }
}

// Setting is judged by the declared type of the output: a boolean output takes booleans alone, a
// number output also takes booleans and floats, and a string output takes texts. A refusal gives
// 313 to the caller and the reason to the log.
TEST(HostFunctions, OutputSetGetAndToggle) {
  // These seeds put a value of the wrong type under a declared output. Scripts cannot do that, as
  // output::set would refuse it, but the reading side has checks for it.
  auto flag_int = [](LogicBlockState& s) { s.insert_value(StateKey::output("flag"), I(1)); };
  auto label_int = [](LogicBlockState& s) { s.insert_value(StateKey::output("label"), I(1)); };
  auto level_text = [](LogicBlockState& s) { s.insert_value(StateKey::output("level"), T("t")); };
  // An undeclared output is skipped silently: set makes no event and no entry, and get gives 0.
  // Equal values are not merged, so two writes of false make two events. Toggle needs a stored
  // value first, so an unknown id fails, while "ghost" with a value passes without an event and
  // stays true. "flag" holding 1 is declared boolean, yet the held integer is refused.
  run_cases({
      {"boolean takes true",
       "output::set(\"flag\", true)\n",
       "",
       "",
       {{1, B(true)}},
       {{StateKey::output("flag"), B(true)}}},
      {"boolean refuses 1",
       "output::set(\"flag\", 1)\n",
       "313",
       "incorrect output type",
       {},
       {{StateKey::output("flag"), B(false)}}},
      {"number takes a boolean",
       "output::set(\"level\", true)\n",
       "",
       "",
       {{2, B(true)}},
       {{StateKey::output("level"), B(true)}}},
      {"number takes a float", "output::set(\"level\", 2.5)\n", "", "", {{2, F(2.5)}}, {}},
      {"string takes a text",
       "output::set(\"label\", \"hey\")\n",
       "",
       "",
       {{3, T("hey")}},
       {{StateKey::output("label"), T("hey")}}},
      {"string refuses a number", "output::set(\"label\", 5)\n", "313", "incorrect output type", {}, {}},
      {"undeclared output", "output::set(\"nope\", 1)\n", "", "", {}, {{StateKey::output("nope"), std::nullopt}}},
      {"id not a text", "output::set(1, 1)\n", "313", "invalid tag read", {}, {}},
      {"same value twice gives two events",
       "output::set(\"flag\", false)\noutput::set(\"flag\", false)\n",
       "",
       "",
       {{1, B(false)}, {1, B(false)}},
       {}},
      {"get after set sees the new value",
       "output::set(\"level\", 9)\noutput::set(\"level\", output::get(\"level\") + 1)\n",
       "",
       "",
       {{2, I(9)}, {2, I(10)}},
       {}},
      {"get of an undeclared output is 0", "output::set(\"level\", output::get(\"nope\"))\n", "", "", {{2, I(0)}}, {}},
      {"get of an output without a value",
       "x = output::get(\"bad\")\n",
       "313",
       "There was no state for a key: bad",
       {},
       {}},
      {"get of a string output holding a number",
       "x = output::get(\"label\")\n",
       "313",
       "There was no string state for a key: label",
       {},
       {},
       label_int},
      {"get of a number output holding a text",
       "x = output::get(\"level\")\n",
       "313",
       "There was no numeric state for a key: level",
       {},
       {},
       level_text},
      {"get id not a text", "x = output::get(2)\n", "313", "invalid tag read", {}, {}},
      {"toggle twice",
       "output::toggle(\"flag\")\noutput::toggle(\"flag\")\n",
       "",
       "",
       {{1, B(true)}, {1, B(false)}},
       {{StateKey::output("flag"), B(false)}}},
      {"toggle of a number output",
       "output::toggle(\"level\")\n",
       "313",
       "toggle_output: output must be boolean",
       {},
       {}},
      {"toggle of a text", "output::toggle(\"label\")\n", "313", "toggle_output: output must be a number type", {}, {}},
      {"toggle without a value", "output::toggle(\"bad\")\n", "313", "There was no state for a key: bad", {}, {}},
      // The stored value is looked at before the output list.
      {"toggle of an undeclared id", "output::toggle(\"nope\")\n", "313", "There was no state for a key: nope", {}, {}},
      {"toggle of an undeclared id with a value",
       "output::toggle(\"ghost\")\n",
       "",
       "",
       {},
       {{StateKey::output("ghost"), B(true)}},
       [](LogicBlockState& s) { s.insert_value(StateKey::output("ghost"), B(true)); }},
      {"toggle of a boolean output holding an integer",
       "output::toggle(\"flag\")\n",
       "313",
       "incorrect output type",
       {},
       {{StateKey::output("flag"), I(1)}},
       flag_int},
      {"toggle id not a text", "output::toggle(true)\n", "313", "invalid tag read", {}, {}},
      {"a function without a result gives 0",
       "x = output::set(\"flag\", true)\noutput::set(\"level\", x)\n",
       "",
       "",
       {{1, B(true)}, {2, I(0)}},
       {}},
  });
}

// state::set compares the new value with the entry that exists. A numeric entry takes integers,
// floats and booleans, a boolean entry takes booleans and a text entry takes texts. It never
// creates entries, so a mistyped name succeeds and stores nothing.
TEST(HostFunctions, StateConfigAndInputs) {
  // "broken" is declared but has no value, and setting it succeeds without effect. Of the
  // configuration texts, "TRUE" arrives as false, "12abc" as the float 0.0 and the empty schedule
  // text as 0. A NUL byte in a stored text is found when the script reads it, at position 1 of
  // "a", NUL, "b". The unbound register::set ends with 320 and must leave no error record.
  run_cases({
      {"integer entry takes a float",
       "state::set(\"count\", 2.5)\noutput::set(\"level\", state::get(\"count\"))\n",
       "",
       "",
       {{2, F(2.5)}},
       {{StateKey::state("count"), F(2.5)}}},
      {"integer entry takes a boolean",
       "state::set(\"count\", true)\n",
       "",
       "",
       {},
       {{StateKey::state("count"), B(true)}}},
      {"integer entry refuses a text",
       "state::set(\"count\", \"s\")\n",
       "313",
       "incorrect type specified",
       {},
       {{StateKey::state("count"), I(3)}}},
      {"boolean entry refuses 1",
       "state::set(\"on\", 1)\n",
       "313",
       "incorrect type specified",
       {},
       {{StateKey::state("on"), B(true)}}},
      {"boolean entry takes false", "state::set(\"on\", false)\n", "", "", {}, {{StateKey::state("on"), B(false)}}},
      {"text entry takes a text",
       "state::set(\"name\", \"new\")\noutput::set(\"label\", state::get(\"name\"))\n",
       "",
       "",
       {{3, T("new")}},
       {{StateKey::state("name"), T("new")}}},
      {"text entry refuses a number", "state::set(\"name\", 1)\n", "313", "incorrect type specified", {}, {}},
      {"undeclared name creates nothing",
       "state::set(\"ghost\", 1)\noutput::set(\"level\", state::get(\"ghost\"))\n",
       "",
       "",
       {{2, I(0)}},
       {{StateKey::state("ghost"), std::nullopt}}},
      {"entry without a value stays without",
       "state::set(\"broken\", true)\n",
       "",
       "",
       {},
       {{StateKey::state("broken"), std::nullopt}}},
      {"set name not a text", "state::set(1, 1)\n", "313", "invalid tag read", {}, {}},
      {"get name not a text", "x = state::get(1)\n", "313", "state read failure", {}, {}},
      {"scheduler time stamps share the state kind",
       "output::set(\"level\", state::get(\"next_activation_ts\"))\n",
       "",
       "",
       {{2, I(60)}},
       {},
       [](LogicBlockState& s) { s.insert_value(StateKey::state("next_activation_ts"), I(60)); }},
      // Config texts of every variable type, with the silent conversions.
      {"boolean config in capitals is false",
       "output::set(\"flag\", config::get(\"enabled\"))\n",
       "",
       "",
       {{1, B(false)}},
       {}},
      {"number config with letters is 0.0",
       "output::set(\"level\", config::get(\"limit\"))\n",
       "",
       "",
       {{2, F(0.0)}},
       {}},
      {"string config", "output::set(\"label\", config::get(\"title\"))\n", "", "", {{3, T("Hall")}}, {}},
      {"enum config", "output::set(\"level\", config::get(\"choice\"))\n", "", "", {{2, I(7)}}, {}},
      {"empty schedule config is 0", "output::set(\"level\", config::get(\"plan\"))\n", "", "", {{2, I(0)}}, {}},
      {"operation-mode config keeps its sign",
       "output::set(\"level\", config::get(\"om\"))\n",
       "",
       "",
       {{2, I(-3)}},
       {}},
      {"undeclared config key is 0", "output::set(\"level\", config::get(\"undeclared\"))\n", "", "", {{2, I(0)}}, {}},
      {"config key not a text", "x = config::get(1)\n", "313", "key read failure", {}, {}},
      // Inputs: the triggering value is stored before the script runs.
      {"triggering input",
       "output::set(\"level\", input::get(\"in1\"))\n",
       "",
       "",
       {{2, I(7)}},
       {{StateKey::input("in1"), I(7)}}},
      {"other input keeps its default", "output::set(\"label\", input::get(\"in2\"))\n", "", "", {{3, T("x")}}, {}},
      {"undeclared input leaves 0", "output::set(\"level\", input::get(\"none\"))\n", "", "", {{2, I(0)}}, {}},
      {"input key not a text", "x = input::get(1)\n", "313", "key read failure: not a string type", {}, {}},
      {"channel and value",
       "output::set(\"label\", input::channel())\noutput::set(\"level\", input::value())\n",
       "",
       "",
       {{3, T("in1")}, {2, I(7)}},
       {}},
      {"a stored input text with a NUL byte",
       "x = input::get(\"in2\")\n",
       "313",
       "get_input: nul byte found in provided data at position: 1",
       {},
       {},
       [](LogicBlockState& s) { s.insert_value(StateKey::input("in2"), T(std::string("a\0b", 3))); }},
      {"register::set is not bound in a process run", "register::set(1)\n", "320", "", {}, {}},
  });
}

TEST(HostFunctions, OperationModeFlags) {
  struct ModeCase {
    std::string script;
    std::string error;
    std::string log;
    // The calls that the bench's mode store must have received, as id and flag in order.
    std::vector<std::pair<std::uint8_t, bool>> sets;
  };
  // A float id is refused even when it is whole, as with 2.0, whereas the state argument may be a
  // float. In the fifth case each of the three calls reaches the store, although the second
  // repeats the value already set. The refused calls must not reach it.
  const std::vector<ModeCase> cases = {
      {"output::set(\"flag\", operation_mode::get_state(3))\n", "", "", {}},
      {"operation_mode::set_state(259, 1)\noutput::set(\"flag\", operation_mode::get_state(3))\n", "", "", {{3, true}}},
      {"operation_mode::set_state(-1, 1)\n", "", "", {{255, true}}},
      {"operation_mode::set_state(3, 0.0)\n", "", "", {{3, false}}},
      {"operation_mode::set_state(3, 0.5)\noperation_mode::set_state(3, true)\noperation_mode::set_state(3, 0)\n",
       "",
       "",
       {{3, true}, {3, true}, {3, false}}},
      {"x = operation_mode::get_state(2.0)\n", "313", "operation_mode_get_state: mode id must be an integer", {}},
      {"x = operation_mode::get_state(\"a\")\n", "313", "operation_mode_get_state: incorrect argument type", {}},
      {"operation_mode::set_state(1.5, 1)\n", "313", "operation_mode_set_state: mode id must be an integer", {}},
      {"operation_mode::set_state(\"a\", 1)\n", "313", "operation_mode_set_state: incorrect first argument type", {}},
      {"operation_mode::set_state(1, \"a\")\n", "313", "operation_mode_set_state: incorrect second argument type", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    RunBench bench(probe());
    const auto image = compile_script(c.script);
    Capture logs;
    BlockStateEvent trigger{{bench.block_id, 1}, BlockIoDirection::Input, logic::events::BlockChannelValue::integer(0)};
    auto result = hlvm::execute_process(bench.run(image), trigger);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
    EXPECT_EQ(bench.modes->sets(), c.sets);
    // A log text is looked for only where the case names one; other records are not judged here,
    // unlike in run_cases.
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.contains(c.log));
    }
  }
  // The flag read back is the one set, and the log says so.
  RunBench bench(probe());
  // The flag is set straight on the store under 4. The script asks for 260, so reading true proves
  // that the id is reduced before the lookup as well as before setting.
  bench.modes->set_mode_state(4, true);
  Capture logs;
  const auto image = compile_script("output::set(\"flag\", operation_mode::get_state(260))\n");
  BlockStateEvent trigger{{bench.block_id, 1}, BlockIoDirection::Input, logic::events::BlockChannelValue::integer(0)};
  auto result = hlvm::execute_process(bench.run(image), trigger);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(same(hlvm::ext::to_var_val((*result)[0].value), B(true)));
  EXPECT_TRUE(logs.contains("operation_mode_get_state: mode id: 4, state: true"));
}

// Counts, contexts and result slots, which compiled scripts always supply.
TEST(HostFunctions, RefuseMissingArgumentsContextsAndResultSlots) {
  namespace ext = hlvm::ext;
  using halang::core::Value;
  using Fn = halang::core::Status (*)(std::uint8_t, Value*, Value*, void*) noexcept;
  RunBench bench(probe());
  std::vector<BlockStateEvent> events;
  // The context refers to this test's event list and state, which are looked at again after the
  // table to show that no call got as far as writing.
  ext::OutputContext outputs{bench.block_id, events, bench.descriptor.outputs, *bench.state};
  ext::ConfigValues config;
  ext::RegisterSink sink;
  // Serves as the context for the two functions that return the current channel and value, which
  // take the bound value itself and no larger record.
  halang::value::Value bound = halang::value::Value::from_u16(1);
  void* state = bench.state.get();
  ext::InputContext input_reads{*bench.state};
  void* input = &input_reads;
  // The cast to the interface has to come before the step to void*. The pointer loses its type
  // there, and the address of a base part can differ from that of the whole object.
  void* modes = static_cast<hlvm::services::OperationModeStates*>(bench.modes.get());

  // One direct call with something left out: too few arguments, a null context, or no result slot
  // when ret is false. The target and text say which record must result.
  struct Call {
    Fn fn;
    std::uint8_t argc;
    void* usr;
    bool ret;
    std::string target;
    std::string log;
  };
  // The log target is the namespace of the host function, so the functions of one group share a
  // string.
  const std::string o = "commons::hlvm::ext::output", s = "commons::hlvm::ext::state", c = "commons::hlvm::ext::config",
                    r = "commons::hlvm::ext::register", i = "commons::hlvm::ext::input",
                    m = "commons::hlvm::ext::operation_mode";
  // In each row one thing is missing and the rest is present, so the expected text can come from
  // one check alone. The functions for the current channel and value take no arguments and have no
  // count row. Setters and toggle have no row for the result slot.
  const std::vector<Call> calls = {
      {&ext::output::set_output, 1, &outputs, true, o, "set_output: two arguments required"},
      {&ext::output::set_output, 2, nullptr, true, o, "set_output: usr argument is required"},
      {&ext::output::get_output, 0, &outputs, true, o, "get_output: one argument required"},
      {&ext::output::get_output, 1, nullptr, true, o, "get_output: usr argument is required"},
      {&ext::output::get_output, 1, &outputs, false, o, "get_output: ret_val argument is required"},
      {&ext::output::toggle_output, 0, &outputs, true, o, "toggle_output: one argument required"},
      {&ext::output::toggle_output, 1, nullptr, true, o, "toggle_output: usr argument is required"},
      {&ext::state::get_state, 0, state, true, s, "get_state: argument required"},
      {&ext::state::get_state, 1, nullptr, true, s, "get_state: usr argument is required"},
      {&ext::state::get_state, 1, state, false, s, "get_state: ret_val argument is required"},
      {&ext::state::set_state, 1, state, true, s, "set_state: two arguments required"},
      {&ext::state::set_state, 2, nullptr, true, s, "set_state: usr argument is required"},
      {&ext::config::get_config, 0, &config, true, c, "get_config: argument required"},
      {&ext::config::get_config, 1, nullptr, true, c, "get_config: usr argument is required"},
      {&ext::config::get_config, 1, &config, false, c, "get_config: ret_val argument is required"},
      {&ext::register_::set_register, 0, &sink, true, r, "set_register: argument required"},
      {&ext::register_::set_register, 1, nullptr, true, r, "set_register: usr argument is required"},
      {&ext::input::get_input, 0, input, true, i, "get_input: argument required"},
      {&ext::input::get_input, 1, nullptr, true, i, "get_input: usr argument is required"},
      {&ext::input::get_input, 1, input, false, i, "get_input: ret_val argument is required"},
      {&ext::input::get_current_channel, 0, nullptr, true, i, "get_current_channel: usr argument is required"},
      {&ext::input::get_current_channel, 0, &bound, false, i, "get_current_channel: ret_val argument is required"},
      {&ext::input::get_current_value, 0, nullptr, true, i, "get_current_value: usr argument is required"},
      {&ext::input::get_current_value, 0, &bound, false, i, "get_current_value: ret_val argument is required"},
      {&ext::operation_mode::operation_mode_get_state, 0, modes, true, m,
       "operation_mode_get_state: one argument required"},
      {&ext::operation_mode::operation_mode_get_state, 1, nullptr, true, m,
       "operation_mode_get_state: usr argument is required"},
      {&ext::operation_mode::operation_mode_get_state, 1, modes, false, m,
       "operation_mode_get_state: ret_val argument is required"},
      {&ext::operation_mode::operation_mode_set_state, 1, modes, true, m,
       "operation_mode_set_state: two arguments required"},
      {&ext::operation_mode::operation_mode_set_state, 2, nullptr, true, m,
       "operation_mode_set_state: usr argument is required"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.log);
    // "flag" is a declared output with a value, so get_output would succeed with these arguments
    // if its check were left out.
    Value args[2] = {Value::from_string("flag"), Value::from_int(1)};
    Value ret = Value::from_int(0);
    Capture logs;
    // The argument pointer is null when the count is 0, so a function that read an argument before
    // checking the count would crash instead of returning 313.
    EXPECT_EQ(call.fn(call.argc, call.argc == 0 ? nullptr : args, call.ret ? &ret : nullptr, call.usr), 313u);
    const auto records = logs.records();
    // The assertion comes first because back() on an empty list is undefined behaviour.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().level, Level::Error);
    EXPECT_EQ(records.back().target, call.target);
    EXPECT_EQ(records.back().message, call.log);
    EXPECT_EQ(ret.as_int(), 0);  // untouched
  }
  // Checked once after the whole table: no event, no mode change, and the output still at its
  // default.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(bench.modes->sets().size(), 0u);
  EXPECT_TRUE(same(bench.state->get(StateKey::output("flag")), B(false)));

  // Nothing a host function throws leaves it.
  Capture logs;
  // The wrapper catches what the function body throws and turns it into a status, because an
  // exception leaving a noexcept function ends the program. An ordinary exception gives 313 and is
  // logged with its text after the function's name.
  EXPECT_EQ(ext::guarded("commons::hlvm::ext::output", "set_output",
                         []() -> halang::core::Status { throw std::runtime_error("boom"); }),
            313u);
  // Running out of memory has its own status, 323, the same one that a script gets at the text
  // limit, so it can be told apart from a bad argument.
  EXPECT_EQ(ext::guarded("commons::hlvm::ext::output", "set_output",
                         []() -> halang::core::Status { throw std::bad_alloc(); }),
            323u);
  EXPECT_TRUE(logs.contains("set_output: failed: boom"));
}

}  // namespace
}  // namespace commons
