// The four kinds of block script run: the trigger each gives the script, the channel selection of
// process and output runs (channels 0, 1, several, beyond the list), what each stores before and
// after its script, callback calls in place of main, and what a failing script leaves: every
// status of the language leaves what the script wrote, and the run returns only its failure.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "commons/hlvm/hlvm.hpp"
#include "commons/tests/hlvm_support.hpp"
#include "halang/vm.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

using logic::events::BlockChannelValue;
using logic::events::BlockIoDirection;
using logic::events::BlockStateEvent;

// The descriptor is the same for each kind of run except for its group. The default "-" of ch is
// no trigger that a run can give, so finding it afterwards means that the script did not record
// one. Both inputs and the output start at 0.
LogicBlockDescriptor two_inputs(LogicBlockType group) {
  LogicBlockDescriptor d;
  d.id = {"acme", "two", 1};
  d.group = group;
  d.io_type = LogicBlockIOType::Register;
  d.inputs = {io("in1", VarType::Number, "0"), io("in2", VarType::Number, "0")};
  d.outputs = {io("o", VarType::Number, "0")};
  d.state = {var("ch", VarType::String, "-"), var("count", VarType::Number, "0")};
  return d;
}

// Records the run's trigger in the state, and its incoming value in the output.
const std::string kRecord = "state::set(\"ch\", input::channel())\noutput::set(\"o\", input::value())\n";

// Builds the triggering event for the bench's block "blk". The channel is one-based: 1 stands for
// in1 and 2 for in2.
BlockStateEvent on(std::uint32_t channel, BlockChannelValue value) {
  return BlockStateEvent{{logic::block::BlockId{"blk"}, channel}, BlockIoDirection::Input, std::move(value)};
}

// Reads the state the bench still holds after the run, so a test can see what a failed run left
// behind.
std::optional<VarVal> get(const RunBench& b, StateKey k) { return b.state->get(k); }

// The callback flag is looked at first, then config_change, and the channel only when neither is
// set. That is why channel 9 passes in a callback and channel 0 passes when both flags are set.
// The two flagged kinds leave the inputs alone, yet the script still sees the event's value.
TEST(BlockRuns, ProcessRunsSelectTheirInputByChannel) {
  struct Case {
    std::string name;
    std::uint32_t channel;
    BlockChannelValue value;
    bool callback, config_change;
    std::string error;
    std::string trigger;
    std::optional<VarVal> in1, in2, o;
  };
  // The refusal for channel 3 names 2, because the text shows the zero-based index, channel minus
  // one. Channel 0 has no such index and gets its own text. In the NUL case in1 already holds the
  // new text although the script never starts and ch stays "-".
  const std::vector<Case> cases = {
      {"channel 0 is refused", 0, BlockChannelValue::integer(5), false, false,
       "input descriptor not found during execute_process, channel_id is 0", "-", I(0), I(0), I(0)},
      {"channel 1", 1, BlockChannelValue::integer(5), false, false, "", "in1", I(5), I(0), I(5)},
      {"channel 2 stores its value first", 2, BlockChannelValue::floating(2.5), false, false, "", "in2", I(0), F(2.5),
       F(2.5)},
      {"channel beyond the inputs", 3, BlockChannelValue::integer(5), false, false,
       "input descriptor not found during execute_process, channel_id: 2", "-", I(0), I(0), I(0)},
      {"callback stores nothing, whatever the channel", 9, BlockChannelValue::integer(0), true, false, "", "callback",
       I(0), I(0), I(0)},
      {"config change", 1, BlockChannelValue::boolean(true), false, true, "", "config_change", I(0), I(0), B(true)},
      {"callback wins over config change", 0, BlockChannelValue::integer(1), true, true, "", "callback", I(0), I(0),
       I(1)},
      // The value is stored under the input before its conversion for the script fails.
      {"a text with a NUL byte", 1, BlockChannelValue::text(std::string("a\0", 2)), false, false,
       "nul byte found in provided data at position: 1", "-", T(std::string("a\0", 2)), I(0), I(0)},
  };
  // The image is compiled once and only read by the runs; the bench is new for each case, so
  // stored values do not carry over.
  const auto image = compile_script(kRecord);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunBench bench(two_inputs(LogicBlockType::Process));
    // The flags are set on the prepared run before it is moved into execute_process, which takes
    // it over.
    auto run = bench.run(image);
    run.callback = c.callback;
    run.config_change = c.config_change;
    auto result = hlvm::execute_process(std::move(run), on(c.channel, c.value));
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
    // The script writes "o" once, so a successful run returns exactly one event, on channel 1, the
    // one-based place of "o" among the outputs.
    if (result.ok()) {
      ASSERT_EQ(result->size(), 1u);
      EXPECT_EQ((*result)[0].pointer.channel_id, 1u);
    }
    EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T(c.trigger))) << show(get(bench, StateKey::state("ch")));
    EXPECT_TRUE(same(get(bench, StateKey::input("in1")), c.in1)) << show(get(bench, StateKey::input("in1")));
    EXPECT_TRUE(same(get(bench, StateKey::input("in2")), c.in2));
    EXPECT_TRUE(same(get(bench, StateKey::output("o")), c.o)) << show(get(bench, StateKey::output("o")));
  }
}

// Output runs treat channel 0 as channel 1, where process runs refuse it. The value the script
// leaves with register::set is both returned and stored, but only after success; a failed run
// leaves no register value at all.
TEST(BlockRuns, OutputRunsGiveTheirRegisterValue) {
  struct Case {
    std::string name;
    std::string script;
    std::uint32_t channel;
    std::string error;
    std::string trigger;
    std::optional<VarVal> register_;
  };
  const std::string record = "state::set(\"ch\", input::channel())\n";
  // Channel 2 receives 4 and the script adds 1, giving 5. A script that never sets the register
  // yields 0. Setting 3 and then a float, a boolean and a text succeeds and leaves 3, so those
  // calls are ignored. In the last case the trigger is already recorded when the unbound
  // output::set stops the script with 320.
  const std::vector<Case> cases = {
      {"channel 0 runs as channel 1", record + "register::set(input::value())\n", 0, "", "in1", I(4)},
      {"channel 2", record + "register::set(input::value() + 1)\n", 2, "", "in2", I(5)},
      {"channel beyond the inputs", record, 3, "input descriptor not found during execute_output", "-", std::nullopt},
      {"no register::set gives 0", record, 1, "", "in1", I(0)},
      {"a float leaves the register",
       "register::set(3)\nregister::set(2.5)\nregister::set(true)\nregister::set(\"a\")\n", 1, "", "-", I(3)},
      {"the output functions are not bound", record + "output::set(\"o\", 1)\n", 1, "320", "in1", std::nullopt},
  };
  // Each case gets its own bench, so a register value found later can only come from this run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunBench bench(two_inputs(LogicBlockType::Output));
    const auto image = compile_script(c.script);
    auto result = hlvm::execute_output(bench.run(image), on(c.channel, BlockChannelValue::integer(4)));
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
    if (result.ok()) {
      EXPECT_EQ(result->block_id, "blk");
      // The expected register value must hold an integer here, since std::get throws for another
      // alternative. Cases that succeed therefore need an I(...) entry in the table.
      EXPECT_EQ(result->value, std::get<std::int64_t>(std::get<Number>(*c.register_).v));
    }
    // For failing cases the expected optional is empty, which proves that the key was not written,
    // not that it holds 0.
    EXPECT_TRUE(same(get(bench, StateKey::output_register()), c.register_))
        << show(get(bench, StateKey::output_register()));
    EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T(c.trigger)));
  }
}

// Covers the runs that start from the input register or from the scheduler. Each block builds a
// new bench, because they all write the same state entries.
TEST(BlockRuns, InputAndScheduledRunsGiveTheirTriggers) {
  const auto image = compile_script(kRecord);
  {
    RunBench bench(two_inputs(LogicBlockType::Input));
    // The 42 takes two ways: it is stored as the input register and handed to the script as
    // input::value, which copies it to "o".
    auto result = hlvm::execute_input(bench.run(image), 42);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T("input")));
    EXPECT_TRUE(same(get(bench, StateKey::output("o")), I(42)));
    EXPECT_TRUE(same(get(bench, StateKey::input_register()), I(42)));
  }
  {
    // The register value stays stored when the script then fails.
    RunBench bench(two_inputs(LogicBlockType::Input));
    // register::set is bound for output runs and not for input runs, so this script is sure to
    // stop with 320.
    const auto failing = compile_script("register::set(1)\n");
    auto run = bench.run(failing);
    // The config_change flag does not keep the register from being stored: -3 is found there after
    // the failure.
    run.config_change = true;
    EXPECT_EQ(hlvm::execute_input(std::move(run), -3).error(), "320");
    EXPECT_TRUE(same(get(bench, StateKey::input_register()), I(-3)));
  }
  {
    RunBench bench(two_inputs(LogicBlockType::Input));
    auto run = bench.run(image);
    run.callback = true;
    // As in process runs, the callback flag replaces the usual trigger, here "input", by
    // "callback".
    ASSERT_TRUE(hlvm::execute_input(std::move(run), 1).ok());
    EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T("callback")));
  }
  {
    // Activation: main runs with the empty trigger and the value true, then the time is stored.
    RunBench bench(two_inputs(LogicBlockType::Input));
    // The clock is read on both sides of the run in whole seconds. The stored time must lie
    // between the two, limits included, as all three readings may fall in the same second.
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The flag true asks for an activation. With false, as in the cases below, the script's
    // function std::next_activation_at is called instead of main.
    auto result = hlvm::next_activation_at(bench.run(image), true);
    const auto after =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(result.ok()) << result.error();
    // An activation returns output events like a process run: the script's single write of "o"
    // gives one.
    ASSERT_EQ(result->size(), 1u);
    EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T("")));
    EXPECT_TRUE(same(get(bench, StateKey::output("o")), B(true)));
    auto ts = get(bench, StateKey::state("last_activation_ts"));
    ASSERT_TRUE(ts.has_value());
    const auto t = std::get<std::int64_t>(std::get<Number>(*ts).v);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
  // One calculation of the next activation: the script, the error it should give, and the value
  // expected under next_activation_ts afterwards.
  struct Calc {
    std::string name;
    std::string script;
    std::string error;
    std::optional<VarVal> next;
  };
  // Integers and floats are stored in the kind they are returned in, so 1.5 is not rounded. A
  // text, a missing function (306) and an unbound call (320) are failures that leave the stored
  // time as it was.
  const std::vector<Calc> calcs = {
      {"an integer", "extern fn std::next_activation_at() {\noutput::set(\"o\", input::value())\nreturn 90\n}\n", "",
       I(90)},
      {"a float", "extern fn std::next_activation_at() {\nreturn 1.5\n}\n", "", F(1.5)},
      {"a text keeps the earlier time", "extern fn std::next_activation_at() {\nreturn \"soon\"\n}\n",
       "not a number type", I(7)},
      {"no such function", "x = 1\n", "306", I(7)},
      {"input::channel is not bound", "extern fn std::next_activation_at() {\nx = input::channel()\nreturn 1\n}\n",
       "320", I(7)},
  };
  for (const auto& c : calcs) {
    SCOPED_TRACE(c.name);
    RunBench bench(two_inputs(LogicBlockType::Input));
    // The stored 7 differs from what the scripts return, so a failure that overwrote or cleared
    // the earlier time would be noticed.
    bench.state->insert_value(StateKey::state("next_activation_ts"), I(7));
    const auto calc_image = compile_script(c.script);
    auto run = bench.run(calc_image);
    run.outputs = {};  // the executor's calculation finds no output
    auto result = hlvm::next_activation_at(std::move(run), false);
    EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
    if (result.ok()) {
      // The first script does write an output, but the write finds no declared output and makes no
      // event; the result is a success with an empty list.
      EXPECT_TRUE(result->empty());
    }
    EXPECT_TRUE(same(get(bench, StateKey::state("next_activation_ts")), c.next));
    // The output keeps its default 0 even where the script tried to write the value to it, which
    // confirms that the emptied output list took effect.
    EXPECT_TRUE(same(get(bench, StateKey::output("o")), I(0)));
  }
}

TEST(BlockRuns, AKeptMachineStartsEveryRunAsANewOne) {
  // The process run binds input::channel and leaves a cycle behind; the calculation on the same
  // machine finds input::channel unbound, as on a new machine, and the next process run works.
  const auto image = compile_script(
      "a = array::new()\narray::append(a, a)\nstate::set(\"ch\", input::channel())\n"
      "extern fn std::next_activation_at() {\nx = input::channel()\nreturn 1\n}\n");
  // The bench is shared by the four runs, so state carries over between them as it would for a
  // block that stays loaded.
  RunBench bench(two_inputs(LogicBlockType::Process));
  // The machine is declared outside the loop and the runs get only a pointer to it, so it must
  // outlive them.
  halang::vm::Vm machine;
  // The second round is the one that matters: its process run follows a calculation that failed on
  // this machine, so a leftover error, binding or array cycle would show here.
  for (int round = 0; round < 2; ++round) {
    auto run = bench.run(image);
    run.machine = &machine;
    auto processed = hlvm::execute_process(std::move(run), on(1, BlockChannelValue::integer(4)));
    ASSERT_TRUE(processed.ok()) << processed.error();
    EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T("in1")));
    auto calc = bench.run(image);
    calc.machine = &machine;
    calc.outputs = {};
    auto next = hlvm::next_activation_at(std::move(calc), false);
    // The failure must come back each time. Success would mean that the binding of input::channel
    // from the process run just before was still in place.
    EXPECT_EQ(next.ok() ? "" : next.error(), "320");
  }
}

// The script has a main that writes -1 and two callable functions that write other values, so the
// output tells which code ran. The functions are looked up by the hash of their name.
TEST(BlockRuns, CallbackCallsReplaceMain) {
  const auto image = compile_script(
      "extern fn later(a, b) {\noutput::set(\"o\", a + b)\nstate::set(\"ch\", input::channel())\n}\n"
      "extern fn bare() {\noutput::set(\"o\", 100)\n}\n"
      "output::set(\"o\", -1)\n");
  RunBench bench(two_inputs(LogicBlockType::Process));
  auto run = bench.run(image);
  // The flag sets the trigger to "callback" and lets the event's channel 0 pass, while run.call
  // selects the function. The two are separate settings.
  run.callback = true;
  std::vector<halang::value::Value> args;
  args.push_back(halang::value::Value::from_u16(2));
  args.push_back(halang::value::Value::from_u16(3));
  // The arguments are handed over by move, and their order is the order of the parameters: a is 2
  // and b is 3.
  run.call = hlvm::CallbackCall{halang::vm::fn_hash("later"), std::move(args), std::nullopt};
  auto result = hlvm::execute_process(std::move(run), on(0, BlockChannelValue::integer(0)));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(result->size(), 1u);
  // 2 + 3 gives 5. Had main run as well, its later or earlier -1 would have added a second event.
  EXPECT_TRUE(same(hlvm::ext::to_var_val((*result)[0].value), I(5)));
  EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T("callback")));

  // An empty argument list calls without arguments; no list runs main; a missing function: 306.
  const struct {
    // Whether a list is present decides what runs; its length does not. Without a list the hash is
    // not used and main writes -1. With an empty list and an unknown hash the run fails with 306
    // and does not fall back to main, so "o" stays 0.
    std::optional<std::vector<halang::value::Value>> args;
    std::uint64_t hash;
    std::string error;
    std::optional<VarVal> o;
  } calls[] = {{std::vector<halang::value::Value>{}, halang::vm::fn_hash("bare"), "", I(100)},
               {std::nullopt, halang::vm::fn_hash("bare"), "", I(-1)},
               {std::vector<halang::value::Value>{}, halang::vm::fn_hash("gone"), "306", I(0)}};
  for (const auto& c : calls) {
    RunBench p(two_inputs(LogicBlockType::Process));
    auto run = p.run(image);
    run.callback = true;
    run.call = hlvm::CallbackCall{c.hash, std::nullopt, std::nullopt};
    // The call is built without arguments first, and emplace() then creates an empty list when the
    // case has one. The table's lists are all empty, so presence is the only thing to carry over.
    if (c.args) run.call->args.emplace();
    auto res = hlvm::execute_process(std::move(run), on(0, BlockChannelValue::integer(0)));
    EXPECT_EQ(res.ok() ? "" : res.error(), c.error);
    EXPECT_TRUE(same(get(p, StateKey::output("o")), c.o)) << show(get(p, StateKey::output("o")));
  }
}

// State written through host functions goes into the store at once and is not rolled back. The
// events gathered up to the failure are dropped, however: the result holds the error alone.
TEST(BlockRuns, FailingScriptsKeepWhatTheyWroteAndReturnOnlyTheFailure) {
  // Each failure comes after an output and a state write.
  const std::string before = "output::set(\"o\", 8)\nstate::set(\"count\", 9)\n";
  struct Case {
    std::string name;
    std::string tail;
    std::string error;
  };
  // The tails end in different statuses. The endless loop is ended by the instruction budget with
  // 321. The text loop doubles 16 bytes to 32, 64 and so on, and must reach the text limit, status
  // 323, before the budget runs out. The refused text for "count" must leave the 9 in place.
  const std::vector<Case> cases = {
      {"operator", "x = 1\ny = \"a\"\nz = x + y\n", "302"},
      {"condition", "x = 1\nif (x) {\n}\n", "303"},
      {"bad host argument", "state::set(\"count\", \"text\")\n", "313"},
      {"unbound host function", "x = std::test()\n", "320"},
      {"instruction budget", "while (true) {\n}\n", "321"},
      {"text cap", "t = \"0123456789abcdef\"\nwhile (true) {\nt = str::concat(t, t)\n}\n", "323"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Output runs have no output functions, so their script sets the register in place of "o".
    // Using the process prefix there would stop with 320 before the tail is reached.
    for (auto group : {LogicBlockType::Process, LogicBlockType::Output}) {
      RunBench bench(two_inputs(group));
      const std::string script =
          group == LogicBlockType::Process ? before + c.tail : "state::set(\"count\", 9)\nregister::set(5)\n" + c.tail;
      const auto image = compile_script(script);
      if (group == LogicBlockType::Process) {
        auto result = hlvm::execute_process(bench.run(image), on(1, BlockChannelValue::integer(1)));
        EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
        EXPECT_TRUE(same(get(bench, StateKey::output("o")), I(8)));
      } else {
        auto result = hlvm::execute_output(bench.run(image), on(1, BlockChannelValue::integer(1)));
        EXPECT_EQ(result.ok() ? "" : result.error(), c.error);
        EXPECT_FALSE(get(bench, StateKey::output_register()).has_value());  // tied to success
      }
      EXPECT_TRUE(same(get(bench, StateKey::state("count")), I(9)));
      // The triggering value is stored before the script starts, so it remains in both kinds of
      // run.
      EXPECT_TRUE(same(get(bench, StateKey::input("in1")), I(1)));
    }
  }

  // Images that do not load fail before the script: only the triggering input is stored.
  auto image = compile_script("output::set(\"o\", 8)\n");
  // The damaged images are copies, which leaves the first one intact as the source for the second
  // damage.
  auto bad_magic = image;
  bad_magic[3] = 'X';
  auto bad_checksum = image;
  ASSERT_GT(bad_checksum.size(), 4u);
  // All bits of the last byte are flipped, so the byte is certain to differ from the one before.
  // The size assertion keeps the index from wrapping on an empty image.
  bad_checksum[bad_checksum.size() - 1] ^= 0xFF;
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string error;
  } images[] = {{bad_magic, "311"}, {bad_checksum, "301"}, {{}, "312"}};
  // The trigger is channel 2 here. Finding 3 in in2 while "o" is still 0 shows the order: first
  // the input is stored, then the image is loaded, and only then could the script write.
  for (const auto& img : images) {
    RunBench bench(two_inputs(LogicBlockType::Process));
    auto result = hlvm::execute_process(bench.run(img.bytes), on(2, BlockChannelValue::integer(3)));
    EXPECT_EQ(result.ok() ? "" : result.error(), img.error);
    EXPECT_TRUE(same(get(bench, StateKey::output("o")), I(0)));
    EXPECT_TRUE(same(get(bench, StateKey::input("in2")), I(3)));
  }
}

// Configuration arrives as text and is converted by the declared type. A text that does not fit
// gives no error but a fixed value, so a typing mistake in a configuration reaches the script as
// false or zero.
TEST(BlockRuns, ConfigurationValuesAndScriptValues) {
  std::vector<LogicBlockDescriptorVariable> vars = {
      var("b", VarType::Boolean, ""), var("n", VarType::Number, ""),    var("s", VarType::String, ""),
      var("e", VarType::Enum, ""),    var("sc", VarType::Schedule, ""), var("om", VarType::OperationMode, ""),
      var("n", VarType::String, "")};  // the first variable of an id decides
  struct Case {
    std::string key, text;
    std::optional<VarVal> value;
  };
  // A boolean is true for the exact text "true" alone. A number is read as an integer first and as
  // a float otherwise: 9223372036854775808 is one above the largest 64-bit integer and becomes a
  // float. Unreadable number texts give the float 0.0, while the enum and schedule types fall back
  // to the integer 0.
  const std::vector<Case> cases = {
      {"b", "true", B(true)},
      {"b", "TRUE", B(false)},
      {"b", "1", B(false)},
      {"n", "-12", I(-12)},
      {"n", "+7", I(7)},
      {"n", "2.5e3", F(2500.0)},
      {"n", "inf", F(HUGE_VAL)},
      {"n", "12abc", F(0.0)},
      {"n", "", F(0.0)},
      {"n", "9223372036854775808", F(9223372036854775808.0)},
      {"s", "any text", T("any text")},
      {"e", "7", I(7)},
      {"e", "x", I(0)},
      {"sc", "", I(0)},
      {"sc", "4", I(4)},
      {"om", "-3", I(-3)},
      {"undeclared", "1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.text);
    const std::map<std::string, std::string> config{{c.key, c.text}};
    const auto values = hlvm::collect_config_values(config, vars);
    // An undeclared key gives a null pointer, which is turned into an empty optional so that one
    // comparison serves for both outcomes.
    const VarVal* got = values.find(c.key);
    EXPECT_TRUE(same(got ? std::optional<VarVal>(*got) : std::nullopt, c.value));
  }
  // NaN is not equal to itself, so it cannot stand in the table with the others and is tested with
  // isnan.
  const std::map<std::string, std::string> nan_config{{"n", "NaN"}};
  EXPECT_TRUE(
      std::isnan(std::get<double>(std::get<Number>(*hlvm::collect_config_values(nan_config, vars).find("n")).v)));
  // Several keys are found by their own names.
  const std::map<std::string, std::string> many{{"b", "true"}, {"e", "2"}, {"s", "t"}, {"zz", "1"}};
  const auto values = hlvm::collect_config_values(many, vars);
  // Four keys go in and three come out: "zz" is dropped because no variable declares it.
  EXPECT_EQ(values.entries().size(), 3u);
  EXPECT_TRUE(same(*values.find("e"), I(2)));
  EXPECT_EQ(values.find("zz"), nullptr);

  // The conversion for scripts keeps integers and booleans apart. It can fail only visibly: a text
  // with a NUL byte is refused with its zero-based position, 2 for "ab" followed by NUL.
  EXPECT_EQ(hlvm::to_vm_value(I(-4))->as_number().value(), halang::value::Number::Int(-4));
  EXPECT_EQ(hlvm::to_vm_value(B(true))->as_number().value(), halang::value::Number::Bool(true));
  EXPECT_EQ(hlvm::to_vm_value(T("ok"))->as_string().value(), "ok");
  EXPECT_EQ(hlvm::to_vm_value(T(std::string("ab\0", 3))).error(), "nul byte found in provided data at position: 2");
}

// The set of named functions is found from the loaded program without running it. It lets a run
// bind just those functions, so a name missing from the set would become a 320 at run time.
TEST(BlockRuns, AKeptProgramBindsTheHostFunctionsItNames) {
  using halang::vm::HostNative;
  struct Case {
    std::string name, script;
    std::vector<HostNative> named;
  };
  // The middle case expects two entries for a script that uses two functions. In the last case the
  // calls sit in a function that main does not reach, and they must still be found, because a
  // later callback could call it.
  const std::vector<Case> cases = {
      {"none", "x = 1 + 2\n", {}},
      {"the relay", "output::set(\"o\", input::value())\n", {HostNative::InputValue, HostNative::OutputSet}},
      // A function that never runs names its calls too.
      {"every host function",
       "extern fn unused() {\n"
       "a = input::channel()\nb = input::value()\nc = input::get(\"i\")\nd = output::get(\"o\")\n"
       "output::set(\"o\", 1)\noutput::toggle(\"o\")\nregister::set(1)\ne = state::get(\"s\")\n"
       "state::set(\"s\", 1)\nf = config::get(\"c\")\ncallback::set(\"unused\", 1)\ncallback::clear()\n"
       "g = http::call(1, \"u\")\nh = schedule::get_entry_type(1)\n"
       "k = schedule::get_entry_value(1)\nm = schedule::get_operation_mode(1)\n"
       "n = schedule::get_next_activation_ts(1)\np = operation_mode::get_state(1)\n"
       "operation_mode::set_state(1, 1)\nq = crypto::rs256_sign(\"d\", \"k\")\nstd::print(\"x\")\n"
       "r = time::uptime()\n}\n",
       {HostNative::InputChannel,
        HostNative::InputValue,
        HostNative::InputGet,
        HostNative::OutputGet,
        HostNative::OutputSet,
        HostNative::OutputToggle,
        HostNative::RegisterSet,
        HostNative::StateGet,
        HostNative::StateSet,
        HostNative::ConfigGet,
        HostNative::CallbackSet,
        HostNative::CallbackClear,
        HostNative::HttpCall,
        HostNative::ScheduleGetEntryType,
        HostNative::ScheduleGetEntryValue,
        HostNative::ScheduleGetOperationMode,
        HostNative::ScheduleGetNextActivationTs,
        HostNative::OperationModeGetState,
        HostNative::OperationModeSetState,
        HostNative::CryptoRs256Sign,
        HostNative::StdPrint,
        HostNative::TimeUptime}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = halang::vm::load_program(compile_script(c.script));
    ASSERT_TRUE(program.ok());
    hlvm::ext::HostSet expected;
    // The enumerator's number is the bit's place in the set, so the order in which the table lists
    // the functions has no influence.
    for (HostNative n : c.named) expected.set(static_cast<std::size_t>(n));
    // The whole sets are compared, so a function reported without being named fails as well as a
    // missing one.
    EXPECT_EQ(hlvm::ext::hosts_named(**program), expected);
  }

  // A kept run with only the named functions bound runs as one with all of them.
  const auto image = compile_script(kRecord);
  // The program is kept in this variable for the rest of the test, because the run below receives
  // a plain pointer to it and does not own it.
  auto program = halang::vm::load_program(image);
  ASSERT_TRUE(program.ok());
  RunBench bench(two_inputs(LogicBlockType::Process));
  auto run = bench.run(image);
  run.kept = program->get();
  // The recording script names four functions: state::set, input::channel, output::set and
  // input::value. The set limits the binding to these, and the results below need all four.
  run.hosts = hlvm::ext::hosts_named(**program);
  // Channel 2 with the value 4 must give "in2" and 4, the same outcome as for a run without a kept
  // program.
  auto result = hlvm::execute_process(std::move(run), on(2, BlockChannelValue::integer(4)));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(same(get(bench, StateKey::state("ch")), T("in2")));
  EXPECT_TRUE(same(get(bench, StateKey::output("o")), I(4)));
}

}  // namespace
}  // namespace commons
