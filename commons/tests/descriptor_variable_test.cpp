/*
 * Reads block variables and their parts from JSON, then checks the resulting value, the JSON and
 * debug text written from it, or the exact error. The records are given as objects and, except for
 * LogicBlockDescriptorIO, which refuses arrays, also as arrays in declared field order. Tables
 * passed to expect_errors pair an input with its message. Since many inputs have several faults at
 * once, the tables also fix which fault is reported first.
 */
#include <gtest/gtest.h>

#include "commons/descriptors/block.hpp"
#include "commons/tests/record_support.hpp"

namespace {

namespace json = commons::json;

using namespace commons::descriptors::block;
using halvane::testing::expect_errors;
using halvane::testing::read_value;

TEST(DescriptorVariable, ObjectFormDefaultsAndFailures) {
  // A null min or unit reads the same as an absent one. The key visible_when is not the one the
  // reader knows, which is visibleWhen, so it is skipped as unknown and its odd content causes no
  // error.
  auto r = read_value<LogicBlockDescriptorVariable>(
      R"({"id":"a","type":"NUMBER","default":"1","min":null,"unit":null,"visible_when":{"x":1}})");
  ASSERT_TRUE(r.ok()) << r.error();
  LogicBlockDescriptorVariable want;
  want.id = "a";
  want.kind = LogicBlockDescriptorVariableType::Number;
  want.default_ = "1";
  EXPECT_EQ(r.value(), want);
  // Unset optional members are left out when writing, but values is written even when it is empty.
  EXPECT_EQ(json::to_json(r.value()), R"({"id":"a","type":"NUMBER","default":"1","values":[]})");

  // Wrong types are reported while the keys are being read, missing fields only afterwards, so
  // {"default":0} complains about the integer and not about the absent id. In arrays the reported
  // length is the position of the first element that is required but absent: with four elements,
  // values at position 4 falls back to its default, and unit at position 5 is the one that fails,
  // hence length 5. Optional members may be left out of an object but not out of an array.
  expect_errors<LogicBlockDescriptorVariable>({
      {"{}", "missing field `id`"},
      {R"({"id":"a"})", "missing field `type`"},
      {R"({"id":"a","type":"NUMBER"})", "missing field `default`"},
      {R"({"id":"a","type":"NUMBER","default":"0","min":0})", "invalid type: integer `0`, expected a string"},
      {R"({"default":0})", "invalid type: integer `0`, expected a string"},
      {R"({"values":null})", "invalid type: null, expected a sequence"},
      {R"({"values":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"type":"number"})",
       "unknown variant `number`, expected one of `BOOLEAN`, `NUMBER`, `STRING`, `ENUM`, `SCHEDULE`, "
       "`OPERATION_MODE`"},
      {R"({"type":"gte"})",
       "unknown variant `gte`, expected one of `BOOLEAN`, `NUMBER`, `STRING`, `ENUM`, `SCHEDULE`, "
       "`OPERATION_MODE`"},
      {R"({"type":0})", "invalid type: integer `0`, expected string or map"},
      {R"({"type":{"NUMBER":null,"STRING":null}})", "invalid value: map, expected map with a single key"},
      {R"({"subtype":"climate"})", "unknown variant `climate`, expected `CLIMATE` or `ON_OFF`"},
      {R"({"subtype":{"ON_OFF":{}}})", "invalid type: map, expected unit"},
      {R"({"validation":{"rules":[{"type":"NUMBER"}]}})",
       "unknown variant `NUMBER`, expected one of `gte`, `lte`, `gt`, `lt`, `eq`, `neq`, `required`"},
      {"[]", "invalid length 0, expected struct LogicBlockDescriptorVariable with 10 elements"},
      {R"(["a","NUMBER",null,"0"])", "invalid length 5, expected struct LogicBlockDescriptorVariable with 10 elements"},
      {R"(["a","NUMBER",null,"0",[],null,null,null,null,null,1])",
       "invalid length 11, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct LogicBlockDescriptorVariable"},
  });
}

// The reader does not check fields against each other: a NUMBER may carry a schedule subtype, an
// empty default and a list of values, and the configId "m" need not exist anywhere.
TEST(DescriptorVariable, NoFieldDependsOnAnotherAndEverythingWritesBack) {
  const char* text = R"({"id":"t","type":"NUMBER","subtype":"CLIMATE","default":"","values":["1","2"],"unit":"C",)"
                     R"("min":"0","max":"9","visibleWhen":{"configId":"m","values":[]},)"
                     R"("validation":{"rules":[{"type":"gte","value":5.0},{"type":"required"},)"
                     R"({"type":"eq","value":0.5,"configId":"m"}]}})";
  auto r = read_value<LogicBlockDescriptorVariable>(text);
  ASSERT_TRUE(r.ok()) << r.error();
  // The comparison is byte for byte, so the input above must keep the declared key order, no
  // spaces, and 5.0 rather than 5.
  EXPECT_EQ(json::to_json(r.value()), text);
  // The same variable in array form. The validation is an array holding one element, the rule
  // list, and each rule is an array of type, value and configId, which gives the three opening
  // brackets before "gte". The integer 5 reads as 5.0, so both forms compare equal.
  auto arr = read_value<LogicBlockDescriptorVariable>(
      R"(["t","NUMBER","CLIMATE","",["1","2"],"C","0","9",["m",[]],[[["gte",5,null],)"
      R"(["required",null,null],["eq",0.5,"m"]]]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr.value(), r.value());
  // Debug text uses member and enumerator names such as config_id and Eq, not the JSON spellings
  // configId and eq, and shows unset members as None.
  EXPECT_EQ(json::debug_text(r.value().validation->rules[2]),
            "LogicBlockDescriptorVariableValidationRule { rule_type: Eq, value: Some(0.5), "
            "config_id: Some(\"m\") }");
  EXPECT_EQ(json::debug_text(r.value().validation->rules[0]),
            "LogicBlockDescriptorVariableValidationRule { rule_type: Gte, value: Some(5.0), config_id: None }");
}

TEST(DescriptorVariable, RulesValidationsAndVisibility) {
  auto rule = read_value<LogicBlockDescriptorVariableValidationRule>(R"({"type":"gte","value":null})");
  ASSERT_TRUE(rule.ok()) << rule.error();
  // A null value and a missing configId both end as unset, and a gte rule without a number to
  // compare with is still accepted.
  EXPECT_EQ(rule.value(), (LogicBlockDescriptorVariableValidationRule{LogicBlockDescriptorVariableValidationType::Gte,
                                                                      std::nullopt, std::nullopt}));
  // Integers are widened to a double on reading, so 5 comes back out as 5.0. A rule written as 5
  // therefore does not survive a round trip byte for byte.
  auto five = read_value<LogicBlockDescriptorVariableValidationRule>(R"({"type":"gte","value":5})");
  ASSERT_TRUE(five.ok()) << five.error();
  EXPECT_EQ(five->value, 5.0);
  EXPECT_EQ(json::to_json(five.value()), R"({"type":"gte","value":5.0})");

  // A rule array needs all three elements, with null for unset ones. In ["bad"] the unknown type
  // is met before the length matters, so that is what gets reported.
  expect_errors<LogicBlockDescriptorVariableValidationRule>({
      {R"({"type":"gte","value":"5"})", "invalid type: string \"5\", expected f64"},
      {R"({"type":"gte","configId":1})", "invalid type: integer `1`, expected a string"},
      {R"({"value":1})", "missing field `type`"},
      {R"(["gte",null])",
       "invalid length 2, expected struct LogicBlockDescriptorVariableValidationRule with 3 elements"},
      {R"(["bad"])", "unknown variant `bad`, expected one of `gte`, `lte`, `gt`, `lt`, `eq`, `neq`, `required`"},
      {R"(["gte",null,null,1])", "invalid length 4, expected fewer elements in array"},
  });
  // A fault in a nested rule comes up unchanged, with no hint of which rule it was: the second
  // entry's "less" gives the plain unknown variant message.
  expect_errors<LogicBlockDescriptorVariableValidation>({
      {"{}", "missing field `rules`"},
      {R"({"rules":{}})", "invalid type: map, expected a sequence"},
      {R"({"rules":[{"type":"lt"},{"type":"less"}]})",
       "unknown variant `less`, expected one of `gte`, `lte`, `gt`, `lt`, `eq`, `neq`, `required`"},
      {"[]", "invalid length 0, expected struct LogicBlockDescriptorVariableValidation with 1 element"},
      {"[[],[]]", "invalid length 2, expected fewer elements in array"},
      {"null", "invalid type: null, expected struct LogicBlockDescriptorVariableValidation"},
  });
  // An empty rule list is valid; only leaving out the key is an error.
  auto empty = read_value<LogicBlockDescriptorVariableValidation>(R"({"rules":[]})");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->rules.empty());

  // Unlike the values of a variable, the values here have no default, so an object with only a
  // configId is refused.
  expect_errors<LogicBlockDescriptorVariableVisibleWhen>({
      {"{}", "missing field `configId`"},
      {R"({"values":[]})", "missing field `configId`"},
      {R"({"configId":"a"})", "missing field `values`"},
      {R"({"configId":"a","values":"b"})", "invalid type: string \"b\", expected a sequence"},
      {R"(["a"])", "invalid length 1, expected struct LogicBlockDescriptorVariableVisibleWhen with 2 elements"},
      {R"(["a",[],1])", "invalid length 3, expected fewer elements in array"},
  });
  auto vis = read_value<LogicBlockDescriptorVariableVisibleWhen>(R"({"configId":"a","values":[]})");
  ASSERT_TRUE(vis.ok()) << vis.error();
  EXPECT_EQ(json::debug_text(vis.value()), "LogicBlockDescriptorVariableVisibleWhen { config_id: \"a\", values: [] }");
}

TEST(DescriptorVariable, EnumerationForms) {
  // An enumerator may be written as a string or as an object with one key whose value is null.
  auto climate = read_value<ScheduleSubtype>(R"({"CLIMATE":null})");
  ASSERT_TRUE(climate.ok()) << climate.error();
  EXPECT_EQ(climate.value(), ScheduleSubtype::Climate);
  // The key is checked before its content: {"HEAT":1} reports the unknown variant, while
  // {"CLIMATE":1} gets as far as the integer. Zero keys and two keys give the same message, and
  // matching is case-sensitive.
  expect_errors<ScheduleSubtype>({
      {R"({"CLIMATE":1})", "invalid type: integer `1`, expected unit"},
      {R"({"CLIMATE":null,"ON_OFF":null})", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"("climate")", "unknown variant `climate`, expected `CLIMATE` or `ON_OFF`"},
      {R"({"HEAT":1})", "unknown variant `HEAT`, expected `CLIMATE` or `ON_OFF`"},
  });
  auto op = read_value<LogicBlockDescriptorVariableType>(R"("OPERATION_MODE")");
  ASSERT_TRUE(op.ok()) << op.error();
  EXPECT_EQ(op.value(), LogicBlockDescriptorVariableType::OperationMode);
  EXPECT_EQ(json::debug_text(op.value()), "OperationMode");
  EXPECT_EQ(json::to_json(op.value()), "\"OPERATION_MODE\"");
  // The two enumerations share an enumerator name but not a spelling: variable types are written
  // in upper case, input and output types in lower case.
  EXPECT_EQ(json::to_json(LogicBlockIOType::OperationMode), "\"operation_mode\"");
  EXPECT_EQ(json::debug_text(LogicBlockDescriptorVariableValidationType::Neq), "Neq");
}

TEST(DescriptorIo, LabelAndVariableShareOneObject) {
  auto r = read_value<LogicBlockDescriptorIO>(
      R"({"id":"i","abbrev":"A","type":"STRING","default":"d","required":true,"variable":{}})");
  // The variable's fields sit beside abbrev in one object. The nested "variable" key and
  // "required" are both unknown keys and are skipped, so the id comes from the outer object.
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->abbrev, "A");
  EXPECT_EQ(r->variable.id, "i");
  EXPECT_EQ(json::to_json(r.value()), R"({"abbrev":"A","id":"i","type":"STRING","default":"d","values":[]})");
  EXPECT_EQ(json::debug_text(r.value()),
            "LogicBlockDescriptorIO { abbrev: \"A\", variable: LogicBlockDescriptorVariable { id: \"i\", "
            "kind: String, subtype: None, default: \"d\", values: [], unit: None, min: None, max: None, "
            "visible_when: None, validation: None } }");

  // Enumerations inside an entry also take an empty object as their unit value.
  auto unit = read_value<LogicBlockDescriptorIO>(
      R"({"abbrev":"A","id":"i","type":{"SCHEDULE":{}},"subtype":{"ON_OFF":{}},"default":"",)"
      R"("validation":{"rules":[{"type":{"lt":{}}}]}})");
  // This is looser than reading a variable directly, where {"ON_OFF":{}} is refused with "expected
  // unit".
  ASSERT_TRUE(unit.ok()) << unit.error();
  EXPECT_EQ(unit->variable.kind, LogicBlockDescriptorVariableType::Schedule);
  EXPECT_EQ(unit->variable.subtype, ScheduleSubtype::OnOff);

  // Over text the entry is read by the same two passes.
  auto text = json::from_text<LogicBlockDescriptorIO>(R"({"id":"i","abbrev":"A","type":"STRING","default":"d"})");
  ASSERT_TRUE(text.ok()) << text.error();
  // The earlier value was read with two extra keys, so equality also shows that they left no
  // trace.
  EXPECT_EQ(text.value(), r.value());
  auto text_err = json::from_text<LogicBlockDescriptorIO>(R"({"id":"i","type":"STRING"})");
  ASSERT_FALSE(text_err.ok());
  // Errors from text carry a position, which is cut off before comparing.
  EXPECT_EQ(halvane::testing::strip_position(text_err.error()), "missing field `abbrev`");

  // The abbrev is settled before any variable field is looked at. So {"id":7} reports the missing
  // abbrev, and the bad id only shows once abbrev is present, whatever the key order. Arrays are
  // refused because a flattened record has no fixed positions.
  expect_errors<LogicBlockDescriptorIO>({
      {"{}", "missing field `abbrev`"},
      {R"({"id":7})", "missing field `abbrev`"},
      {R"({"type":"bad"})", "missing field `abbrev`"},
      {R"({"abbrev":5,"id":7})", "invalid type: integer `5`, expected a string"},
      {R"({"id":7,"abbrev":"A"})", "invalid type: integer `7`, expected a string"},
      {R"({"abbrev":"A"})", "missing field `id`"},
      {R"({"abbrev":"A","id":"i","type":"STRING"})", "missing field `default`"},
      {R"({"abbrev":"A","type":{"STRING":1}})", "invalid type: integer `1`, expected unit"},
      {"[]", "invalid type: sequence, expected struct LogicBlockDescriptorIO"},
      {R"(["A","i"])", "invalid type: sequence, expected struct LogicBlockDescriptorIO"},
      {"null", "invalid type: null, expected struct LogicBlockDescriptorIO"},
      // Over-long nested arrays name the sequence length they wanted.
      {R"({"abbrev":"A","validation":[[],1]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"abbrev":"A","visibleWhen":["c",[],1]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"abbrev":"A","validation":[[["gte",null,null,1]]]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"abbrev":"A","visibleWhen":["c"]})",
       "invalid length 1, expected struct LogicBlockDescriptorVariableVisibleWhen with 2 elements"},
  });
}

}  // namespace
