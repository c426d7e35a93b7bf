// WebSocket messages from the hub: the envelope in its object and array forms, the five kinds,
// the module records, and the texts (with positions) of the messages that do not read.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "commons/modules/model.hpp"
#include "record_support.hpp"

namespace {

using namespace commons::modules::model;
using commons::modules::ModuleId;
using commons::modules::events::Event;
using commons::modules::events::EventData;
using commons::modules::events::EventKey;
using commons::modules::events::Severity;
using halvane::testing::strip_position;

// A relay module with a label, one alias, a register with a value, one without, and a config.
constexpr const char* kModule = R"({"i":"m1","n":"Hall","ra":[{"i":3,"n":"Pump"}],"up":5000000,"ls":1700000000,"t":2,)"
                                R"("fw":72339069014638592,"fwt":1600000000,"hw":1,"pd":1500000000,)"
                                R"("r":[{"i":7,"v":-5},{"i":8}],"c":[{"k":1,"v":10}]})";

// Built by hand rather than read, so that it can serve as the expected value for kModule. A change
// to a value in that text has to be made here too.
MbedModule module_m1() {
  MbedModule m;
  m.i = ModuleId("m1");
  m.n = "Hall";
  m.ra = std::vector<MbedRegistryAlias>{{3, "Pump"}};
  m.up = 5000000;
  m.ls = 1700000000;
  m.t = 2;
  // The number is 2^56 + 2^48: major version 1 in the top byte and minor version 1 in the byte
  // below it.
  m.fw = 72339069014638592ULL;  // 1.1.0
  m.fwt = 1600000000;
  m.hw = 1;
  m.pd = 1500000000;
  // Register 8 has no v in the text and therefore holds no value, which is not the same as holding
  // 0.
  m.r = {{7, -5}, {8, std::nullopt}};
  m.c = {{1, 10}};
  return m;
}

// Reads a message that should carry a module and takes the payload out. A failed read is recorded
// here with its error, and the test goes on with a default module. Another kind also gives a
// default module, without a failure of its own, so the kind is checked before std::get, which
// throws on the wrong alternative.
MbedModule module_of(const std::string& message) {
  auto m = read_ws_message(message);
  EXPECT_TRUE(m.ok()) << message << ": " << (m.ok() ? "" : m.error());
  if (!m.ok() || m->kind() != WsKind::Module) return {};
  return std::get<MbedModule>(m->payload);
}

// A message that reads gives "(read)", which equals none of the expected error texts, so a case
// that should fail but reads shows up as an ordinary mismatch.
std::string error_of(const std::string& message) {
  auto m = read_ws_message(message);
  return m.ok() ? std::string("(read)") : m.error();
}

TEST(WsMessage, EveryObjectAndArrayFormReadsTheSameModuleMessage) {
  const std::string p = kModule;
  // The tag may stand before or after the payload, as a string or as an object whose one key is
  // the kind with null. Unknown envelope members are skipped, even when t or v occurs inside them,
  // and names are case-sensitive: T and V count as unknown and do not clash with t and v.
  const std::vector<std::string> forms = {
      R"({"t":"h","v":)" + p + "}",
      R"({"v":)" + p + R"(,"t":"h"})",
      R"({"x":[1,{"t":2}],"t":"h","y":null,"v":)" + p + R"(,"z":{"v":1}})",
      R"({"v":)" + p + R"(,"T":"e","t":"h","V":true})",
      R"({"t":{"h":null},"v":)" + p + "}",
      R"({"v":)" + p + R"(,"t":{"h":null}})",
      R"(["h",)" + p + "]",
      " \n\t{ \"t\" : \"h\" , \"v\" : " + p + " } \r\n",
  };
  for (const auto& f : forms) {
    auto m = read_ws_message(f);
    // Stops the test here on a failed read, because the lines below look into a value that would
    // not exist.
    ASSERT_TRUE(m.ok()) << f << ": " << m.error();
    EXPECT_EQ(m->kind(), WsKind::Module) << f;
    EXPECT_EQ(std::get<MbedModule>(m->payload), module_m1()) << f;
  }
}

TEST(WsMessage, EachKindCarriesItsOwnPayload) {
  // An event: warning of group 2, code 7 from module 12, seen 3 times, one data value.
  auto e = read_ws_message(R"({"t":"e","v":{"t":60,"k":{"s":1,"g":2,"c":7},"c":3,"m":"12","d":[{"n":4,"v":"-42"}]}})");
  ASSERT_TRUE(e.ok()) << e.error();
  ASSERT_EQ(e->kind(), WsKind::Event);
  // Severity 1 reads as Warn. The data value arrives as the text "-42" and is kept as the integer
  // -42, while the module id "12" stays an id made from text.
  EXPECT_EQ(std::get<Event>(e->payload),
            (Event{60, EventKey{Severity::Warn, 2, 7}, 3, ModuleId("12"), std::vector<EventData>{{4, -42}}}));

  // Register values of module m1: register 7 set to 0, register 8 cleared.
  auto r = read_ws_message(R"({"t":"r","v":{"i":"m1","up":9,"ls":10,"t":3,"r":[{"i":7,"v":0},{"i":8,"v":null}]}})");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->kind(), WsKind::RegistryUpdate);
  // Register 7 keeps its 0 and register 8 holds no value. A reader that took null for 0 would lose
  // the difference between a register set to zero and one that was cleared.
  EXPECT_EQ(std::get<MbedRegistryUpdate>(r->payload),
            (MbedRegistryUpdate{ModuleId("m1"), 9, 10, 3, {{7, 0}, {8, std::nullopt}}}));

  // Configuration values, positional, with `c` left off.
  auto c = read_ws_message(R"(["c",["m2",1,2,20]])");
  ASSERT_TRUE(c.ok()) << c.error();
  ASSERT_EQ(c->kind(), WsKind::ConfigUpdate);
  // Four elements are enough here: the missing last one gives an empty list, just as a missing c
  // member does in object form.
  EXPECT_EQ(std::get<MbedConfigUpdate>(c->payload), (MbedConfigUpdate{ModuleId("m2"), 1, 2, 20, {}}));

  // A register alias change, members in any order, as an array envelope.
  const MbedRegisterNameUpdate alias{ModuleId("m1"), 3, "Pump"};
  // The first three texts differ only in member order, so the result may not depend on which
  // member comes first. The last one joins an object tag with a positional payload, where the
  // order is fixed as m, i, n.
  for (const char* text : {R"(["a",{"m":"m1","i":3,"n":"Pump"}])", R"(["a",{"n":"Pump","m":"m1","i":3}])",
                           R"(["a",{"i":3,"n":"Pump","m":"m1"}])", R"({"t":{"a":null},"v":["m1",3,"Pump"]})"}) {
    auto a = read_ws_message(text);
    ASSERT_TRUE(a.ok()) << text << ": " << a.error();
    ASSERT_EQ(a->kind(), WsKind::RegisterName) << text;
    EXPECT_EQ(std::get<MbedRegisterNameUpdate>(a->payload), alias) << text;
  }
}

TEST(WsMessage, ModuleMembersThatMayBeMissing) {
  // The eight members a module cannot do without. The texts below add to them or leave them as
  // they are.
  const char* base = R"("i":"x","up":1,"ls":2,"t":7,"fw":3,"fwt":4,"hw":5,"pd":6)";
  // No label, no aliases, no registers or configs; a node type outside the known ones reads.
  for (const std::string& text : {std::string(R"({"t":"h","v":{)") + base + "}}",
                                  std::string(R"({"t":"h","v":{"n":null,"ra":null,)") + base + "}}"}) {
    MbedModule m = module_of(text);
    // A missing n and an explicit null give the same result, and so do both forms of ra. The
    // fields stay optional, so no label differs from an empty label.
    EXPECT_EQ(m.n, std::nullopt) << text;
    EXPECT_EQ(m.ra, std::nullopt) << text;
    // Unlike ra, these are plain lists and have no separate state for being absent. A missing
    // member leaves them empty, but an explicit null for r is an error, as the table of failing
    // messages shows.
    EXPECT_TRUE(m.r.empty() && m.c.empty()) << text;
    // The reader keeps the number as it came. Whether it is a known node type is decided later,
    // when the record is converted with Module::try_from_hub.
    EXPECT_EQ(m.t, 7u);
  }
  // Ten positional elements: `r` and `c` empty; `n` and `ra` must stand there, as null.
  MbedModule m = module_of(R"(["h",["x",null,null,1,2,7,3,4,5,6]])");
  EXPECT_EQ(m.i, ModuleId("x"));
  // pd is the tenth element, so a right value here shows that the two nulls each took up a place
  // and the later fields did not shift.
  EXPECT_EQ(m.pd, 6u);
  EXPECT_TRUE(m.r.empty() && m.c.empty());
  // All twelve places are filled, and the nested records are positional as well: [9,null] is a
  // register without a value and [2,3] is configuration 2 with value 3.
  m = module_of(R"(["h",["x","L",[[1,"a"]],1,2,7,3,4,5,6,[[9,null],[10,-1]],[[2,3]]]])");
  EXPECT_EQ(m.ra, (std::vector<MbedRegistryAlias>{{1, "a"}}));
  EXPECT_EQ(m.r, (std::vector<MbedModuleRegister>{{9, std::nullopt}, {10, -1}}));
  EXPECT_EQ(m.c, (std::vector<MbedModuleConfig>{{2, 3}}));
  // Registers keep every entry in order; the extreme values of both widths read.
  m = module_of(std::string(R"({"t":"h","v":{)") + base +
                R"(,"r":[{"i":4294967295,"v":-9223372036854775808},{"v":9223372036854775807,"i":0},{"i":7}]}})");
  // Index 4294967295 stays ahead of index 0, so the list is not sorted by index. The second entry
  // names v before i and still reads as index 0 with the largest 64-bit value.
  EXPECT_EQ(m.r, (std::vector<MbedModuleRegister>{{4294967295u, std::numeric_limits<std::int64_t>::min()},
                                                  {0, std::numeric_limits<std::int64_t>::max()},
                                                  {7, std::nullopt}}));
}

TEST(WsMessage, MessagesThatDoNotReadGiveTheTextAndWhereReadingStopped) {
  const std::string mod = R"("i":"x","up":1,"ls":2,"t":7,"fw":3,"fwt":4,"hw":5,"pd":6)";
  // Both strings are compared whole, so a case fixes the wording and the position together.
  struct Case {
    std::string message;
    std::string error;
  };
  // Columns count from 1 and point at the last character taken in or at the one refused. In the
  // first case the closing quote of "H" is character 8, hence column 8; a missing field is
  // reported at the closing brace. A held payload gives the same wording except for surplus
  // elements: a thirteenth module element is "trailing characters" at that element when read
  // directly, but "invalid length 13" at the closing bracket when held. An unknown kind is
  // reported before the types in a held payload are looked at, as with the integer i and tag H.
  const std::vector<Case> cases = {
      // The envelope.
      {R"({"t":"H","v":{}})",
       "unknown variant `H`, expected one of `h`, `e`, `r`, `c`, `a`, `MbedModule`, `Event`, `MbedRegistryUpdate`, "
       "`MbedConfigUpdate`, `MbedRegisterNameUpdate` at line 1 column 8"},
      {R"({"t":0,"v":{}})", "expected value at line 1 column 6"},
      {R"({"t":null,"v":{}})", "expected value at line 1 column 6"},
      {R"({"t":["h"],"v":{}})", "expected value at line 1 column 6"},
      {R"({"t":{"x":null},"v":{}})",
       "unknown variant `x`, expected one of `h`, `e`, `r`, `c`, `a`, `MbedModule`, `Event`, `MbedRegistryUpdate`, "
       "`MbedConfigUpdate`, `MbedRegisterNameUpdate` at line 1 column 9"},
      {R"({"t":"h"})", "missing field `v` at line 1 column 9"},
      {R"({"v":{}})", "missing field `t` at line 1 column 8"},
      {R"({})", "missing field `t` at line 1 column 2"},
      {R"({"x":1})", "missing field `t` at line 1 column 7"},
      {R"({"t":"a","t":"a","v":{}})", "duplicate field `t` at line 1 column 12"},
      {R"({"v":1,"v":2,"t":"a"})", "duplicate field `v` at line 1 column 10"},
      {R"({"t":"a","v":{"m":"x","i":1,"n":"y"},"v":1})", "duplicate field `v` at line 1 column 40"},
      {R"({"t":"a","v":{"m":"x","i":1,"n":"y"},"t":"a"})", "duplicate field `t` at line 1 column 40"},
      {R"({"v":{"m":"x","i":1,"n":"y"},"t":"a","x":0,"t":"a"})", "duplicate field `t` at line 1 column 46"},
      {R"([])", "invalid length 0, expected adjacently tagged enum WsMessage at line 1 column 2"},
      {R"(["a"])", "invalid length 1, expected adjacently tagged enum WsMessage at line 1 column 5"},
      {R"(["a",["x",1,"n"],0])", "trailing characters at line 1 column 18"},
      {R"([1,{}])", "invalid type: integer `1`, expected variant identifier at line 1 column 2"},
      {R"([{"a":null},{}])", "invalid type: map, expected variant identifier at line 1 column 2"},
      {R"(5)", "invalid type: integer `5`, expected adjacently tagged enum WsMessage at line 1 column 1"},
      {R"("h")", "invalid type: string \"h\", expected adjacently tagged enum WsMessage at line 1 column 3"},
      {R"(["a",["x",1,"n"]] x)", "trailing characters at line 1 column 19"},
      {"{\n  \"t\": \"h\",\n  \"v\": 1\n}", "invalid type: integer `1`, expected struct MbedModule at line 3 column 8"},
      // The payload, read at once.
      {R"({"t":"h","v":null})", "invalid type: null, expected struct MbedModule at line 1 column 17"},
      {R"({"t":"h","v":{)" + mod + R"(,"r":null}})", "invalid type: null, expected a sequence at line 1 column 79"},
      {R"({"t":"h","v":{"i":17}})", "invalid type: integer `17`, expected a string at line 1 column 20"},
      {R"({"t":"h","v":{"i":"x","up":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 29"},
      {R"({"t":"r","v":{"i":"x","up":1,"ls":2,"t":3,"r":[{"i":4294967296}]}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 62"},
      {R"({"t":"r","v":{"i":"x","up":1,"ls":2,"t":3,"r":[{"i":1,"v":2.5}]}})",
       "invalid type: floating point `2.5`, expected i64 at line 1 column 61"},
      {R"({"t":"r","v":{"i":"x","up":1,"ls":2,"t":3,"r":[{"i":1,"v":true}]}})",
       "invalid type: boolean `true`, expected i64 at line 1 column 62"},
      {R"({"t":"r","v":{"i":"x","up":1,"ls":2,"t":3,"r":[{"i":1,"v":"5"}]}})",
       "invalid type: string \"5\", expected i64 at line 1 column 61"},
      {R"({"t":"r","v":{"i":"x","up":1,"ls":2,"t":3,"r":[{"i":1,"v":9223372036854775808}]}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 77"},
      {R"({"t":"h","v":["x",null,null,1,2,7,3,4,5]})",
       "invalid length 9, expected struct MbedModule with 12 elements at line 1 column 40"},
      {R"({"t":"h","v":["x",null,null,1,2,7,3,4,5,6,[],[],0]})", "trailing characters at line 1 column 49"},
      {R"({"t":"a","v":{"m":"x","m":"y","i":1,"n":"z"}})", "duplicate field `m` at line 1 column 25"},
      {R"({"t":"a","v":{"m":"x","n":"z"}})", "missing field `i` at line 1 column 30"},
      // The payload held until its kind is known: the same rules and places, but for surplus elements.
      {R"({"v":null,"t":"h"})", "invalid type: null, expected struct MbedModule at line 1 column 9"},
      {R"({"v":{"m":"x","m":"y","i":1,"n":"z"},"t":"a"})", "duplicate field `m` at line 1 column 17"},
      {R"({"v":{"m":"x","n":"z"},"t":"a"})", "missing field `i` at line 1 column 22"},
      {R"({"v":["x",null,null,1,2,7,3,4,5,6,[],[],0],"t":"h"})",
       "invalid length 13, expected 12 elements in sequence at line 1 column 42"},
      {R"({"v":["x",1,2,3,[[7,1,2]]],"t":"r"})",
       "invalid length 3, expected 2 elements in sequence at line 1 column 24"},
      {R"({"v":["x",null,null,1,2,7,3,4,5],"t":"h"})",
       "invalid length 9, expected struct MbedModule with 12 elements at line 1 column 32"},
      {R"({"v":{"i":17},"t":"H"})",
       "unknown variant `H`, expected one of `h`, `e`, `r`, `c`, `a`, `MbedModule`, `Event`, `MbedRegistryUpdate`, "
       "`MbedConfigUpdate`, `MbedRegisterNameUpdate` at line 1 column 21"},
      // Syntax inside a held payload is checked where it stands.
      {R"({"v":{"m":"x",},"t":"a"})", "trailing comma at line 1 column 15"},
  };
  // EXPECT rather than ASSERT lets the loop go on, so one run lists every case that differs.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.message), c.error) << c.message;
}

// Registers and configuration values share one table, since they differ only in the name of the
// index member. Spaces, another member order, extra members and the positional form must not
// change what is read or which error is given.
TEST(WsMessage, RegisterAndConfigValuesReadAlikeInTheHubsCompactFormAndAnyOther) {
  struct Case {
    std::string entry;            // one element of "r" (and, with "k" for "i", of "c")
    MbedModuleRegister expected;  // when it reads
    std::string error;            // else the error, without its place
  };
  // 999999999999999999 has eighteen digits and fits a signed 64-bit integer. -0 reads as the
  // integer 0, while 1e2 is refused although its value is whole, because an exponent makes it a
  // floating point number. The number 07 is refused for its leading zero.
  const std::vector<Case> cases = {
      {R"({"i":7,"v":-5})", {7, -5}, ""},
      {R"({"i":0,"v":0})", {0, 0}, ""},
      {R"({"i":7})", {7, std::nullopt}, ""},
      {R"({"i":7,"v":null})", {7, std::nullopt}, ""},
      {R"({"i":4294967295,"v":999999999999999999})", {4294967295u, 999999999999999999}, ""},
      {R"({"i":7,"v":-0})", {7, 0}, ""},
      {R"( { "i" : 7 , "v" : 1 } )", {7, 1}, ""},
      {R"({"v":1,"i":7})", {7, 1}, ""},
      {R"({"i":7,"v":1,"x":[2]})", {7, 1}, ""},
      {R"([7,1])", {7, 1}, ""},
      {R"({"i":4294967296,"v":1})", {}, "invalid value: integer `4294967296`, expected u32"},
      {R"({"i":07,"v":1})", {}, "invalid number"},
      {R"({"i":7,"v":1.5})", {}, "invalid type: floating point `1.5`, expected i64"},
      {R"({"i":7,"v":1e2})", {}, "invalid type: floating point `100.0`, expected i64"},
      {R"({"i":7,"v":-})", {}, "invalid number"},
      {R"({"i":7,"i":8})", {}, "duplicate field `i`"},
      {R"({"v":1})", {}, "missing field `i`"},
      {R"({"i":-7,"v":1})", {}, "invalid value: integer `-7`, expected u32"},
      {R"({"i":7,"v":"1"})", {}, "invalid type: string \"1\", expected i64"},
  };
  for (const auto& c : cases) {
    for (const bool config : {false, true}) {
      // The same entry as a configuration value: its index is "k".
      const auto as_config = [&](std::string s, std::string_view quoted) {
        // Each hit has its middle character replaced, so it no longer matches and the next search
        // from the same place moves on. {"i":7,"i":8} becomes {"k":7,"k":8}. For registers the
        // loop ends at once and the text is returned unchanged.
        for (auto at = s.find(quoted); config && at != std::string::npos; at = s.find(quoted, at)) s[at + 1] = 'k';
        return s;
      };
      const std::string entry = as_config(c.entry, "\"i\"");
      // The entry stands second, after one that has an index but no value. This way the test also
      // sees whether reading it disturbs its neighbour.
      const std::string text = config ? R"({"t":"c","v":{"i":"m1","up":1,"ls":2,"t":3,"c":[{"k":1},)" + entry + "]}}"
                                      : R"({"t":"r","v":{"i":"m1","up":1,"ls":2,"t":3,"r":[{"i":1},)" + entry + "]}}";
      auto read = read_ws_message(text);
      if (!c.error.empty()) {
        // The position is cut off because it depends on the entry. The field name in the error
        // needs the same change from i to k, but there it stands between backquotes.
        EXPECT_EQ(strip_position(error_of(text)), as_config(c.error, "`i`")) << text;
        continue;
      }
      ASSERT_TRUE(read.ok()) << text << ": " << read.error();
      if (config) {
        // The expected value is written as a register, so its two fields are carried over into a
        // configuration record.
        EXPECT_EQ(std::get<MbedConfigUpdate>(read->payload).c,
                  (std::vector<MbedModuleConfig>{{1, std::nullopt}, {c.expected.i, c.expected.v}}))
            << text;
      } else {
        EXPECT_EQ(std::get<MbedRegistryUpdate>(read->payload).r,
                  (std::vector<MbedModuleRegister>{{1, std::nullopt}, c.expected}))
            << text;
      }
    }
  }
  // An error inside a compact-looking value stands where the reader found it.
  EXPECT_EQ(error_of(R"({"t":"r","v":{"i":"m1","up":1,"ls":2,"t":3,"r":[{"i":7,"v":12x}]}})"),
            "expected `,` or `}` at line 1 column 62");
}

// A message read into one kept across reads holds what a new one would: nothing of the message
// before, whatever the kinds and whether a read failed in between.
TEST(WsMessage, AMessageKeptAcrossReadsHoldsOnlyTheLastOneRead) {
  // The order matters. Three registers are followed by a message with none, so leftovers would
  // show; 9.5 makes a read fail after a register list has begun; then the kind changes several
  // times, and a module with label and aliases comes just before one without them.
  const std::vector<std::string> texts = {
      R"({"t":"r","v":{"i":"m1","up":1,"ls":2,"t":3,"r":[{"i":1,"v":10},{"i":2,"v":20},{"i":3}]}})",
      R"({"t":"r","v":{"i":"m2","up":4,"ls":5,"t":3}})",
      R"({"t":"r","v":{"i":"m1","up":6,"ls":7,"t":3,"r":[{"i":9,"v":90}]}})",
      R"({"t":"r","v":{"i":"m1","up":6,"ls":7,"t":3,"r":[{"i":9,"v":9.5}]}})",
      R"({"t":"c","v":{"i":"m1","up":8,"ls":9,"t":3,"c":[{"k":4,"v":40}]}})",
      R"({"t":"c","v":{"i":"m3","up":1,"ls":1,"t":3}})",
      std::string(R"({"t":"h","v":)") + kModule + "}",
      R"({"t":"h","v":{"i":"x","up":1,"ls":2,"t":7,"fw":3,"fwt":4,"hw":5,"pd":6}})",
      R"({"t":"a","v":{"m":"m1","i":3,"n":"Pump"}})",
      R"({"t":"r","v":{"i":"m1","up":1,"ls":2,"t":3,"r":[{"i":5,"v":-1}]}})",
  };
  WsMessage kept;
  std::string error;
  for (const auto& text : texts) {
    const auto fresh = read_ws_message(text);
    // The text is read twice, once into a new message and once into the kept one, and both must
    // agree on whether it reads.
    ASSERT_EQ(read_ws_message(text, kept, error), fresh.ok()) << text;
    if (fresh.ok()) {
      // After a failed read only the error text is compared. What the kept message holds at that
      // point is left open, and the next successful read must replace it fully.
      EXPECT_EQ(kept, fresh.value()) << text;
    } else {
      EXPECT_EQ(error, fresh.error()) << text;
    }
  }
  // Names the final content outright, so the check does not rest on comparing two readings alone:
  // one register is left of all those read before.
  EXPECT_EQ(std::get<MbedRegistryUpdate>(kept.payload).r, (std::vector<MbedModuleRegister>{{5, -1}}));
}

TEST(WsMessage, NestingBeyondTheLimitIsRefusedWhereverThePayloadStands) {
  // 128 levels read: the envelope, the payload and 126 more inside a member it skips.
  const auto nest = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The third text skips its nested member in the envelope itself, with one level around it
  // instead of two, and so has room for 127.
  for (const std::string& text : {R"({"t":"a","v":{"m":"x","q":)" + nest(126) + R"(,"i":1,"n":"y"}})",
                                  R"({"v":{"m":"x","q":)" + nest(126) + R"(,"i":1,"n":"y"},"t":"a"})",
                                  R"({"x":)" + nest(127) + R"(,"t":"a","v":["m",1,"n"]})"}) {
    EXPECT_TRUE(read_ws_message(text).ok()) << error_of(text);
  }
  // The same three places with one level more each, 129 in all, which is the smallest depth that
  // must fail.
  for (const std::string& text : {R"({"t":"a","v":{"m":"x","q":)" + nest(127) + R"(,"i":1,"n":"y"}})",
                                  R"({"v":{"m":"x","q":)" + nest(127) + R"(,"i":1,"n":"y"},"t":"a"})",
                                  R"({"x":)" + nest(128) + R"(,"t":"a","v":["m",1,"n"]})"}) {
    EXPECT_EQ(strip_position(error_of(text)), "recursion limit exceeded") << text;
  }
}

}  // namespace
