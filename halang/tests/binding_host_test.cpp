// The host binding driven as the execution engine drives it: compile, bind host functions with
// their context, run main or call an extern function by name with values, read the result, the
// failure statuses and their log records.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "halang/core/vm.hpp"
#include "halang/lib.hpp"
#include "halang/tests/log_capture.hpp"
#include "halang/value.hpp"
#include "halang/vm.hpp"

namespace halang {
namespace {

using testing_log::LogCapture;
using value::Number;
using value::Value;
using value::ValueRef;
using vm::HostNative;

// A failed compile is recorded together with its script but does not stop the test: the caller
// goes on with an empty image, which then fails to load.
std::vector<std::uint8_t> compile(const std::string& script) {
  Compiler compiler;
  auto image = compiler.compile(script);
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error()) << "\n" << script;
  return image.ok() ? std::move(image.value()) : std::vector<std::uint8_t>{};
}

// A block's output context as a host function sees it.
struct Outputs {
  // Kept in call order, so a test can check how often the host was called as well as with what.
  std::vector<std::pair<std::string, Number>> set;
};

// Records one output::set call in the Outputs bound as its context. An absent argument or one of
// the wrong type makes its getter fail, and the call is refused before anything is recorded.
core::Status set_output(std::uint8_t argc, core::Value* args, core::Value* ret, void* usr) {
  auto name = value::arg(argc, args, 0).as_string();
  auto level = value::arg(argc, args, 1).as_number();
  if (!name || !level || usr == nullptr) return core::status::kBadArgument;
  static_cast<Outputs*>(usr)->set.emplace_back(name.value(), level.value());
  // This is what the script's `ok` receives; on_input returns it, and the test reads it back as a
  // bool.
  ValueRef(ret).set_number(Number::Bool(true));
  return core::status::kOk;
}

// Ignores its arguments and context, so it can be bound with a null context. The status is an
// arbitrary one of the host's own, used to see that it reaches the caller unchanged.
core::Status fail_with_777(std::uint8_t, core::Value*, core::Value*, void*) { return 777; }

TEST(HostBinding, VersionAndCompilerTexts) {
  EXPECT_EQ(version(), "13.7.0");

  Compiler compiler;
  auto empty = compiler.compile("");
  ASSERT_TRUE(empty.ok());
  // Even a script without statements yields a complete image, not an empty byte vector.
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_EQ(compiler.error_code(), 0u);

  EXPECT_EQ(compiler.compile("x = (1 +)\n").error(), "syntax error [203] at 0:9");
  EXPECT_EQ(compiler.error_code(), 203u);
  // A NUL byte stops the text before the compiler: the last compile's code stays.
  EXPECT_EQ(compiler.compile(std::string("x = 1\0", 6)).error(), "nul byte found in provided data at position: 5");
  EXPECT_EQ(compiler.error_code(), 203u);
  // The division of two constants is already refused by the compiler, and this kind of error
  // carries no position in its text.
  EXPECT_EQ(compiler.compile("x = 5 / 0\n").error(), "compile error [110]");
  EXPECT_EQ(compiler.error_code(), 110u);
}

TEST(HostBinding, BoundHostFunctionGetsItsArgumentsAndContext) {
  const auto image = compile(
      "extern fn on_input(name, level) {\n"
      "ok = output::set(name, level * 2)\n"
      "return ok\n"
      "}\n"
      "output::set(\"main\", 1)\n");
  Outputs outputs;
  vm::Vm machine;
  // The machine passes this pointer back as usr on each call, so outputs must stay alive while the
  // binding is in use.
  machine.register_host(&set_output, HostNative::OutputSet, &outputs);
  // Running the image executes the top-level statement only, which gives the entry \"main\"; the
  // body of on_input waits for a call by name.
  EXPECT_EQ(machine.run(image), 0u);

  std::vector<Value> args;
  args.push_back(Value::from_str("relay").value());
  args.push_back(Value::from_number(Number::Float(1.25)));
  auto result = machine.call(image, "on_input", std::move(args));
  // Stops here on failure, because the next line reads the value inside the result.
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->as_bool().value(), true);

  ASSERT_EQ(outputs.set.size(), 2u);
  EXPECT_EQ(outputs.set[0].first, "main");
  // The script's literal 1 arrives as an Int, while 1.25 * 2 below arrives as the Float 2.5. Both
  // are exact in binary, so plain equality is enough.
  EXPECT_EQ(outputs.set[0].second, Number::Int(1));
  EXPECT_EQ(outputs.set[1].first, "relay");
  EXPECT_EQ(outputs.set[1].second, Number::Float(2.5));

  // By hash, the same function; a later binding replaces the earlier one.
  machine.register_host(&fail_with_777, HostNative::OutputSet, nullptr);
  // The first argument vector was moved into the earlier call, so a new one is built.
  std::vector<Value> again;
  again.push_back(Value::from_str("x").value());
  again.push_back(Value::from_u16(1));
  // The host's status ends the script at output::set: `return ok` is not reached, and 777 becomes
  // the error of the whole call.
  auto failed = machine.call_hash(image, vm::fn_hash("on_input"), std::move(again));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), 777u);
}

// One image holds a function for each outcome: a number, a text, no value, a value the host cannot
// take, and a loop without end.
TEST(HostBinding, CallResultsAndFailureStatuses) {
  const auto image = compile(
      "extern fn number() {\nreturn 41 + 1\n}\n"
      "extern fn text(a) {\nreturn str::concat(a, \"!\")\n}\n"
      "extern fn nothing() {\n}\n"
      "extern fn map() {\nreturn map::new()\n}\n"
      "extern fn spin() {\nwhile (true) {\n}\n}\n");
  vm::Vm machine;
  EXPECT_EQ(machine.call(image, "number")->as_number().value(), Number::Int(42));
  std::vector<Value> args;
  args.push_back(Value::from_str("hi").value());
  EXPECT_EQ(machine.call(image, "text", std::move(args))->as_string().value(), "hi!");
  // A function that returns nothing leaves the Int 0.
  EXPECT_EQ(machine.call(image, "nothing")->as_number().value(), Number::Int(0));
  // A hash that matches no function ends in a status of its own, before any script code runs.
  EXPECT_EQ(machine.call_hash(image, vm::fn_hash("missing")).error(), 306u);

  {
    // The block keeps the capture to this single call, so exactly one record is expected.
    LogCapture logs;
    // The function itself succeeds; turning its map into a host value is what fails. The status
    // does not tell why, the log record does.
    EXPECT_EQ(machine.call(image, "map").error(), 313u);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Error);
    EXPECT_EQ(records[0].target, "halang::vm");
    EXPECT_EQ(records[0].message, "Error creating return value: unsupported value");
  }

  // The run limits are settings of the machine.
  vm::RunLimits limits;
  // The loop in spin has no exit, so the budget is what ends it; a small one keeps the test short.
  limits.instruction_budget = 1000;
  machine.set_limits(limits);
  EXPECT_EQ(machine.limits().instruction_budget, 1000u);
  EXPECT_EQ(machine.call(image, "spin").error(), 321u);
  // A new machine still has the default budget, so set_limits changed that one machine and not a
  // shared setting.
  EXPECT_EQ(vm::Vm().limits().instruction_budget, 50'000'000u);

  // More arguments than one byte can count are refused.
  std::vector<Value> many(256);
  // Cut to one byte, 256 would become 0 and pass for a call without arguments.
  EXPECT_EQ(machine.call(image, "number", std::move(many)).error(), 313u);
  // Given raw bytes, run loads them itself, and a failure to load comes back as the run's status.
  EXPECT_EQ(machine.run(std::vector<std::uint8_t>{'H', 'L', 'V', 'X'}), 311u);
}

TEST(HostBinding, UnboundSlotsAndReorderedScheduleSlots) {
  vm::Vm machine;
  // The script compiles without the binding; only reaching the call at run time reports the empty
  // slot.
  EXPECT_EQ(machine.run(compile("output::set(\"a\", 1)\n")), 320u);
  EXPECT_EQ(machine.run(compile("std::test()\n")), 320u);

  // The schedule functions sit in host slots of another order than their enumerators.
  static int called = 0;
  auto mark = [](std::uint8_t, core::Value*, core::Value* ret, void* usr) -> core::Status {
    called = *static_cast<int*>(usr);
    ret->set_int(called);
    return 0;
  };
  // Each context holds the slot number expected for its function, so `called` tells which of the
  // two bindings the machine picked.
  int next = 18, mode = 15;
  machine.register_host(mark, HostNative::ScheduleGetNextActivationTs, &next);
  machine.register_host(mark, HostNative::ScheduleGetOperationMode, &mode);
  EXPECT_EQ(vm::host_slot(HostNative::ScheduleGetNextActivationTs), 18u);
  EXPECT_EQ(vm::host_slot(HostNative::ScheduleGetOperationMode), 15u);
  // If the two slots were swapped, the call would still succeed but leave 15 in `called` instead
  // of 18.
  EXPECT_EQ(machine.run(compile("x = schedule::get_next_activation_ts(1)\n")), 0u);
  EXPECT_EQ(called, 18);
  EXPECT_EQ(machine.run(compile("x = schedule::get_operation_mode(1)\n")), 0u);
  EXPECT_EQ(called, 15);
  // Binding its two neighbours does not cover this function, whose slot is still empty.
  EXPECT_EQ(machine.run(compile("x = schedule::get_entry_type(1)\n")), 320u);
}

TEST(HostValues, ConversionsAndTheirErrors) {
  // A Number keeps the bool kind, so true comes back as Bool(true) and not as the Int 1.
  const Value flag = Value::from_number(Number::Bool(true));
  EXPECT_EQ(flag.as_number().value(), Number::Bool(true));
  // The getters check the kind and do not convert: 7 is not taken as true, nor turned into the
  // text \"7\".
  EXPECT_EQ(Value::from_u16(7).as_bool().error(), "not a bool type");
  EXPECT_EQ(Value::from_u16(7).as_string().error(), "not a string type");
  EXPECT_EQ(Value::new_map().as_number().error(), "not a number type");
  // The literal is split because a hex escape takes every hex digit that follows, and A is one.
  // The invalid byte becomes U+FFFD, which is EF BF BD in UTF-8, and the A after it survives.
  EXPECT_EQ(Value(core::Value::from_string("\xFF"
                                           "A"))
                .as_string()
                .value(),
            "\xEF\xBF\xBD"
            "A");

  // The explicit length of 4 keeps the zero byte and the b after it in the string; without it the
  // text would end at \"ab\".
  EXPECT_EQ(Value::from_str(std::string("ab\0c", 4)).error(), "nul byte found in provided data at position: 2");
  EXPECT_EQ(Value::from_raw(nullptr).error(), "Condition failed: `!v.is_null()`");
  const core::Value map = core::Value::new_map();
  // A host value can be a map when made by new_map, but from_raw refuses one, with the same words
  // as the log record of a call that returns a map.
  EXPECT_EQ(Value::from_raw(&map).error(), "unsupported value");
  // A machine value may hold a zero byte, so the check has to happen when it is turned into a host
  // value.
  const core::Value with_nul = core::Value::from_string(std::string_view("x\0", 2));
  EXPECT_EQ(Value::from_raw(&with_nul).error(), "nul byte found in provided data at position: 1");
  const core::Value d = core::Value::from_double(0.5);
  EXPECT_EQ(Value::from_raw(&d)->as_number().value(), Number::Float(0.5));

  Value m = Value::new_map();
  EXPECT_TRUE(m.map_insert_string("k", "first"));
  EXPECT_TRUE(m.map_insert_string("k", "second"));  // a present key keeps its value
  EXPECT_EQ(m.raw().map()->find("k")->as_string(), "first");
  // Inserting into something other than a map reports false. The temporary lives to the end of the
  // full expression, so the view taken from it is still valid during the call.
  EXPECT_FALSE(Value::from_u16(1).ref().map_insert_string("k", "v"));

  // Argument access checks the position against the count; a null view fails every getter.
  core::Value args[1] = {core::Value::from_int(5)};
  EXPECT_EQ(value::arg(1, args, 0).as_number().value(), Number::Int(5));
  // With a count of 1 the only valid position is 0; position 1 gives a null view instead of
  // reading past the array.
  EXPECT_TRUE(value::arg(1, args, 1).is_null());
  EXPECT_EQ(value::arg(1, args, 1).as_number().error(), "not a number type");
  EXPECT_TRUE(value::arg(0, nullptr, 0).is_null());
  EXPECT_FALSE(ValueRef().set_string("x"));
  EXPECT_FALSE(ValueRef(args).set_string(std::string_view("a\0", 2)));
  // The refused text left the old Int in place: a failed setter changes nothing.
  EXPECT_EQ(args[0].as_int(), 5);
}

// The client is built by script calls and handed to a host function, which reads the parts back
// through its view of the argument.
TEST(HostValues, HttpClientAccessors) {
  const auto image = compile(
      "extern fn client() {\n"
      "c = http::client()\n"
      "http::set_method(c, \"POST\")\n"
      "http::set_header(c, \"Accept\", \"text/plain\")\n"
      "http::set_body(c, \"b\")\n"
      "output::set(\"c\", c)\n"
      "}\n");
  struct Seen {
    std::optional<std::string> method, body;
    std::optional<std::unordered_map<std::string, std::string>> headers;
    // Empty before the call as well, so it means something only because the other fields show that
    // the host function ran.
    std::optional<std::string> not_client;
  } seen;
  vm::Vm machine;
  machine.register_host(
      [](std::uint8_t argc, core::Value* args, core::Value*, void* usr) -> core::Status {
        auto* s = static_cast<Seen*>(usr);
        // Position 1 is the client and position 0 the text \"c\"; the same accessor is tried on
        // both.
        const ValueRef c = value::arg(argc, args, 1);
        s->method = c.http_method();
        s->body = c.http_body();
        s->headers = c.http_headers();
        s->not_client = value::arg(argc, args, 0).http_method();
        return 0;
      },
      HostNative::OutputSet, &seen);
  ASSERT_TRUE(machine.call(image, "client").ok());
  // An empty optional compares unequal to the text, so an absent method fails the check without
  // being dereferenced.
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.body, "b");
  ASSERT_TRUE(seen.headers);
  EXPECT_EQ(seen.headers->size(), 1u);
  EXPECT_EQ(seen.headers->at("Accept"), "text/plain");
  EXPECT_FALSE(seen.not_client);
}

// A lead byte and the continuation bytes that could still begin a valid character are replaced
// together, once. E2 82 before A is such a beginning and gives one U+FFFD. In ED A0 80 the A0 may
// not follow ED, so each of the three bytes gets its own.
TEST(HostValues, InvalidUtf8IsReplacedByMaximalSubparts) {
  struct Case {
    const char* bytes;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},                  // a two-byte character
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // a four-byte character
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated: one replacement
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong lead: each byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  for (const Case& c : cases) EXPECT_EQ(value::utf8_lossy(c.bytes), c.text) << c.bytes;
}

// The image is loaded once and then run by several machines, each with its own bindings and
// context; the loaded program carries none of them.
TEST(HostBinding, AKeptProgramRunsOnManyMachinesWithoutLoadingAgain) {
  const auto image = compile(
      "fn twice(v) {\nreturn v * 2\n}\nextern fn on_input(name, v) {\noutput::set(name, twice(v))\nreturn v + 1\n}\n");
  auto program = vm::load_program(image);
  ASSERT_TRUE(program.ok());
  for (int run = 0; run < 3; ++run) {
    Outputs outputs;
    vm::Vm machine;
    machine.register_host(&set_output, HostNative::OutputSet, &outputs);
    std::vector<Value> args;
    args.push_back(Value::from_str("relay").value());
    args.push_back(Value::from_number(Number::Int(run)));
    // The first star takes the pointer out of the result, the second reaches the program it points
    // to.
    auto r = machine.call(**program, "on_input", std::move(args));
    ASSERT_TRUE(r.ok()) << run;
    // For run 2 the script sends 2 * 2 = 4 to the host and returns 2 + 1 = 3.
    EXPECT_EQ(r->as_number()->to_double(), run + 1);
    ASSERT_EQ(outputs.set.size(), 1U);
    EXPECT_EQ(outputs.set[0].second.to_double(), 2 * run);
    // The script consists of functions only, so running its top level succeeds and calls no host
    // function.
    EXPECT_EQ(machine.run(**program), 0U);
    EXPECT_EQ(machine.call(**program, "missing").error(), core::status::kNoFunction);
  }
  // The program holds its own copy of the bytes.
  std::vector<std::uint8_t> copy = image;
  auto kept = vm::load_program(copy);
  ASSERT_TRUE(kept.ok());
  // Wipes the source bytes after loading; a program that still pointed into them would no longer
  // find on_input.
  std::fill(copy.begin(), copy.end(), std::uint8_t{0});
  vm::Vm machine;
  std::vector<Value> args;
  args.push_back(Value::from_str("relay").value());
  args.push_back(Value::from_number(Number::Int(1)));
  // Getting as far as the unbound output::set shows that the function was found and its code was
  // still intact.
  EXPECT_EQ(machine.call(**kept, "on_input", std::move(args)).error(), core::status::kUnboundHost);

  struct Bad {
    std::vector<std::uint8_t> bytes;
    core::Status status;
  };
  std::vector<std::uint8_t> flipped = image;
  // One changed bit with the stored checksum left as it was, which makes the two disagree.
  flipped[10] ^= 1;
  // The second case has only six bytes, far fewer than even an empty script's image, yet reports
  // the magic: that check comes before the ones on the rest.
  for (const Bad& bad : std::vector<Bad>{{{}, core::status::kTruncated},
                                         {{'X', 'L', 'V', 'N', 0, 0}, core::status::kBadMagic},
                                         {flipped, core::status::kChecksum}})
    EXPECT_EQ(vm::load_program(bad.bytes).error(), bad.status);
}

// Keeps a copy of the value it is given (the second argument), as a host could.
core::Status keep_value(std::uint8_t argc, core::Value* args, core::Value*, void* usr) {
  // Guards the read of args[1] below. Assigning there drops whatever the context held before and
  // adds a reference to the new object.
  if (argc < 2) return core::status::kBadArgument;
  *static_cast<core::Value*>(usr) = args[1];
  return core::status::kOk;
}

TEST(HostBinding, AResetMachineKeepsNothingOfItsLastRun) {
  // A cycle that holds an inner array, of which the host keeps a copy.
  const auto image = compile(
      "a = array::new()\nb = array::new()\narray::append(a, a)\narray::append(a, b)\nstate::set(\"b\", b)\n"
      "output::set(\"o\", 1)\n");
  auto program = vm::load_program(image);
  ASSERT_TRUE(program.ok());
  vm::Vm machine;
  Outputs outputs;
  core::Value kept;
  machine.register_host(&set_output, HostNative::OutputSet, &outputs);
  machine.register_host(&keep_value, HostNative::StateSet, &kept);
  // Both bindings must be in place, since the script calls state::set first and output::set after
  // it.
  ASSERT_EQ(machine.run(**program), 0U);
  ASSERT_EQ(outputs.set.size(), 1U);
  ASSERT_TRUE(kept.is_object());
  EXPECT_EQ(kept.as_object()->refs(), 2U);  // the cycle's element and the host's copy
  // The outer array contains itself, so its reference count alone would never fall to zero; the
  // reset has to break the cycle.
  machine.reset();
  EXPECT_EQ(kept.as_object()->refs(), 1U);  // the cycle is freed
  // The host's bindings are gone: the next run meets unbound slots as on a new machine, while
  // the standard host functions stay bound.
  EXPECT_EQ(machine.run(**program), core::status::kUnboundHost);
  // The run stopped at state::set, the first of the two calls, and the old context received
  // nothing.
  EXPECT_EQ(outputs.set.size(), 1U);
  machine.reset();
  EXPECT_EQ(machine.run(compile("t = time::uptime()\n")), 0U);
  vm::Vm fresh;
  EXPECT_EQ(fresh.run(**program), core::status::kUnboundHost);

  // Each reset undoes every binding made since the one before, whichever functions a run bound,
  // a standard function bound over by the host included.
  machine.reset();
  machine.register_host(&keep_value, HostNative::StateSet, &kept);
  EXPECT_EQ(machine.run(**program), core::status::kUnboundHost);  // at output::set
  EXPECT_EQ(outputs.set.size(), 1U);
  machine.reset();
  machine.register_host(&set_output, HostNative::OutputSet, &outputs);
  EXPECT_EQ(machine.run(compile("output::set(\"o\", 2)\nstate::set(\"s\", 1)\n")), core::status::kUnboundHost);
  // The first statement ran and added the second entry before the unbound state::set ended the
  // run: a failed run does not take back earlier host calls.
  EXPECT_EQ(outputs.set.size(), 2U);
  machine.reset();
  int printed = 0;
  auto count = [](std::uint8_t, core::Value*, core::Value*, void* usr) -> core::Status {
    ++*static_cast<int*>(usr);
    return core::status::kOk;
  };
  const auto print = compile("std::print(\"x\")\n");
  // Replaces a function that is bound from the start, so the reset has to restore it and not
  // merely clear the slot.
  machine.register_host(count, HostNative::StdPrint, &printed);
  ASSERT_EQ(machine.run(print), 0U);
  machine.reset();
  ASSERT_EQ(machine.run(print), 0U);  // the standard print again
  // Still 1 from the run before the reset; the second run went to standard output instead.
  EXPECT_EQ(printed, 1);
}

}  // namespace
}  // namespace halang
