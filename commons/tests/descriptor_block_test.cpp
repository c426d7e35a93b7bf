/*
 * Reads block descriptors and their parts from JSON text and compares them with hand-built
 * records, written JSON, debug text or exact error messages. A record may be given as an object
 * with camelCase keys or as an array of its fields in a fixed order, and the two forms can be
 * nested in each other. read_value yields either the record or an error, so tests assert ok()
 * before using the value; expect_errors takes pairs of input and the message it must produce. The
 * messages are compared as text, so changing the wording or the order of checks in the reader
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "commons/descriptors/block.hpp"
#include "commons/tests/record_support.hpp"

namespace {

namespace json = commons::json;

using namespace commons::descriptors::block;
using halvane::testing::expect_errors;
using halvane::testing::read_value;

// Holds just the four fields an object can't leave out; the other six have defaults.
constexpr const char* kMinimal = R"({"name":"x","group":"input","config":[],"state":[]})";

TEST(DescriptorBlock, MinimalDescriptorTakesItsDefaults) {
  auto r = read_value<LogicBlockDescriptor>(kMinimal);
  ASSERT_TRUE(r.ok()) << r.error();
  LogicBlockDescriptor want;
  want.name = "x";
  want.group = LogicBlockType::Input;
  EXPECT_EQ(r.value(), want);
  EXPECT_EQ(r->id, LogicBlockDescriptorId{});
  // A null ioType equals an absent one, and the unknown key label is skipped along with its nested
  // value.
  auto null_io = read_value<LogicBlockDescriptor>(
      R"({"ioType":null,"label":{"x":[1]},"name":"x","group":"input","config":[],"state":[]})");
  ASSERT_TRUE(null_io.ok()) << null_io.error();
  EXPECT_EQ(null_io.value(), want);
  // Writing isn't symmetric for defaults: an unset ioType is left out, while empty lists, the
  // empty locales map and the default id are still written.
  EXPECT_EQ(json::to_json(r.value()),
            R"({"id":{"provider":"","name":"","version":0},"name":"x","group":"input",)"
            R"("ioRegisterFilters":[],"inputs":[],"outputs":[],"config":[],"state":[],"locales":{}})");
}

TEST(DescriptorBlock, FullDescriptorReadsEveryPartAndWritesBackEqual) {
  // Object and array forms are mixed on purpose, with unknown keys such as color among them. A
  // type tag may be a plain string or a one-key object, as in {"BOOLEAN": null}. In the sched
  // entry position decides the meaning: the third element is the subtype and the seventh is min.
  const char* text = R"({
    "id": {"provider": "acme", "name": "thermostat", "version": 3, "label": "skipped"},
    "name": "Thermostat", "group": "output", "ioType": "register", "color": [1, {"a": 2}],
    "ioRegisterFilters": [{"moduleId": 7, "registerIds": [0, 255]}, [8, []]],
    "inputs": [{"abbrev": "T", "id": "temp", "type": "NUMBER", "default": "20", "unit": "C",
                "required": true, "validation": {"rules": [{"type": "gte", "value": 5}]}}],
    "outputs": [{"abbrev": "O", "id": "on", "type": {"BOOLEAN": null}, "default": "false"}],
    "config": [{"id": "mode", "type": "ENUM", "default": "a", "values": ["a", "b"],
                "visibleWhen": {"configId": "x", "values": ["1"]}},
               ["sched", "SCHEDULE", "ON_OFF", "", [], null, "0", "10", null, null]],
    "state": [],
    "locales": {"pl": {"description": "Termostat"},
                "en": ["Thermostat", [{"id": "temp", "name": "Temperature", "description": "t"}]]}
  })";
  auto r = read_value<LogicBlockDescriptor>(text);
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& d = r.value();
  EXPECT_EQ(d.id, (LogicBlockDescriptorId{"acme", "thermostat", 3}));
  EXPECT_EQ(d.io_type, LogicBlockIOType::Register);
  ASSERT_EQ(d.io_register_filters.size(), 2u);
  // 0 and 255 are the two ends of the u8 range, so neither may be refused or wrapped.
  EXPECT_EQ(d.io_register_filters[0].register_ids, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(d.io_register_filters[1].module_id, 8u);
  ASSERT_EQ(d.inputs.size(), 1u);
  EXPECT_EQ(d.inputs[0].abbrev, "T");
  EXPECT_EQ(d.inputs[0].variable.unit, "C");
  ASSERT_TRUE(d.inputs[0].variable.validation.has_value());
  // The rule's value is the integer 5 in the text but is held as a floating point number; integers
  // are accepted here, whereas integer fields refuse 1.0.
  EXPECT_EQ(d.inputs[0].variable.validation->rules[0].value, 5.0);
  EXPECT_EQ(d.outputs[0].variable.kind, LogicBlockDescriptorVariableType::Boolean);
  ASSERT_EQ(d.config.size(), 2u);
  EXPECT_EQ(d.config[0].values, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.config[1].subtype, ScheduleSubtype::OnOff);
  EXPECT_EQ(d.config[1].min, "0");
  EXPECT_EQ(d.config[1].unit, std::nullopt);
  ASSERT_EQ(d.locales.size(), 2u);
  EXPECT_EQ(d.locales.at("en").inputs.at(0).name, "Temperature");
  // The pl entry gives only a description, so its lists come out empty.
  EXPECT_TRUE(d.locales.at("pl").inputs.empty());

  // The output can't be compared with the input text, because unknown keys and array forms are
  // lost in reading. Reading the output again and comparing records shows that nothing known was
  // dropped.
  const std::string written = json::to_json(d);
  auto back = read_value<LogicBlockDescriptor>(written);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), d);
  // Text written directly and text made through the intermediate value must agree byte for byte,
  // so a change to one route has to be made in the other.
  EXPECT_EQ(halvane::testing::to_text(json::to_value(d)), written);
}

TEST(DescriptorBlock, ObjectFormFailures) {
  // Missing fields are looked for only after the whole object has been read, and the first absent
  // one in field order is named. That is why {"name":null} reports the null and not the missing
  // group. The id may be absent but not null, unlike ioType, which accepts both.
  expect_errors<LogicBlockDescriptor>({
      {"{}", "missing field `name`"},
      {R"({"group":"input","config":[]})", "missing field `name`"},
      {R"({"name":"x","group":"input"})", "missing field `config`"},
      {R"({"name":"x","group":"input","config":[]})", "missing field `state`"},
      {R"({"id":null,"name":"x","group":"input","config":[],"state":[]})",
       "invalid type: null, expected struct LogicBlockDescriptorId"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"group":"Input"})", "unknown variant `Input`, expected one of `input`, `process`, `output`"},
      {R"({"ioType":"Register"})",
       "unknown variant `Register`, expected one of `register`, `scheduler`, `operation_mode`, `constant`"},
      {R"({"inputs":null})", "invalid type: null, expected a sequence"},
      {R"({"ioRegisterFilters":null})", "invalid type: null, expected a sequence"},
      {R"({"locales":null})", "invalid type: null, expected a map"},
      {R"({"locales":[]})", "invalid type: sequence, expected a map"},
      {"5", "invalid type: integer `5`, expected struct LogicBlockDescriptor"},
      {R"("x")", "invalid type: string \"x\", expected struct LogicBlockDescriptor"},
      {"true", "invalid type: boolean `true`, expected struct LogicBlockDescriptor"},
      // The first bad value in document order wins over a later one and over missing fields.
      {R"({"name":1,"group":2})", "invalid type: integer `1`, expected a string"},
  });
}

TEST(DescriptorBlock, IdAndFilterNumbersAreCheckedByWidth) {
  // Two kinds of refusal are kept apart. A number written with a fraction or exponent is the wrong
  // type even when it is whole, so 1e3 is reported as 1000.0. An integer outside the range has the
  // right type but a bad value, as with -1 and 4294967296.
  expect_errors<LogicBlockDescriptorId>({
      {R"({"provider":"a","name":"b","version":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"provider":"a","name":"b","version":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"provider":"a","name":"b","version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"provider":"a","name":"b","version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"provider":"a","name":"b","version":"1"})", "invalid type: string \"1\", expected u32"},
      {R"({"name":"b","version":1})", "missing field `provider`"},
      {R"({"provider":"a","version":1})", "missing field `name`"},
      {R"({"provider":"a","name":"b"})", "missing field `version`"},
      {R"(["a","b"])", "invalid length 2, expected struct LogicBlockDescriptorId with 3 elements"},
      {R"(["a","b",1,2])", "invalid length 4, expected fewer elements in array"},
  });
  // 4294967295 is the largest u32, one below the value refused above.
  auto max = read_value<LogicBlockDescriptorId>(R"(["a","b",4294967295])");
  ASSERT_TRUE(max.ok()) << max.error();
  EXPECT_EQ(max.value(), (LogicBlockDescriptorId{"a", "b", 4294967295u}));

  // Register ids are one byte wide, so 256 is the first integer too large; moduleId is checked for
  // absence before registerIds.
  expect_errors<LogicBlockDescriptorDeviceFilter>({
      {R"({"moduleId":1,"registerIds":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"moduleId":1,"registerIds":[-1]})", "invalid value: integer `-1`, expected u8"},
      {R"({"moduleId":1,"registerIds":[1.5]})", "invalid type: floating point `1.5`, expected u8"},
      {"{}", "missing field `moduleId`"},
      {R"({"registerIds":[]})", "missing field `moduleId`"},
      {R"({"moduleId":1})", "missing field `registerIds`"},
      {"[1]", "invalid length 1, expected struct LogicBlockDescriptorDeviceFilter with 2 elements"},
  });
}

TEST(DescriptorBlock, ArrayFormLengths) {
  const std::string id = R"({"provider":"a","name":"b","version":1})";
  // A short array fails at the first absent element that has no default, and the length reported
  // is that element's index. For [] the id at index 0 is defaulted and name at index 1 fails,
  // giving length 1. With five elements, inputs and outputs at 5 and 6 are defaulted and config
  // fails at 7. With three, ioType fails at 3, although an object may leave it out. Extra elements
  // are refused too.
  expect_errors<LogicBlockDescriptor>({
      {"[]", "invalid length 1, expected struct LogicBlockDescriptor with 10 elements"},
      {"[" + id + R"(,"x","input"])", "invalid length 3, expected struct LogicBlockDescriptor with 10 elements"},
      {"[" + id + R"(,"x","input",null,[]])",
       "invalid length 7, expected struct LogicBlockDescriptor with 10 elements"},
      {"[" + id + R"(,"x","input",null,[],[],[],[]])",
       "invalid length 8, expected struct LogicBlockDescriptor with 10 elements"},
      {"[" + id + R"(,"x","input",null,[],[],[],[],[],{},1])", "invalid length 11, expected fewer elements in array"},
  });
  // Nine elements is the shortest array that passes, since state at index 8 is required and only
  // locales can be left off the end.
  auto nine = read_value<LogicBlockDescriptor>("[" + id + R"(,"x","process",null,[],[],[],[],[]])");
  ASSERT_TRUE(nine.ok()) << nine.error();
  EXPECT_EQ(nine->io_type, std::nullopt);
  EXPECT_TRUE(nine->locales.empty());
  EXPECT_EQ(nine->group, LogicBlockType::Process);
}

TEST(DescriptorBlock, LocalesDefaultsAndFailures) {
  auto only = read_value<LogicBlockLocales>(R"({"description":"d","x":1})");
  ASSERT_TRUE(only.ok()) << only.error();
  EXPECT_EQ(only.value(), (LogicBlockLocales{"d", {}, {}, {}, {}}));
  // Two elements are enough here: outputs, config and state default to empty when the array ends
  // early.
  auto arr = read_value<LogicBlockLocales>(R"(["d",[["i","n","e"]]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->inputs, (std::vector<LocaleEntry>{{"i", "n", "e"}}));
  // Errors from nested entries carry no path. In the fourth case the missing description belongs
  // to the config entry, as the outer one is present.
  expect_errors<LogicBlockLocales>({
      {"{}", "missing field `description`"},
      {"[]", "invalid length 0, expected struct LogicBlockLocales with 5 elements"},
      {R"(["d",[],[],[],[],[]])", "invalid length 6, expected fewer elements in array"},
      {R"({"description":"d","config":[{"id":"a","name":"b"}]})", "missing field `description`"},
      {R"({"description":"d","state":[{"id":"a"}]})", "missing field `name`"},
      {R"({"description":"d","state":[["a","b"]]})", "invalid length 2, expected struct LocaleEntry with 3 elements"},
      {R"({"description":"d","state":[5]})", "invalid type: integer `5`, expected struct LocaleEntry"},
  });
}

TEST(DescriptorBlock, DebugTextNamesDeclaredFields) {
  // The debug text uses the C++ field names, such as io_type, not the JSON keys, and shows an
  // unset optional as None instead of leaving it out.
  auto r = read_value<LogicBlockDescriptor>(R"({"name":"x","group":"process","config":[],"state":[]})");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(json::debug_text(r.value()),
            "LogicBlockDescriptor { id: LogicBlockDescriptorId { provider: \"\", name: \"\", version: 0 }, "
            "name: \"x\", group: Process, io_type: None, io_register_filters: [], inputs: [], "
            "outputs: [], config: [], state: [], locales: {} }");
  LogicBlockDescriptor d = r.value();
  d.io_type = LogicBlockIOType::OperationMode;
  d.io_register_filters.push_back({7, {1, 2}});
  // The quote in the description must come out escaped, so a"b is shown as a\"b.
  d.locales["en"] = LogicBlockLocales{"a\"b", {{"i", "n", "e"}}, {}, {}, {}};
  EXPECT_EQ(json::debug_text(d),
            "LogicBlockDescriptor { id: LogicBlockDescriptorId { provider: \"\", name: \"\", version: 0 }, "
            "name: \"x\", group: Process, io_type: Some(OperationMode), io_register_filters: "
            "[LogicBlockDescriptorDeviceFilter { module_id: 7, register_ids: [1, 2] }], inputs: [], "
            "outputs: [], config: [], state: [], locales: {\"en\": LogicBlockLocales { description: "
            "\"a\\\"b\", inputs: [LocaleEntry { id: \"i\", name: \"n\", description: \"e\" }], "
            "outputs: [], config: [], state: [] }} }");
}

TEST(DescriptorBlock, IdsAreMapKeysOverAllThreeFields) {
  std::unordered_map<LogicBlockDescriptorId, int> m;
  // The keys differ only in version, so a comparison that ignored it would leave one entry. The
  // third write hits the first key again and replaces 1 with 3, leaving two entries.
  m[{"a", "b", 1}] = 1;
  m[{"a", "b", 2}] = 2;
  m[{"a", "b", 1}] = 3;
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m.at({"a", "b", 1}), 3);
}

}  // namespace
