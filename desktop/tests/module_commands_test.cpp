// The module commands through the command table: the definitions table checked against itself
// and against the fixed register lists, one whole definition as written; the queries over the
// modules a signed-in hub announced over its WebSocket; and the commands that ask the hub, with
// the exact requests the fake hub received, the argument and value tables, the hub's refusals
// and the module store after a rename.

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commons/json/json.hpp"
#include "commons/logger/testing.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/modules/descriptors.hpp"
#include "desktop/modules/interface/queries.hpp"
#include "desktop/modules/state.hpp"
#include "desktop/session/session.hpp"
#include "desktop/setup.hpp"
#include "desktop/tests/app_fixture.hpp"
#include "desktop/tests/dispatch_harness.hpp"
#include "desktop/tests/settings_fixture.hpp"
#include "testing/fake_hub.hpp"

namespace {

using namespace std::chrono_literals;
using halvane::testing::Answer;
using halvane::testing::FakeAppHandle;
using halvane::testing::FakeHub;
using halvane::testing::Harness;
using halvane::testing::Reply;
using halvane::testing::WsSession;
using halvane::testing::WsStep;
namespace descriptors = hlvn::modules::descriptors;

using halvane::testing::error;
using halvane::testing::kNull;
using halvane::testing::ok;
// Compared as a whole answer wherever a hub command runs with no session: before any sign-in and
// after hhub_disconnect.
const Answer kNoSession = error(R"({"kind":"other","message":"session not initialized"})");

// Walks the table once and holds each type against two independent sources, the counts written
// here and the list behind modules_get_registers, so a changed type has to be changed in all of
// them.
TEST(ModuleDefinitions, EveryTypeExpandsToItsIndicesOnceAndMatchesItsFixedRegisterList) {
  // Keyed by kind; each pair is the number of registers, then the number of configuration entries.
  // Kind 3, for instance, must expand to 40 registers and 10 entries.
  const std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> sizes = {
      {1, {10, 9}}, {2, {22, 1}}, {3, {40, 10}}, {4, {130, 42}}, {5, {15, 0}}};
  const auto& table = descriptors::module_definitions();
  // Fatal, because sizes knows only the kinds 1 to 5 and its at() throws for any other.
  ASSERT_EQ(table.size(), 5u);
  for (std::size_t n = 0; n < table.size(); ++n) {
    const auto d = table[n].to_definition();
    SCOPED_TRACE(d.kind);
    // The kind is the position plus one, so the table has to stay in ascending order of kind
    // without a gap.
    EXPECT_EQ(d.kind, n + 1);
    EXPECT_EQ(std::make_pair(d.registers.size(), d.configs.size()), sizes.at(d.kind));
    // Each list gets its own set: registers and configuration entries are numbered separately, and
    // the hub type has an index 0 in both.
    for (const auto* list : {&d.registers, &d.configs}) {
      std::set<std::int64_t> seen;
      for (std::size_t i = 0; i < list->size(); ++i) {
        // The strict order checked below already excludes repeats. The set adds a message that
        // names the repeated index, even when its two entries are not neighbours.
        EXPECT_TRUE(seen.insert((*list)[i].index).second) << "index " << (*list)[i].index << " twice";
        if (i > 0) {
          EXPECT_LT((*list)[i - 1].index, (*list)[i].index);
        }
      }
    }
    // The register indices are exactly the node type's fixed register list (the I/O module's
    // eight relays 100 to 107 included).
    std::set<std::int64_t> defined, listed;
    // Both sides are collected into sets because their orders differ: the definitions ascend,
    // while the fixed list ends in 255, 254, 253.
    for (const auto& r : d.registers) defined.insert(r.index);
    for (auto i : hlvn::modules::interface::modules_get_registers(static_cast<std::uint8_t>(d.kind)))
      listed.insert(static_cast<std::int64_t>(i));
    EXPECT_EQ(defined, listed);
  }
  // A type without registers gives an empty list, not an error; the command answers [] for 20 in
  // the same way.
  EXPECT_TRUE(hlvn::modules::interface::modules_get_registers(20).empty());
  const auto io = hlvn::modules::interface::modules_get_registers(3);
  // The order matters here: the last relay, 107, comes directly before the three high indices,
  // which descend. Taking end() - 4 needs a list of at least four entries.
  EXPECT_EQ(std::vector<std::uint64_t>(io.end() - 4, io.end()), (std::vector<std::uint64_t>{107, 255, 254, 253}));
}

// Compares the serialized text character by character, so the order of keys, the absence of spaces
// and the way an absent bound is written are all part of what is fixed.
TEST(ModuleDefinitions, TheHubsDefinitionIsWrittenInFull) {
  // Shared tail of the entries whose range is 0 to 1. It closes both the metadata and the entry,
  // so a piece that uses it adds only its index and the separating comma.
  const std::string r01 =
      R"("metadata":{"unit":0,"access_mode":[0],"format":0,"min_value":0,"max_value":1,"has_graph":false}})";
  // An absent bound is written as null and keeps its key. The trailing comma belongs to the
  // fragment, since has_graph follows it in the entries built with it.
  const std::string none_r = R"("min_value":null,"max_value":null,)";
  // No entry here has visible_when or enum_values. Both keys appear in answers for kind 3 further
  // down, so an entry that lacks them leaves the key out instead of writing null.
  const std::string expected =
      R"({"kind":1,"registers":[)"
      R"({"index":0,)" +
      r01 + "," + R"({"index":1,)" + r01 + "," + R"({"index":2,)" + r01 + "," +
      R"({"index":3,"metadata":{"unit":1,"access_mode":[0],"format":5,)" + none_r +
      R"("has_graph":true}},)"
      R"({"index":4,"metadata":{"unit":14,"access_mode":[0],"format":5,)" +
      none_r +
      R"("has_graph":true}},)"
      R"({"index":5,)" +
      r01 + "," + R"({"index":6,"metadata":{"unit":0,"access_mode":[0],"format":6,)" + none_r +
      R"("has_graph":false}},)"
      R"({"index":253,"metadata":{"unit":0,"access_mode":[0],"format":8,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":254,"metadata":{"unit":17,"access_mode":[0],"format":2,)" +
      none_r +
      R"("has_graph":true}},)"
      R"({"index":255,"metadata":{"unit":16,"access_mode":[0],"format":5,"min_value":0,"max_value":100,"has_graph":true}}],)"
      R"("configs":[)"
      R"({"index":0,"metadata":{"unit":0,"access_mode":[0,1],"format":0,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":1,"metadata":{"unit":0,"access_mode":[0,1,2],"format":6,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":2,"metadata":{"unit":0,"access_mode":[0,1,2],"format":6,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":3,"metadata":{"unit":0,"access_mode":[0,1,2],"format":6,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":4,"metadata":{"unit":0,"access_mode":[0,1,2],"format":7,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":5,"metadata":{"unit":0,"access_mode":[0,1],"format":0,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":6,"metadata":{"unit":0,"access_mode":[0,1,2],"format":6,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":7,"metadata":{"unit":0,"access_mode":[0,1,2],"format":6,)" +
      none_r +
      R"("has_graph":false}},)"
      R"({"index":8,"metadata":{"unit":0,"access_mode":[0],"format":8,)" +
      none_r + R"("has_graph":false}}]})";
  EXPECT_EQ(commons::json::to_json(descriptors::modules_definition(1).value()), expected);
}

// The services as set-up registers them, signed in to the fake hub, whose WebSocket announces a
// hub and an I/O module.
struct ModuleCommands : halvane::testing::SetUpApp {
  FakeHub hub;

  // The account has to match the user name and password that sign_in passes to hhub_signin.
  ModuleCommands() : SetUpApp(halvane::testing::dev_hub_client()) { hub.add_user("alice", "pw"); }
  // A destructor's body runs before the members are destroyed, so the connection is told to stop
  // while hub still exists. Closing also empties the module map; records left over from an earlier
  // test would end the wait in sign_in too early.
  ~ModuleCommands() override { hlvn::modules::state::close_hub_connection(hlvn::modules::state::module_repository()); }

  // Signs in; the hub announces two modules (its modules, when `live`, and every later change).
  void sign_in(bool live = false) {
    if (live) {
      // In this mode the hub keeps the modules as its own state, which its routes can change. Both
      // start without configuration entries, and io-1 starts with register 100 at 1.
      hub.modules().set(
          R"([{"i":"hub-1","n":"Office hub","up":1,"ls":2,"t":1,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]},)"
          R"({"i":"io-1","up":5,"ls":6,"t":3,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[{"i":100,"v":1}],"c":[]}])");
      hub.ws_script({WsSession{0, {WsStep::modules()}}});
    } else {
      // The script holds two complete module records and no later change. Whatever else appears in
      // the store during such a test was put there by the command itself.
      hub.ws_script({WsSession{0,
                               {WsStep::text(R"({"t":"h","v":{"i":"hub-1","n":"Office hub","up":1,"ls":2,"t":1,"fw":0,)"
                                             R"("fwt":0,"hw":0,"pd":0,"r":[{"i":3,"v":12}],"c":[{"k":4,"v":7}]}})"),
                                WsStep::text(R"({"t":"h","v":{"i":"io-1","up":5,"ls":6,"t":3,"fw":0,"fwt":0,"hw":0,)"
                                             R"("pd":0,"r":[{"i":100,"v":1}],"c":[]}})"),
                                WsStep::silence()}}});
    }
    // The port is joined in as a bare JSON number, unlike the quoted host. The ASSERT macros need
    // a function that returns void, so sign_in has to stay one, and a failure leaves sign_in only,
    // not the test that called it.
    ASSERT_EQ(h.invoke("hhub_signin", R"({"host":"127.0.0.1","port":)" + std::to_string(hub.port()) +
                                          R"(,"username":"alice","password":"pw"})"),
              kNull);
    // The sign-in answer does not wait for the announcements, so the store is polled every 5 ms
    // until both modules are there, for at most 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hlvn::modules::interface::modules_find_all().size() < 2 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    // Read again because the loop also ends at the deadline. Exactly two are required, so a stray
    // record from elsewhere fails here as well.
    ASSERT_EQ(hlvn::modules::interface::modules_find_all().size(), 2u);
    // Drops the requests made by signing in and connecting, so that calls() in a test begins with
    // the test's own first command.
    hub.clear_log();
  }
  // "METHOD target body" of each request the hub received.
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    // The blank before the body is added only when there is a body, which is why a reboot is
    // expected as "POST /v1/modules/io-1/reboot" with nothing after it.
    for (const auto& r : hub.requests())
      out.push_back(r.method + " " + r.target + (r.body.empty() ? "" : " " + r.body));
    return out;
  }
  // The stored module's JSON, "" when there is none.
  std::string stored(const std::string& id) {
    // The id is placed in the JSON text unescaped, so it must not contain a quote or a backslash.
    auto found = h.invoke("modules_find", R"({"id":")" + id + R"("})");
    // Any refusal is turned into an empty string, which no stored record can equal.
    return found.kind == Answer::Kind::Ok ? found.json : "";
  }
};

TEST_F(ModuleCommands, QueriesAnswerFromTheModulesTheHubAnnounced) {
  sign_in();
  // The announced record as the commands return it: the short keys are spelled out, the missing
  // name becomes a null label, firmware 0 reads "0.0.0", and the register value 1 turns into the
  // string "1".
  const std::string io =
      R"({"id":"io-1","label":null,"uptime":5,"last_seen":6,"ntype":3,"firmware_val":0,"firmware_str":"0.0.0",)"
      R"("firmware_hash":"0","firmware_load_time":0,"hardware_val":0,"hardware_str":"0.0.0","production_date":0,)"
      R"("registers":{"100":"1"},"register_aliases":{},"configs":{}})";
  EXPECT_EQ(h.invoke("modules_find", R"({"id":"io-1"})"), ok(io));
  EXPECT_EQ(h.invoke("modules_find_by", R"({"nodeType":3})"), ok("[" + io + "]"));
  // Type 20 is accepted as an argument and merely matches no module. Type 7, further down, is
  // refused while the arguments are read.
  EXPECT_EQ(h.invoke("modules_find_by", R"({"nodeType":20})"), ok("[]"));
  const auto all = h.invoke("modules_find_all");
  EXPECT_EQ(all.kind, Answer::Kind::Ok);
  // Each record is looked for inside the answer instead of comparing the whole, which leaves the
  // order of the modules open.
  EXPECT_NE(all.json.find(R"("id":"hub-1","label":"Office hub")"), std::string::npos) << all;
  EXPECT_NE(all.json.find(io), std::string::npos) << all;

  struct Case {
    std::string name, args;
    Answer answer;
  };
  // Kind 20 shows the difference between the commands: the two definition commands answer with an
  // error, whereas modules_get_registers returns an empty list.
  const Case cases[] = {
      {"modules_find", R"({"id":"nope"})", error(R"("no such device")")},
      {"modules_definition", R"({"kind":20})", error(R"("No such module descriptor")")},
      // 8 is a configuration entry of the hub, not a register.
      {"modules_register_definition", R"({"kind":1,"index":8})", error(R"("No such module descriptor")")},
      {"modules_register_definition", R"({"kind":20,"index":0})", error(R"("No such module descriptor")")},
      {"modules_register_definition", R"({"kind":3,"index":107})",
       ok(R"({"index":107,"metadata":{"unit":0,"access_mode":[0,1],"format":0,"min_value":0,"max_value":1,"has_graph":false}})")},
      {"modules_register_definition", R"({"kind":3,"index":70})",
       ok(R"({"index":70,"metadata":{"unit":13,"access_mode":[0],"format":2,"min_value":0,"max_value":null,)"
          R"("has_graph":true,"visible_when":{"config_index_offset":-50,"values":[1]}}})")},
      {"modules_get_registers", R"({"module":1})", ok("[0,1,2,3,4,5,6,255,254,253]")},
      {"modules_get_registers", R"({"module":20})", ok("[]")},
  };
  for (const auto& c : cases) EXPECT_EQ(h.invoke(c.name, c.args), c.answer) << c.name << " " << c.args;
  // These fail before the command does its work: a type and a kind outside the known ones, an
  // index that is not whole, and a missing argument. Only the start of the message is compared,
  // since the rest depends on the argument.
  for (const auto& [name, args] :
       std::vector<std::pair<std::string, std::string>>{{"modules_find_by", R"({"nodeType":7})"},
                                                        {"modules_definition", R"({"kind":6})"},
                                                        {"modules_register_definition", R"({"kind":1,"index":1.5})"},
                                                        {"modules_get_registers", R"({})"}}) {
    const auto refused = h.invoke(name, args);
    EXPECT_EQ(refused.kind, Answer::Kind::Error) << name;
    // rfind with position 0 tests for a prefix. The answer is a JSON string, so the prefix
    // includes its opening quote.
    EXPECT_EQ(refused.json.rfind("\"invalid args ", 0), 0u) << refused;
  }
  const auto types = h.invoke("modules_get_types");
  EXPECT_EQ(types.json.rfind(R"([{"t":1,"name":")", 0), 0u) << types;
  // Counting opening braces counts the types, as long as each one is written as a flat object.
  // Type 20 must not be among them although modules_find_by accepts it as an argument.
  EXPECT_EQ(std::count(types.json.begin(), types.json.end(), '{'), 5);
  EXPECT_EQ(types.json.find(R"("t":20)"), std::string::npos);
  EXPECT_NE(types.json.find(R"({"t":5,)"), std::string::npos);
  // An input-mode configuration entry names its two values.
  EXPECT_NE(
      h.invoke("modules_definition", R"({"kind":3})")
          .json.find(R"({"index":20,"metadata":{"unit":0,"access_mode":[0,1],"format":9,"min_value":0,"max_value":1,)"
                     R"("has_graph":false,"enum_values":["hardware.input_mode.digital_input",)"
                     R"("hardware.input_mode.frequency_counter"]}})"),
      std::string::npos);
  // sign_in cleared the log, so an empty one proves that all the queries above were answered
  // without asking the hub.
  EXPECT_TRUE(hub.requests().empty());
}

// Each case is sent through the command, then either the single request or the refusal is checked.
// The value arrives as a string and leaves as a JSON number.
TEST_F(ModuleCommands, RegisterWritesSendTheValueAsANumberOrAreRefusedBeforeAnythingIsSent) {
  sign_in();
  // The star stands for the module's identifier. Only the accepted cases use up a reply: the first
  // gets 204, the other three get 200.
  hub.route("PATCH", "/v1/modules/*/registers", {Reply{204}, Reply{200}});
  struct Case {
    std::string args;
    std::string sent;  // the body the hub receives; empty: refused by the bus
  };
  // The accepted texts are plain decimals with an optional sign: "+7" is sent as 7 and "-0" as 0.
  // The largest signed 64-bit value passes and one more is refused, as are an exponent, a leading
  // blank, hexadecimal and the empty string. A JSON number is refused too, and so is a register
  // outside 0 to 255.
  const Case cases[] = {
      {R"({"module":"io-1","register":3,"value":"-5"})", R"({"i":3,"v":-5})"},
      {R"({"module":"io-1","register":255,"value":"+7"})", R"({"i":255,"v":7})"},
      {R"({"module":"io-1","register":0,"value":"9223372036854775807"})", R"({"i":0,"v":9223372036854775807})"},
      {R"({"module":"io-1","register":0,"value":"-0"})", R"({"i":0,"v":0})"},
      {R"({"module":"io-1","register":1,"value":"9223372036854775808"})", ""},
      {R"({"module":"io-1","register":1,"value":"1e3"})", ""},
      {R"({"module":"io-1","register":1,"value":" 1"})", ""},
      {R"({"module":"io-1","register":1,"value":"0x1F"})", ""},
      {R"({"module":"io-1","register":1,"value":""})", ""},
      {R"({"module":"io-1","register":1,"value":5})", ""},
      {R"({"module":"io-1","register":256,"value":"1"})", ""},
      {R"({"module":"io-1","register":-1,"value":"1"})", ""},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so the comparison with a list of one also shows that nothing was sent
    // twice.
    hub.clear_log();
    const auto answer = h.invoke("modules_write_register", c.args);
    if (c.sent.empty()) {
      // A refusal happens while the arguments are read, hence the "invalid args" prefix and the
      // empty request log.
      EXPECT_EQ(answer.json.rfind("\"invalid args ", 0), 0u) << c.args << " " << answer;
      EXPECT_TRUE(hub.requests().empty()) << c.args;
    } else {
      // 204 and 200 both succeed (the route answers them in turn, then 200).
      EXPECT_EQ(answer, kNull) << c.args;
      EXPECT_EQ(calls(), std::vector<std::string>{"PATCH /v1/modules/io-1/registers " + c.sent}) << c.args;
    }
  }
}

// The same key is written under different formats. Format 6 reads the text as an IPv4 address, the
// other formats used here read a decimal number, and either way the hub receives a number or null.
TEST_F(ModuleCommands, ConfigWritesReadTheValueByItsFormat) {
  sign_in();
  hub.route("PATCH", "/v1/modules/*/configs", Reply{204});
  struct Case {
    int format;
    std::string value;  // JSON of the "value" argument; empty: left out
    Answer answer;
    std::string sent;  // the body the hub receives; empty: nothing sent
  };
  // Format 6 has an error of its own; the other formats tried here share the general one. Neither
  // is an "invalid args" refusal, because the arguments themselves were read without trouble.
  const Answer bad_ip = error(R"({"kind":"other","message":"invalid IPv4 address syntax"})");
  const Answer bad_value = error(R"({"kind":"other","message":"invalid config value"})");
  const Case cases[] = {
      {6, R"("192.168.1.10")", kNull, R"({"k":7,"v":3232235786})"},
      {6, R"("0.0.0.0")", kNull, R"({"k":7,"v":0})"},
      {6, R"("255.255.255.255")", kNull, R"({"k":7,"v":4294967295})"},
      {6, R"("256.1.1.1")", bad_ip, ""},
      {6, R"("01.2.3.4")", bad_ip, ""},
      {6, R"("1.2.3")", bad_ip, ""},
      {6, R"(" 1.2.3.4")", bad_ip, ""},
      {6, R"("3232235786")", bad_ip, ""},
      {6, R"("")", bad_ip, ""},
      {6, "null", kNull, R"({"k":7,"v":null})"},
      {1, "", kNull, R"({"k":7,"v":null})"},
      {1, R"("192.168.1.10")", bad_value, ""},
      {3, R"("0x1F")", bad_value, ""},
      {3, R"("31")", kNull, R"({"k":7,"v":31})"},
      {9, R"("-1")", kNull, R"({"k":7,"v":-1})"},
      {0, R"("")", bad_value, ""},
  };
  for (const auto& c : cases) {
    hub.clear_log();
    // An empty C++ string leaves out the whole "value" member together with its comma. That is not
    // the same as the case holding two quotes, which passes an empty JSON string and is refused.
    const std::string args = R"({"module":"hub-1","format":)" + std::to_string(c.format) + R"(,"key":7)" +
                             (c.value.empty() ? "" : R"(,"value":)" + c.value) + "}";
    // Created anew for each case, so the check below sees only what this one call logged.
    commons::logger::testing::Capture logs;
    EXPECT_EQ(h.invoke("modules_write_config", args), c.answer) << args;
    // Expecting an empty list for a refused value shows that the conversion comes before the
    // request.
    EXPECT_EQ(calls(), c.sent.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{"PATCH /v1/modules/hub-1/configs " + c.sent})
        << args;
    // A value left out and an explicit null are treated alike: both send null to the hub and both
    // are logged as (none).
    if (c.value.empty() || c.value == "null") {
      EXPECT_TRUE(logs.contains(", key: 7, value: (none), format: ")) << args;
    }
  }
  {
    commons::logger::testing::Capture logs;
    EXPECT_EQ(h.invoke("modules_write_config", R"({"module":"hub-1","format":6,"key":2,"value":"10.0.0.1"})"), kNull);
    // The log shows the address as it was typed, not the number sent, and gives the format by name
    // instead of as 6.
    EXPECT_TRUE(logs.contains("modules_write_config - module: hub-1, key: 2, value: 10.0.0.1, format: IPv4"));
  }
  // The write just above succeeded and left a request. Without clearing it the final check for an
  // empty log would fail.
  hub.clear_log();
  // The formats run from 0 to 9, so 10 is the first one refused, and the message lists every
  // allowed value.
  EXPECT_EQ(
      h.invoke("modules_write_config", R"({"module":"hub-1","format":10,"key":2})"),
      error(
          R"("invalid args `format` for command `modules_write_config`: invalid value: 10, expected one of: 0, 1, 2, 3, 4, 5, 6, 7, 8, 9")"));
  // Keys stop at 255, like the register numbers of modules_write_register. The next call shows
  // that a JSON number is not taken as a value, even for a format that is not an address.
  EXPECT_EQ(h.invoke("modules_write_config", R"({"module":"hub-1","format":1,"key":256})").kind, Answer::Kind::Error);
  EXPECT_EQ(h.invoke("modules_write_config", R"({"module":"hub-1","format":1,"key":2,"value":5})").kind,
            Answer::Kind::Error);
  EXPECT_TRUE(hub.requests().empty());
}

// Each route is given a row of replies and the commands are then called in that same order, so
// moving a call changes which reply it meets.
TEST_F(ModuleCommands, OnlyTheHubsSuccessStatusSucceedsAndItsProblemComesBack) {
  sign_in();
  // The 7 comes back as the "instance" field. The problem is passed on whole, as an object inside
  // "message", not reduced to its text.
  const std::string problem = FakeHub::problem_body(404, 7, "no such module");
  const std::string problem_error =
      R"({"kind":"problem","message":{"type":"about:blank","title":"Not Found","status":404,"detail":"no such module","instance":7}})";
  // A configuration write takes 204 as its success, so the plain 200 counts as an answer that
  // cannot be read.
  hub.route("PATCH", "/v1/modules/*/configs", {Reply{200}, Reply{404, problem}});
  hub.route("POST", "/v1/modules/*/reboot", {Reply{204}, Reply{200}, Reply{404, problem}});
  // The second reply has a JSON body and is still refused: for locating, 204 is the success.
  hub.route("POST", "/v1/locate/*", {Reply{204}, Reply{200, "{}"}});
  // The other way round from the changing commands: telemetry is read from the body of a 200, so a
  // 204 without one is refused.
  hub.route("GET", "/v1/telemetry/tcp", {Reply{404, problem}, Reply{204}});
  const Answer decode = error(R"({"kind":"other","message":"error decoding response body"})");
  EXPECT_EQ(h.invoke("modules_write_config", R"({"module":"hub-1","format":1,"key":1,"value":"1"})"), decode);
  EXPECT_EQ(h.invoke("modules_write_config", R"({"module":"hub-1","format":1,"key":1,"value":"1"})"),
            error(problem_error));
  EXPECT_EQ(h.invoke("modules_reboot", R"({"module":"io-1"})"), kNull);
  EXPECT_EQ(h.invoke("modules_reboot", R"({"module":"io-1"})"), decode);
  EXPECT_EQ(h.invoke("modules_reboot", R"({"module":"io-1"})"), error(problem_error));
  // The command answers 200 although the hub replied 204; modules_update_label does the same.
  EXPECT_EQ(h.invoke("modules_locate", R"({"id":"io-1"})"), ok("200"));
  EXPECT_EQ(h.invoke("modules_locate", R"({"id":"io-1"})"), decode);
  EXPECT_EQ(h.invoke("modules_get_cloud_telemetry"), error(problem_error));
  EXPECT_EQ(h.invoke("modules_get_cloud_telemetry"), decode);
  // Identifiers travel as one path segment; a dot segment is refused before anything is sent.
  hub.route("POST", "/v1/modules/*/reboot", Reply{204});
  // The new route replaces the used-up replies, of which the last was a 404. The slash and the
  // blank are escaped to a%2Fb%20c, so the identifier stays one segment and still matches the
  // star.
  EXPECT_EQ(h.invoke("modules_reboot", R"({"module":"a/b c"})"), kNull);
  EXPECT_EQ(h.invoke("modules_reboot", R"({"module":".."})"),
            error(R"({"kind":"other","message":"invalid path segment \"..\""})"));
  // Ten requests for eleven calls: the one for ".." is absent. The log was not cleared in between,
  // so the order is checked as well.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         R"(PATCH /v1/modules/hub-1/configs {"k":1,"v":1})",
                         R"(PATCH /v1/modules/hub-1/configs {"k":1,"v":1})",
                         "POST /v1/modules/io-1/reboot",
                         "POST /v1/modules/io-1/reboot",
                         "POST /v1/modules/io-1/reboot",
                         "POST /v1/locate/io-1",
                         "POST /v1/locate/io-1",
                         "GET /v1/telemetry/tcp",
                         "GET /v1/telemetry/tcp",
                         "POST /v1/modules/a%2Fb%20c/reboot",
                     }));
}

// Compares the stored record before and after each kind of reply, so that both an early write to
// the store and a missing one would be noticed.
TEST_F(ModuleCommands, ARenameReachesTheStoreOnlyAfterTheHubAcceptedIt) {
  sign_in();
  // One reply per request, in order: three accepted changes, two answered with 200, and the last
  // for the module called ghost. The call with too large an index sends nothing and needs none.
  hub.route("PATCH", "/v1/modules/*", {Reply{204}, Reply{204}, Reply{204}, Reply{200}, Reply{200}, Reply{204}});
  // An empty label is a valid one: it is sent and then stored as "", not turned back into null.
  EXPECT_EQ(h.invoke("modules_update_label", R"({"id":"io-1","label":""})"), ok("200"));
  // Names may be given to indices above 255, which modules_write_register would refuse. Naming
  // index 1000 a second time replaces the first name, so only Fan remains.
  EXPECT_EQ(h.invoke("modules_update_register_name", R"({"id":"io-1","registerIndex":1000,"name":"Pump"})"), kNull);
  EXPECT_EQ(h.invoke("modules_update_register_name", R"({"id":"io-1","registerIndex":1000,"name":"Fan"})"), kNull);
  const std::string renamed = stored("io-1");
  EXPECT_NE(renamed.find(R"("label":"")"), std::string::npos) << renamed;
  EXPECT_NE(renamed.find(R"("register_aliases":{"1000":"Fan"})"), std::string::npos) << renamed;
  // 200 is no success for a rename: the store stays as it was.
  EXPECT_EQ(h.invoke("modules_update_label", R"({"id":"io-1","label":"Cellar"})").kind, Answer::Kind::Error);
  EXPECT_EQ(h.invoke("modules_update_register_name", R"({"id":"io-1","registerIndex":1,"name":"X"})").kind,
            Answer::Kind::Error);
  // The whole record is compared, so neither refused change may leave a trace in any field.
  EXPECT_EQ(stored("io-1"), renamed);
  // A module the store does not hold: sent, accepted, nothing stored.
  EXPECT_EQ(h.invoke("modules_update_label", R"({"id":"ghost","label":"G"})"), ok("200"));
  EXPECT_EQ(stored("ghost"), "");
  // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit index can hold, so the
  // call is refused and is missing from the requests below.
  EXPECT_EQ(h.invoke("modules_update_register_name", R"({"id":"io-1","registerIndex":4294967296,"name":"X"})").kind,
            Answer::Kind::Error);
  // A label travels as "n" and a register name as "a" with its index. The calls to stored() add
  // nothing here, since modules_find asks only the store.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         R"(PATCH /v1/modules/io-1 {"n":""})",
                         R"(PATCH /v1/modules/io-1 {"a":{"i":1000,"n":"Pump"}})",
                         R"(PATCH /v1/modules/io-1 {"a":{"i":1000,"n":"Fan"}})",
                         R"(PATCH /v1/modules/io-1 {"n":"Cellar"})",
                         R"(PATCH /v1/modules/io-1 {"a":{"i":1,"n":"X"}})",
                         R"(PATCH /v1/modules/ghost {"n":"G"})",
                     }));
}

TEST_F(ModuleCommands, TelemetryAndTimeZonesReadAsTheHubGaveThem) {
  // Has to be set before sign_in, because the list is read while connecting and not again
  // afterwards.
  hub.lists().set_timezones(R"([{"i":3,"n":"Europe/Warsaw"},{"i":1,"n":"UTC"}])");
  sign_in();  // the connect fetched the time zones
  const std::string telemetry =
      R"({"cloud":{"s":2,"c":true,"cc":3,"wsd":0,"n":"eu-1","ns":1,"ct":-1,)"
      R"("r":{"i":{"m":1,"b":2},"o":{"m":3,"b":4}},"w":{"i":{"m":5,"b":6},"o":{"m":7,"b":8}},)"
      R"("tp":{"i":9,"o":10},"ts":{"c":1,"cc":2,"e":3,"s":4,"r":5,"ns":0},"nd":{"eu-1":{"f":1,"l":2}},"er":[]},)"
      R"("local":{"cc":4,"r":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},"w":{"i":{"m":0,"b":0},"o":{"m":0,"b":0}},)"
      R"("tp":{"i":0,"o":0},"ts":{"c":1,"s":2,"r":3}}})";
  // Both replies have the status 200. The second lacks most of the fields, which shows that the
  // right status alone is not enough.
  hub.route("GET", "/v1/telemetry/tcp", {Reply{200, telemetry}, Reply{200, R"({"cloud":{}})"}});
  commons::logger::testing::Capture logs;
  // The answer must equal the hub's body exactly, including the order of the keys and the negative
  // number.
  EXPECT_EQ(h.invoke("modules_get_cloud_telemetry"), ok(telemetry));
  EXPECT_EQ(h.invoke("modules_get_cloud_telemetry"),
            error(R"({"kind":"other","message":"error decoding response body"})"));
  EXPECT_EQ(h.invoke("modules_get_timezones"), ok(R"([{"i":3,"n":"Europe/Warsaw"},{"i":1,"n":"UTC"}])"));
  EXPECT_EQ(h.invoke("modules_get_timezones"), ok(R"([{"i":3,"n":"Europe/Warsaw"},{"i":1,"n":"UTC"}])"));
  // Neither of the two calls fetched anything: sign_in cleared the log after the connect, so the
  // list came from what was kept then.
  EXPECT_TRUE(hub.requests("GET", "/v1/timezones").empty());
  EXPECT_TRUE(logs.contains("modules:get_cloud_telemetry"));
  EXPECT_TRUE(logs.contains("modules:get_timezones"));
  // Cached or not, no session means no list.
  EXPECT_EQ(h.invoke("hhub_disconnect"), kNull);
  EXPECT_EQ(h.invoke("modules_get_timezones"), kNoSession);
}

// Against the hub's own module routes: each change reaches the hub and comes back in the store
// with the hub's next announcement of the module.
TEST_F(ModuleCommands, ChangesComeBackInTheStoreWithTheHubsNextAnnouncement) {
  // No routes are set in this test; the hub's own handlers answer and change the modules it holds.
  sign_in(true);
  // Polls the stored record for a piece of JSON for at most 10 seconds. The last read decides, so
  // a timeout returns false and the caller prints the record as it stands.
  auto wait_for_stored = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (stored("io-1").find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    return stored("io-1").find(text) != std::string::npos;
  };
  // Register 100 was announced as 1, so the text waited for cannot be there before the write has
  // come back.
  EXPECT_EQ(h.invoke("modules_write_register", R"({"module":"io-1","register":100,"value":"0"})"), kNull);
  EXPECT_TRUE(wait_for_stored(R"("registers":{"100":"0"})")) << stored("io-1");
  // Key 20 is the input-mode entry, whose format is 9. io-1 was announced without configuration
  // entries, so finding the key at all shows that the change came back.
  EXPECT_EQ(h.invoke("modules_write_config", R"({"module":"io-1","format":9,"key":20,"value":"1"})"), kNull);
  EXPECT_TRUE(wait_for_stored(R"("configs":{"20":"1"})")) << stored("io-1");
  EXPECT_EQ(h.invoke("modules_update_label", R"({"id":"io-1","label":"Boiler room"})"), ok("200"));
  EXPECT_EQ(h.invoke("modules_update_register_name", R"({"id":"io-1","registerIndex":100,"name":"Pump"})"), kNull);
  EXPECT_TRUE(wait_for_stored(R"("label":"Boiler room")")) << stored("io-1");
  EXPECT_TRUE(wait_for_stored(R"("register_aliases":{"100":"Pump"})")) << stored("io-1");
  EXPECT_EQ(h.invoke("modules_reboot", R"({"module":"io-1"})"), kNull);
  EXPECT_EQ(h.invoke("modules_locate", R"({"id":"io-1"})"), ok("200"));
  // The store has no io-9 either, yet the request is sent, and the refusal comes from the hub as a
  // problem.
  const auto unknown = h.invoke("modules_write_register", R"({"module":"io-9","register":1,"value":"1"})");
  EXPECT_NE(unknown.json.find(R"("kind":"problem")"), std::string::npos) << unknown;
  EXPECT_EQ(h.invoke("modules_get_cloud_telemetry").kind, Answer::Kind::Ok);
  // The refused write to io-9 is in the list too, since it did reach the hub. The polling in
  // between left no requests.
  EXPECT_EQ(calls(), (std::vector<std::string>{
                         R"(PATCH /v1/modules/io-1/registers {"i":100,"v":0})",
                         R"(PATCH /v1/modules/io-1/configs {"k":20,"v":1})",
                         R"(PATCH /v1/modules/io-1 {"n":"Boiler room"})",
                         R"(PATCH /v1/modules/io-1 {"a":{"i":100,"n":"Pump"}})",
                         "POST /v1/modules/io-1/reboot",
                         "POST /v1/locate/io-1",
                         R"(PATCH /v1/modules/io-9/registers {"i":1,"v":1})",
                         "GET /v1/telemetry/tcp",
                     }));
}

// sign_in is not called here, so the fixture's hub is running but the application has no session
// with it.
TEST_F(ModuleCommands, WithoutASessionEveryHubCommandFailsAndSendsNothing) {
  // The arguments are well formed, so what refuses the calls is the absent session and not the
  // reading of arguments. This local name hides the fixture's calls() within the test.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"modules_write_register", R"({"module":"m","register":1,"value":"1"})"},
      // The session is checked before the value.
      {"modules_write_config", R"({"module":"m","format":6,"key":1,"value":"not an address"})"},
      {"modules_update_label", R"({"id":"m","label":"L"})"},
      {"modules_update_register_name", R"({"id":"m","registerIndex":1,"name":"N"})"},
      {"modules_reboot", R"({"module":"m"})"},
      {"modules_locate", R"({"id":"m"})"},
      {"modules_get_cloud_telemetry", "{}"},
      {"modules_get_timezones", "{}"},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(h.invoke(name, args), kNoSession) << name;
  EXPECT_TRUE(hub.requests().empty());
}

}  // namespace
