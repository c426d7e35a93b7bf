/*
 * Checks how a table of commands turns a JSON payload into typed arguments and turns a handler's
 * result, error or exception back into an answer. Each test builds a Harness over the same small
 * table, sends payloads through it and compares the whole Answer, so the wording of errors is
 * fixed here as well. A handler that takes the Counter service finds it only after the test has
 * put one into the registry. The earlier tests deal with reading arguments and with the order in
 * which they fail; the last two deal with results, coroutines and the order of synchronous
 * commands.
 */
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/runtime/runtime.hpp"
#include "desktop/dispatch/dispatch.hpp"
#include "desktop/settings/settings.hpp"
#include "desktop/tests/dispatch_harness.hpp"

namespace {

namespace d = hlvn::dispatch;
using commons::Result;
using halvane::testing::Answer;
using halvane::testing::Harness;
using hlvn::settings::Appearance;
using hlvn::settings::HubServerInfo;

// A result that carries its own JSON text. Its writer gives something else, so that an answer
// shows which road it took.
struct Written {
  // Has to be complete JSON already, because nothing quotes or escapes it later: the own_text row
  // stores its quotation marks along with the words.
  std::string text;
  // Callable on an rvalue only, since it moves the text out and the object is spent afterwards.
  std::string take_json() && { return std::move(text); }
};
// The Tag parameter carries only the type, so a shape can be asked for without having a value. The
// shape says text although own_text_task answers with an array; the tests here compare answers and
// not this shape.
commons::json::Shape json_shape(commons::json::Tag<Written>) { return commons::json::shape::text(); }

}  // namespace

// A specialization has to stand in a namespace that encloses the primary template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before the table
// below, whose rows could otherwise instantiate the general Codec for Written first.
template <>
struct commons::json::Codec<Written> {
  // Ignores the value and writes a fixed text. If an answer went through this writer, own_text
  // would give "written again" and not "as written", and the comparison would fail.
  static void write(Writer& w, const Written&) { w.string("written again"); }
};

namespace {

// Service shared by the test and the handlers. The record_order row appends to both vectors in one
// go, so entry i of seen and entry i of threads come from the same call.
struct Counter {
  std::mutex mutex;
  std::vector<int> seen;
  // Kept to show that handlers do not run on the thread that started the calls.
  std::vector<std::thread::id> threads;
};

// Each argument kind once, each command answering what it read.
std::vector<d::Command> kinds_table() {
  // The descriptors after each handler match its parameters by position, while the quoted key
  // picks the value out of the payload; the C++ parameter names play no part. The single-argument
  // rows share the key v, with record_order as the exception, so that invalid() can default to it.
  // A vector built from a braced list copies its elements, so Command has to stay copyable.
  return {
      d::sync(
          "take_text", [](std::string& v) { return v; }, d::arg<std::string>("v")),
      d::sync(
          "take_bool", [](bool v) { return v; }, d::arg<bool>("v")),
      d::sync(
          "take_u8", [](std::uint8_t v) { return v; }, d::arg<std::uint8_t>("v")),
      d::sync(
          "take_u16", [](std::uint16_t v) { return v; }, d::arg<std::uint16_t>("v")),
      d::sync(
          "take_u32", [](std::uint32_t v) { return v; }, d::arg<std::uint32_t>("v")),
      d::sync(
          "take_u64", [](std::uint64_t v) { return v; }, d::arg<std::uint64_t>("v")),
      d::sync(
          "take_i32", [](std::int32_t v) { return v; }, d::arg<std::int32_t>("v")),
      d::sync(
          "take_i64", [](std::int64_t v) { return v; }, d::arg<std::int64_t>("v")),
      d::sync(
          "take_int_text", [](std::int64_t v) { return v; }, d::integer_text("v")),
      d::sync(
          "take_opt_text", [](std::optional<std::string>& v) { return v; }, d::arg<std::optional<std::string>>("v")),
      d::sync(
          "take_opt_int_text", [](std::optional<std::int64_t>& v) { return v; }, d::optional_integer_text("v")),
      d::sync(
          "take_module_type", [](std::uint8_t v) { return v; }, d::module_type("v")),
      d::sync(
          "take_value_format", [](std::uint8_t v) { return v; }, d::value_format("v")),
      d::sync(
          "take_enum", [](Appearance v) { return v; }, d::arg<Appearance>("v")),
      d::sync(
          "take_record", [](HubServerInfo& v) { return v; }, d::arg<HubServerInfo>("v")),
      d::sync(
          "take_opt_record", [](std::optional<HubServerInfo>& v) { return v; },
          d::arg<std::optional<HubServerInfo>>("v")),
      d::sync(
          "take_records", [](std::vector<HubServerInfo>& v) { return v.size(); },
          d::arg<std::vector<HubServerInfo>>("v")),
      // Parameters in declared order; a service; failures in both error forms.
      d::sync(
          "take_two", [](std::string& a, std::uint8_t b) { return a + std::to_string(b); },
          d::arg<std::string>("first"), d::arg<std::uint8_t>("second")),
      d::sync(
          "take_service", [](Counter&, bool) { return true; }, d::service<Counter>("counter"), d::arg<bool>("v")),
      d::sync("no_args", [] { return std::string("ran"); }),
      d::sync("fails_with_text", []() -> commons::Status { return commons::err("it broke"); }),
      d::sync("fails_with_error",
              []() -> Result<void, d::Error> { return commons::err(d::Error::other("hub said no")); }),
      d::sync("throws", []() -> bool { throw std::runtime_error("boom"); }),
      d::task(
          "task_echo", [](std::string& v) -> Result<std::string> { return v + "!"; }, d::arg<std::string>("v")),
      d::task(
          "task_coroutine",
          [](std::uint32_t v) -> boost::asio::awaitable<Result<std::uint32_t, d::Error>> {
            // The sleep makes the coroutine suspend, so its answer comes from a resumed run and
            // not from the first one. The argument is taken by value and therefore lives in the
            // coroutine frame across the suspension. The lambda captures nothing, which matters
            // because captures would belong to the lambda object and not to the frame.
            co_await commons::runtime::sleep(std::chrono::milliseconds(1));
            // Both ways out lie behind the suspension: 0 gives the error record, 21 gives 42.
            if (v == 0) co_return commons::err(d::Error::other("zero"));
            co_return v * 2;
          },
          d::arg<std::uint32_t>("v")),
      d::sync("own_text", [] { return Written{R"("as written")"}; }),
      d::task("own_text_task",
              []() -> boost::asio::awaitable<Result<Written, d::Error>> { co_return Written{"[1,2]"}; }),
      d::sync(
          "record_order",
          [](Counter& c, std::int32_t n) {
            // One lock spans both pushes, which keeps the two vectors in step even if handlers
            // were to overlap. It does not create the order of the entries; that has to come from
            // the dispatcher and is what the test checks.
            std::lock_guard lock(c.mutex);
            c.seen.push_back(n);
            c.threads.push_back(std::this_thread::get_id());
          },
          d::service<Counter>("counter"), d::arg<std::int32_t>("n")),
  };
}

// One call and the complete answer expected from it. The pointers refer to string literals, so a
// row owns nothing but its Answer.
struct Case {
  const char* command;
  // Raw text and not a parsed value, so that a row can hold a payload that does not parse, a
  // repeated key, or a spelling such as 3e0 that parsing would lose.
  const char* args;
  Answer expected;
};

// Builds the JSON string for a failed argument, with its outer quotation marks. The cause is
// inserted as it is, so quotation marks inside it must already carry a backslash, as in the
// take_bool row that is given the string "true". For a key other than v the third parameter must
// be passed, as the take_two rows do with first and second.
std::string invalid(const char* command, const char* cause, const char* key = "v") {
  return "\"invalid args `" + std::string(key) + "` for command `" + command + "`: " + cause + "\"";
}

// Tries each kind at the edges of its range and just beyond them: 255 is a u8, 256 is not. Two
// failures are kept apart: "invalid type" for the wrong JSON form and "invalid value" for the
// right form with a value that does not fit. A number written with a fraction or an exponent
// counts as floating point even when it is whole, so 3.0 and 3e0 both fail by type, and both are
// named as 3.0.
TEST(DispatchArguments, EveryKindReadsItsValueOrNamesTheMismatch) {
  Harness h(kinds_table());
  h.registry().manage(std::make_shared<Counter>());
  // Integers sent as text may have a leading plus, so "+7" reads as 7, but a leading blank is
  // refused, and so is a bare 12. A module type is read as i64 first and checked against its list
  // second: a number beyond 64 bits fails as i64, while 6 fails by the list. A record may come as
  // an object, where an unknown key such as more is dropped, or as an array in field order, where
  // three elements fail against the four needed.
  const std::vector<Case> cases = {
      {"take_text", R"({"v":"hello"})", Answer::ok(R"("hello")")},
      {"take_text", R"({"v":12})",
       Answer::error(invalid("take_text", "invalid type: integer `12`, expected a string"))},
      {"take_text", R"({"v":null})", Answer::error(invalid("take_text", "invalid type: null, expected a string"))},
      {"take_bool", R"({"v":true})", Answer::ok("true")},
      {"take_bool", R"({"v":"true"})",
       Answer::error(invalid("take_bool", R"(invalid type: string \"true\", expected a boolean)"))},
      {"take_u8", R"({"v":255})", Answer::ok("255")},
      {"take_u8", R"({"v":256})", Answer::error(invalid("take_u8", "invalid value: integer `256`, expected u8"))},
      {"take_u8", R"({"v":-1})", Answer::error(invalid("take_u8", "invalid value: integer `-1`, expected u8"))},
      {"take_u8", R"({"v":3.0})", Answer::error(invalid("take_u8", "invalid type: floating point `3.0`, expected u8"))},
      {"take_u8", R"({"v":3e0})", Answer::error(invalid("take_u8", "invalid type: floating point `3.0`, expected u8"))},
      {"take_u16", R"({"v":65535})", Answer::ok("65535")},
      {"take_u16", R"({"v":65536})",
       Answer::error(invalid("take_u16", "invalid value: integer `65536`, expected u16"))},
      {"take_u32", R"({"v":4294967295})", Answer::ok("4294967295")},
      {"take_u32", R"({"v":4294967296})",
       Answer::error(invalid("take_u32", "invalid value: integer `4294967296`, expected u32"))},
      {"take_u64", R"({"v":18446744073709551615})", Answer::ok("18446744073709551615")},
      {"take_u64", R"({"v":-5})", Answer::error(invalid("take_u64", "invalid value: integer `-5`, expected u64"))},
      {"take_i32", R"({"v":-2147483648})", Answer::ok("-2147483648")},
      {"take_i32", R"({"v":2147483648})",
       Answer::error(invalid("take_i32", "invalid value: integer `2147483648`, expected i32"))},
      {"take_i64", R"({"v":-9223372036854775808})", Answer::ok("-9223372036854775808")},
      {"take_i64", R"({"v":9223372036854775808})",
       Answer::error(invalid("take_i64", "invalid value: integer `9223372036854775808`, expected i64"))},
      // Integers beyond 64 bits are named as written, whatever the width.
      {"take_u32", R"({"v":99999999999999999999})",
       Answer::error(invalid("take_u32", "invalid value: integer `99999999999999999999`, expected u32"))},
      {"take_u64", R"({"v":18446744073709551616})",
       Answer::error(invalid("take_u64", "invalid value: integer `18446744073709551616`, expected u64"))},
      {"take_i32", R"({"v":-99999999999999999999})",
       Answer::error(invalid("take_i32", "invalid value: integer `-99999999999999999999`, expected i32"))},
      {"take_i64", R"({"v":99999999999999999999})",
       Answer::error(invalid("take_i64", "invalid value: integer `99999999999999999999`, expected i64"))},
      {"take_module_type", R"({"v":99999999999999999999})",
       Answer::error(invalid("take_module_type", "invalid value: integer `99999999999999999999`, expected i64"))},
      {"take_int_text", R"({"v":"12"})", Answer::ok("12")},
      {"take_int_text", R"({"v":"+7"})", Answer::ok("7")},
      {"take_int_text", R"({"v":"-9223372036854775808"})", Answer::ok("-9223372036854775808")},
      {"take_int_text", R"({"v":12})",
       Answer::error(invalid("take_int_text", "invalid type: integer `12`, expected a string"))},
      {"take_int_text", R"({"v":"1x"})", Answer::error(invalid("take_int_text", "invalid digit found in string"))},
      {"take_int_text", R"({"v":" 1"})", Answer::error(invalid("take_int_text", "invalid digit found in string"))},
      {"take_int_text", R"({"v":""})",
       Answer::error(invalid("take_int_text", "cannot parse integer from empty string"))},
      {"take_int_text", R"({"v":"9223372036854775808"})",
       Answer::error(invalid("take_int_text", "number too large to fit in target type"))},
      {"take_opt_text", R"({})", Answer::ok("null")},
      {"take_opt_text", R"({"v":null})", Answer::ok("null")},
      {"take_opt_text", R"({"v":"x"})", Answer::ok(R"("x")")},
      {"take_opt_text", R"({"v":5})",
       Answer::error(invalid("take_opt_text", "invalid type: integer `5`, expected a string"))},
      {"take_opt_int_text", R"({})", Answer::ok("null")},
      {"take_opt_int_text", R"({"v":null})", Answer::ok("null")},
      {"take_opt_int_text", R"({"v":"12"})", Answer::ok("12")},
      {"take_opt_int_text", R"({"v":12})",
       Answer::error(invalid("take_opt_int_text", "invalid type: integer `12`, expected a string"))},
      {"take_module_type", R"({"v":20})", Answer::ok("20")},
      {"take_module_type", R"({"v":6})",
       Answer::error(invalid("take_module_type", "invalid value: 6, expected one of: 1, 2, 3, 4, 5, 20"))},
      {"take_module_type", R"({"v":0})",
       Answer::error(invalid("take_module_type", "invalid value: 0, expected one of: 1, 2, 3, 4, 5, 20"))},
      {"take_module_type", R"({"v":"1"})",
       Answer::error(invalid("take_module_type", R"(invalid type: string \"1\", expected i64)"))},
      {"take_value_format", R"({"v":9})", Answer::ok("9")},
      {"take_value_format", R"({"v":10})",
       Answer::error(invalid("take_value_format", "invalid value: 10, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9"))},
      {"take_enum", R"({"v":"Dark"})", Answer::ok(R"("Dark")")},
      {"take_enum", R"({"v":{"System":null}})", Answer::ok(R"("System")")},
      {"take_enum", R"({"v":"dark"})",
       Answer::error(invalid("take_enum", "unknown variant `dark`, expected one of `Light`, `Dark`, `System`"))},
      {"take_record", R"({"v":{"address":"a","alias":"b","user":"c","id":"d","more":1}})",
       Answer::ok(R"({"address":"a","alias":"b","user":"c","id":"d"})")},
      {"take_record", R"({"v":["a","b","c","d"]})", Answer::ok(R"({"address":"a","alias":"b","user":"c","id":"d"})")},
      {"take_record", R"({"v":{"address":"a","alias":"b","user":"c"}})",
       Answer::error(invalid("take_record", "missing field `id`"))},
      {"take_record", R"({"v":"d"})",
       Answer::error(invalid("take_record", R"(invalid type: string \"d\", expected struct HubServerInfo)"))},
      {"take_opt_record", R"({})", Answer::ok("null")},
      {"take_opt_record", R"({"v":null})", Answer::ok("null")},
      {"take_opt_record", R"({"v":{"address":"","alias":"","user":"u","id":"h"}})",
       Answer::ok(R"({"address":"","alias":"","user":"u","id":"h"})")},
      {"take_records", R"({"v":[]})", Answer::ok("0")},
      {"take_records", R"({"v":[["a","b","c","d"],{"address":"","alias":"","user":"","id":""}]})", Answer::ok("2")},
      {"take_records", R"({"v":[["a","b","c"]]})",
       Answer::error(invalid("take_records", "invalid length 3, expected struct HubServerInfo with 4 elements"))},
      {"take_records", R"({"v":{"address":""}})",
       Answer::error(invalid("take_records", "invalid type: map, expected a sequence"))},
  };
  for (const auto& c : cases) {
    // EXPECT and not ASSERT, so one failing row does not hide the others. The command and payload
    // are streamed because the two answers alone would not tell which row failed.
    EXPECT_EQ(h.invoke(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
}

// An absent key has its own message, different from that of a wrong value, and keys are compared
// with case: {"V":1} leaves v missing. A payload that cannot be parsed at all, such as a lone
// brace, is reported through the first argument that is read. The no_args row therefore still runs
// with it.
TEST(DispatchArguments, MissingKeysBytesPayloadsAndUnreadablePayloadsFailTheFirstArgument) {
  Harness h(kinds_table());
  h.registry().manage(std::make_shared<Counter>());
  // For take_two the payload may list the keys in any order, but they are read as declared. With
  // first "a" and second 300, the first passes and the failure names second; with second given as
  // 1 and then 2, the handler sees 2 and answers "a2".
  const std::vector<Case> cases = {
      {"take_u8", "{}", Answer::error(invalid("take_u8", "command take_u8 missing required key v"))},
      {"take_u8", "[]", Answer::error(invalid("take_u8", "command take_u8 missing required key v"))},
      {"take_u8", R"({"V":1})", Answer::error(invalid("take_u8", "command take_u8 missing required key v"))},
      // Only the first missing argument in declared order is reported.
      {"take_two", "{}", Answer::error(invalid("take_two", "command take_two missing required key first", "first"))},
      {"take_two", R"({"first":"a","second":300})",
       Answer::error(invalid("take_two", "invalid value: integer `300`, expected u8", "second"))},
      // Extra keys change nothing; a repeated key keeps its last value.
      {"take_two", R"({"second":7,"first":"a","x":[1,2]})", Answer::ok(R"("a7")")},
      {"take_two", R"({"first":"a","second":1,"second":2})", Answer::ok(R"("a2")")},
      {"take_u8", "{", Answer::error(invalid("take_u8", "EOF while parsing an object at line 1 column 1"))},
      {"no_args", "{", Answer::ok(R"("ran")")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.invoke(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
  // Bytes have no keys to search, so the argument fails with a message of its own and not with the
  // one for a missing key.
  EXPECT_EQ(h.invoke_bytes("take_text"),
            Answer::error(invalid(
                "take_text", "command take_text expected a value for key v but the IPC call used a bytes payload")));
  EXPECT_EQ(h.invoke_bytes("no_args"), Answer::ok(R"("ran")"));
}

// A payload that is no object holds no named argument; a command without arguments never looks
// at it.
TEST(DispatchArguments, PayloadsThatAreNoObjectHoldNoArguments) {
  // The three commands called here take no service, so the registry can stay empty.
  Harness h(kinds_table());
  const std::string missing = invalid("take_u8", "command take_u8 missing required key v");
  // The last two payloads hold values that the reader refuses elsewhere, a number beyond a double
  // and a lone surrogate. Here they stand under no key, so they count as payloads without
  // arguments and not as unreadable ones. The doubled backslash in the source puts a JSON escape
  // into the payload.
  for (const char* payload : {"[]", "[1]", "5", "\"v\"", "null", "true", "1e400", "[\"\\ud800\"]"}) {
    EXPECT_EQ(h.invoke("take_u8", payload), Answer::error(missing)) << payload;
    // An optional argument takes a payload without keys as absence and gives null, where the
    // required one above reports its missing key.
    EXPECT_EQ(h.invoke("take_opt_text", payload), Answer::ok("null")) << payload;
    EXPECT_EQ(h.invoke("no_args", payload), Answer::ok(R"("ran")")) << payload;
  }
}

// A value the reader cannot take (a number beyond a double, a surrogate escape without its
// pair) fails the argument it stands under with the reader's own description; under a key the
// command does not declare it changes nothing.
TEST(DispatchArguments, UnreadableValuesFailOnlyTheArgumentTheyStandUnder) {
  // A bad value cannot fail the call as soon as it is met, because its key may be undeclared or a
  // later duplicate may replace it. {"v":1e400,"v":7} answers 7, while the same two in the other
  // order fail with "number out of range".
  Harness h(kinds_table());
  h.registry().manage(std::make_shared<Counter>());
  const std::vector<Case> cases = {
      {"take_u8", R"({"v":1e400})", Answer::error(invalid("take_u8", "number out of range"))},
      {"take_u8", R"({"v":-1e400})", Answer::error(invalid("take_u8", "number out of range"))},
      {"take_text", R"({"v":"a\ud800"})", Answer::error(invalid("take_text", "unexpected end of hex escape"))},
      {"take_text", R"({"v":"\ud800\u0041"})",
       Answer::error(invalid("take_text", "lone leading surrogate in hex escape"))},
      {"take_text", R"({"v":"\udc00"})", Answer::error(invalid("take_text", "invalid unicode code point"))},
      // Optional kinds too: the value is there, it just cannot be read.
      {"take_opt_text", R"({"v":"\udfff"})", Answer::error(invalid("take_opt_text", "invalid unicode code point"))},
      {"take_opt_record", R"({"v":{"address":"a","alias":"\ud83d","user":"c","id":"d"}})",
       Answer::error(invalid("take_opt_record", "unexpected end of hex escape"))},
      {"take_records", R"({"v":[["a","b","c","d"],[1e999]]})",
       Answer::error(invalid("take_records", "number out of range"))},
      // Undeclared keys are ignored whatever they hold, also keys that cannot be read.
      {"take_two", R"({"first":"a","x":1e400,"second":1,"y":{"z":["\ud800"]},"\udc00":2})", Answer::ok(R"("a1")")},
      {"take_opt_text", R"({"w":1e400})", Answer::ok("null")},
      // The first failing argument in declared order is the one reported.
      {"take_two", R"({"second":1e400,"first":"\ud800"})",
       Answer::error(invalid("take_two", "unexpected end of hex escape", "first"))},
      // A repeated key counts by its last value.
      {"take_u8", R"({"v":1e400,"v":7})", Answer::ok("7")},
      {"take_u8", R"({"v":7,"v":1e400})", Answer::error(invalid("take_u8", "number out of range"))},
      // A well-formed pair is one character, and a tiny number reads as zero.
      {"take_text", R"({"v":"\ud83d\ude00"})", Answer::ok("\"\xF0\x9F\x98\x80\"")},
      {"take_u8", R"({"v":1e-400})",
       Answer::error(invalid("take_u8", "invalid type: floating point `0.0`, expected u8"))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.invoke(c.command, c.args), c.expected) << c.command << " " << c.args;
  }
}

// Services and payload arguments are resolved in one pass in declared order. With {} both the
// counter and v are lacking for take_service, and only the counter is named.
TEST(DispatchArguments, ServicesAreFoundByTypeBeforeLaterArguments) {
  Harness h(kinds_table());
  // Not registered: the failure names the key and the command, and nothing later is read.
  EXPECT_EQ(h.invoke("take_service", "{}"),
            Answer::error(R"("state not managed for field `counter` on command `take_service`")"));
  // Registering on the harness already in use is enough for the next call to succeed, so services
  // are looked up at call time and not when the table is built.
  h.registry().manage(std::make_shared<Counter>());
  EXPECT_EQ(h.invoke("take_service", R"({"v":false})"), Answer::ok("true"));
}

// Tries a changed case, a trailing blank, a missing letter, an empty name and a trailing newline.
// Names are neither trimmed nor folded before they are compared.
TEST(DispatchArguments, NamesMatchWholeAndExactly) {
  Harness h(kinds_table());
  for (const char* name : {"No_args", "no_args ", "no_arg", "", "no_args\n"}) {
    // This text is plain and not JSON: it has no quotation marks, and the newline of the last name
    // stands in it unescaped. The parentheses around the Answer keep the comma between its braces
    // from splitting the macro's arguments.
    EXPECT_EQ(h.invoke(name), (Answer{Answer::Kind::NotFound, "Command " + std::string(name) + " not found"}));
  }
}

TEST(DispatchOutcomes, ErrorsGoBackInTheirRowsFormAndEveryCallIsAnsweredOnce) {
  Harness h(kinds_table());
  // The error type of the handler decides the form of the answer. Text becomes a JSON string,
  // d::Error becomes an object with kind and message, and a thrown exception is caught and
  // answered as text that names the command.
  EXPECT_EQ(h.invoke("fails_with_text"), Answer::error(R"("it broke")"));
  EXPECT_EQ(h.invoke("fails_with_error"), Answer::error(R"({"kind":"other","message":"hub said no"})"));
  EXPECT_EQ(h.invoke("throws"), Answer::error(R"("command throws failed: boom")"));
  EXPECT_EQ(h.invoke("task_echo", R"({"v":"hi"})"), Answer::ok(R"("hi!")"));
  EXPECT_EQ(h.invoke("task_echo", "{}"),
            Answer::error(invalid("task_echo", "command task_echo missing required key v")));
  EXPECT_EQ(h.invoke("task_coroutine", R"({"v":21})"), Answer::ok("42"));
  EXPECT_EQ(h.invoke("task_coroutine", R"({"v":0})"), Answer::error(R"({"kind":"other","message":"zero"})"));
  // A result that is its own JSON text is answered with that text as it stands.
  EXPECT_EQ(h.invoke("own_text"), Answer::ok(R"("as written")"));
  // The array arrives without quotation marks around it, so the text is not wrapped as a string on
  // its way out of the coroutine either.
  EXPECT_EQ(h.invoke("own_text_task"), Answer::ok("[1,2]"));
}

// Starts 200 calls without waiting between them, so that many can be pending together. Handlers
// running side by side could show up as numbers out of order, and a handler run inside start() as
// the test's own thread id.
TEST(DispatchOutcomes, SynchronousCommandsRunOneAtATimeInCallOrderOffTheCallingThread) {
  Harness h(kinds_table());
  auto counter = std::make_shared<Counter>();
  h.registry().manage(counter);
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 200; ++i) {
    answers.push_back(
        h.start("record_order", hlvn::dispatch::args::payload_from_text("{\"n\":" + std::to_string(i) + "}")));
  }
  // Every answer must be in before the counter is read without its lock, because handlers may
  // append to it until then. A handler that returns nothing answers null.
  for (auto& a : answers) EXPECT_EQ(Harness::wait(a), Answer::ok("null"));
  // Comparing whole vectors also catches a lost or doubled call, as the length would no longer be
  // 200.
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i;
  EXPECT_EQ(counter->seen, expected);
  // Only the calling thread is ruled out; the test does not ask for one fixed worker thread.
  for (auto id : counter->threads) EXPECT_NE(id, std::this_thread::get_id());
}

}  // namespace
