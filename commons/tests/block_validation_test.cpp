/*
 * Checks the texts that come back when block definitions, locale files and variable values are
 * read. A definition passes through the JSON schema, then the reader that builds the record, then
 * the rules on groups and variables, and the failing stage supplies the error text. Tables pair an
 * input with its exact expected text, so a reworded message or a changed order of checks fails
 * here. Small helpers build definitions that are valid except for the part under test.
 */
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "commons/descriptors/block.hpp"
#include "commons/descriptors/block/locales.hpp"
#include "commons/descriptors/schema.hpp"
#include "commons/descriptors/validator.hpp"
#include "commons/descriptors/varval.hpp"

namespace {

using namespace commons::descriptors;
using block::LogicBlockDescriptorVariableType;
using varval::Number;
using T = LogicBlockDescriptorVariableType;

// A process block with one NUMBER input "a", one BOOLEAN output "q", and the given extra
// members spliced into the object (a leading comma each).
std::string process_block(const std::string& config = "[]", const std::string& extra = "") {
  // With the default arguments the result is a valid definition, so a test varies only what it is
  // about. `config` is pasted in as raw JSON and has to be a whole array.
  return R"({"name":"Adder","group":"process",)"
         R"("inputs":[{"abbrev":"A","id":"a","type":"NUMBER","default":"0"}],)"
         R"("outputs":[{"abbrev":"Q","id":"q","type":"BOOLEAN","default":"false"}],)"
         R"("config":)" +
         config + R"(,"state":[])" + extra + "}";
}

// Success becomes the text "<valid>", which lets one table hold passing and failing cases.
std::string error_of(const std::string& text) {
  auto r = block::validate_definition(text);
  return r.ok() ? "<valid>" : r.error();
}

TEST(BlockDefinitionValidation, AcceptsGoodDefinitions) {
  auto r = block::validate_definition(process_block());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->name, "Adder");
  EXPECT_EQ(r->inputs.at(0).variable.id, "a");
  // An empty name and an empty id pass: exclusiveMinimum constrains numbers only.
  EXPECT_EQ(error_of(R"({"name":"","group":"process",)"
                     R"("inputs":[{"abbrev":"A","id":"","type":"NUMBER","default":"0"}],)"
                     R"("outputs":[{"abbrev":"Q","id":"q","type":"BOOLEAN","default":"false"}],)"
                     R"("config":[],"state":[]})"),
            "<valid>");
  // Unknown members pass the schema and are ignored by the reader.
  EXPECT_EQ(error_of(process_block("[]", R"(,"colour":"red")")), "<valid>");
}

// Each schema error is one line with the pointer to the failing value. The pointer of the root is
// empty, which explains the odd-looking " at : " for a missing top-level member.
TEST(BlockDefinitionValidation, SchemaErrorsAreLeafLinesWithJsonPointers) {
  struct Case {
    std::string text;
    std::string want;
  };
  // Several of these definitions also lack inputs or outputs, yet only schema lines come back: the
  // group rules are not reached once the schema has failed. With two errors, the one on a present
  // member precedes the one on a missing member. "ABCDE" is one character over the limit of 4, and
  // moduleId 0 fails because the minimum is exclusive.
  const std::vector<Case> cases = {
      {R"({"group":"process","config":[],"state":[]})", " at : Missing required property 'name'.\n"},
      {R"({"name":"x","group":"widget","config":[],"state":[]})",
       " at /group: Failed to match against any enum values.\n"},
      {R"({"group":"widget","config":[],"state":[]})",
       " at /group: Failed to match against any enum values.\n at : Missing required property 'name'.\n"},
      {process_block(R"([{"id":"c","type":"NUMBER"}])"), " at /config/0: Missing required property 'default'.\n"},
      {process_block("[]", R"(,"ioRegisterFilters":[{"moduleId":0,"registerIds":[]}])"),
       " at /ioRegisterFilters/0/moduleId: Expected number greater than 0.000000\n"},
      {R"({"name":"x","group":"process","inputs":[{"abbrev":"ABCDE","id":"a","type":"NUMBER","default":"0"}],)"
       R"("config":[],"state":[]})",
       " at /inputs/0/abbrev: String should be no more than 4 characters in length.\n"},
      {R"({"name":"x","group":"process","state":[{"id":"s","type":"NUMBER","default":"0"},)"
       R"({"id":"s","type":"NUMBER","default":"0"}],"config":[]})",
       " at /state: Elements at indexes #0 and #1 violate uniqueness constraint.\n"},
      {R"({"name":5,"group":"process","config":[],"state":[]})",
       " at /name: Value type not permitted by 'type' constraint.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

// A JSON pointer writes "~" as "~0" and "/" as "~1", so the member "a/b~c" appears as "a~1b~0c".
// The final 1 is the array index of the number that should have been a string.
TEST(BlockDefinitionValidation, PointerSegmentsEscapeTildeAndSlash) {
  auto schema = commons::json::parse_value(R"({"properties":{"a/b~c":{"type":"array","items":{"type":"string"}}}})");
  auto doc = commons::json::parse_value(R"({"a/b~c":["x",1]})");
  ASSERT_TRUE(schema.ok() && doc.ok());
  EXPECT_EQ(schema::check(schema.value(), doc.value()),
            " at /a~1b~0c/1: Value type not permitted by 'type' constraint.\n");
}

TEST(BlockDefinitionValidation, RecordAndSyntaxFailuresComeFromTheReader) {
  // The schema lets a missing `config` or `state` through, so the error has the reader's form,
  // with no pointer.
  EXPECT_EQ(error_of(R"({"name":"x","group":"process","state":[]})"), "missing field `config`");
  EXPECT_EQ(error_of(R"({"name":"x","group":"process","config":[]})"), "missing field `state`");
  // 256 is one more than a u8 can hold; the schema accepts it and the reader's integer type does
  // not.
  EXPECT_EQ(error_of(process_block("[]", R"(,"ioRegisterFilters":[{"moduleId":1,"registerIds":[256]}])")),
            "invalid value: integer `256`, expected u8");
  // Only the position is checked here, not the parser's whole wording.
  EXPECT_NE(error_of("{\"name\":").find("line 1"), std::string::npos);
  // Output entries need no default in the schema, but the record does.
  EXPECT_EQ(
      error_of(R"({"name":"x","group":"process","inputs":[{"abbrev":"A","id":"a","type":"NUMBER","default":"0"}],)"
               R"("outputs":[{"abbrev":"Q","id":"q","type":"BOOLEAN"}],"config":[],"state":[]})"),
      "missing field `default`");
}

// Input blocks have outputs only, output blocks have inputs only, and process blocks need both.
// Input and output blocks must name an ioType. The ioType "register" and the member
// ioRegisterFilters require each other.
TEST(BlockDefinitionValidation, GroupRules) {
  const std::string in = R"("inputs":[{"abbrev":"A","id":"a","type":"NUMBER","default":"0"}])";
  const std::string out = R"("outputs":[{"abbrev":"Q","id":"q","type":"BOOLEAN","default":"false"}])";
  const std::string filters = R"("ioRegisterFilters":[{"moduleId":3,"registerIds":[1]}])";
  // Leaves config and state empty, so an error can only come from the members a case adds.
  const auto def = [](const std::string& group, const std::vector<std::string>& members) {
    std::string s = R"({"name":"x","group":")" + group + R"(","config":[],"state":[])";
    for (const auto& m : members) s += "," + m;
    return s + "}";
  };
  struct Case {
    std::string text;
    std::string want;
  };
  // Some cases break more than one rule and so fix the order of the checks. An output block with
  // outputs but no inputs is told that inputs are missing, not that outputs are disallowed. A
  // process block of type "register" without filters is told about its ioType, not about the
  // filters.
  const std::vector<Case> cases = {
      {def("input", {in, out, R"("ioType":"constant")"}), "inputs not allowed"},
      {def("input", {R"("ioType":"constant")"}), "outputs cannot be empty"},
      {def("input", {out}), "input blocks must have ioType specified"},
      {def("input", {out, R"("ioType":"scheduler")", filters}),
       "ioRegisterFilters can only be present when ioType is 'register'"},
      {def("input", {out, R"("ioType":"register")"}), "ioRegisterFilters must be present when ioType is 'register'"},
      {def("input", {out, R"("ioType":"scheduler")"}), "<valid>"},
      {def("input", {out, R"("ioType":"register")", filters}), "<valid>"},
      {def("output", {out, R"("ioType":"register")"}), "inputs cannot be empty"},
      {def("output", {in, out, R"("ioType":"register")"}), "outputs not allowed"},
      {def("output", {in}), "output blocks must have ioType specified"},
      {def("output", {in, R"("ioType":"constant")"}),
       "output blocks can only have ioType of 'register' or 'operation_mode'"},
      {def("output", {in, R"("ioType":"operation_mode")", filters}),
       "ioRegisterFilters can only be present when ioType is 'register'"},
      {def("output", {in, R"("ioType":"register")"}), "ioRegisterFilters must be present when ioType is 'register'"},
      {def("output", {in, R"("ioType":"operation_mode")"}), "<valid>"},
      {def("process", {out}), "inputs cannot be empty"},
      {def("process", {in}), "outputs cannot be empty"},
      {def("process", {in, out, R"("ioType":"register")"}),
       "process blocks can only have ioType of 'scheduler' or none"},
      {def("process", {in, out, filters}), "ioRegisterFilters can only be present when ioType is 'register'"},
      {def("process", {in, out, R"("ioType":"scheduler")"}), "<valid>"},
      // An input and an output may share an id: each list is checked on its own.
      {def("process", {in, R"("outputs":[{"abbrev":"Q","id":"a","type":"BOOLEAN","default":"false"}])"}), "<valid>"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << c.text;
}

// Entries are placed in `config` of an otherwise valid process block, so the text that comes back
// belongs to the entry under test.
TEST(BlockDefinitionValidation, VariableRules) {
  struct Case {
    std::string config;
    std::string want;
  };
  const std::vector<Case> cases = {
      {R"([{"id":"c","type":"NUMBER","default":"1"},{"id":"c","type":"NUMBER","default":"2"}])",
       "non-unique identifiers in the inputs"},
      // White space is checked before uniqueness.
      {R"([{"id":"c","type":"NUMBER","default":"1"},{"id":"c","type":"NUMBER","default":"2"},)"
       R"({"id":"a b","type":"NUMBER","default":"2"}])",
       "no white space allowed in ID"},
      {R"([{"id":"a\u00a0b","type":"NUMBER","default":"2"}])", "no white space allowed in ID"},
      {R"([{"id":"e","type":"ENUM","default":"1","values":["x","y"]}])", "<valid>"},
      {R"([{"id":"e","type":"ENUM","default":"2","values":["x","y"]}])",
       R"(default value for ENUM type: (2) must be an index of the values attribute: (["x", "y"]))"},
      {R"([{"id":"e","type":"ENUM","default":"-1","values":["a\"b"]}])",
       R"(default value for ENUM type: (-1) must be an index of the values attribute: (["a\"b"]))"},
      {R"([{"id":"e","type":"ENUM","default":"abc","values":["x","y"]}])", "<valid>"},
      {R"([{"id":"e","type":"ENUM","default":"0"}])",
       "default value for ENUM type: (0) must be an index of the values attribute: ([])"},
      {R"([{"id":"e","type":"ENUM","default":"0","values":["x"],"max":"3"}])",
       "min/max properties are not valid in ENUM type"},
      {R"([{"id":"n","type":"NUMBER","default":"5","min":"0.5","max":"10"}])", "<valid>"},
      {R"([{"id":"n","type":"NUMBER","default":"5","min":"7"}])", "default value is out of range"},
      {R"([{"id":"n","type":"NUMBER","default":"5","max":"4.5"}])", "default value is out of range"},
      {R"([{"id":"n","type":"NUMBER","default":"5","min":"10","max":"1"}])", "default value is out of range"},
      {R"([{"id":"n","type":"NUMBER","default":"5","min":"5","max":"5"}])", "<valid>"},
      {R"([{"id":"n","type":"NUMBER","default":"1e3","max":"1000"}])", "<valid>"},
      {R"([{"id":"n","type":"NUMBER","default":"nan","min":"0"}])", "default value is out of range"},
      {R"([{"id":"n","type":"NUMBER","default":"1","max":"NaN"}])", "default value is out of range"},
      {R"([{"id":"n","type":"NUMBER","default":"x"}])", "invalid float literal"},
      {R"([{"id":"n","type":"NUMBER","default":""}])", "cannot parse float from empty string"},
      {R"([{"id":"n","type":"NUMBER","default":"1","min":""}])", "cannot parse float from empty string"},
      {R"([{"id":"b","type":"BOOLEAN","default":"True"}])", "provided string was not `true` or `false`"},
      {R"([{"id":"b","type":"BOOLEAN","default":"true","max":"false"}])",
       "min/max properties are not valid in BOOLEAN type"},
      {R"([{"id":"s","type":"STRING","default":"x","min":"1"}])", "Not a number"},
      {R"([{"id":"s","type":"STRING","default":""}])", "<valid>"},
      {R"([{"id":"h","type":"SCHEDULE","default":""}])", "subtype property is required for SCHEDULE type"},
      {R"([{"id":"h","type":"SCHEDULE","default":"","subtype":"ON_OFF"}])", "<valid>"},
      {R"([{"id":"h","type":"SCHEDULE","default":"","subtype":"ON_OFF","min":"1"}])",
       "min/max properties are not valid in SCHEDULE type"},
      {R"([{"id":"n","type":"NUMBER","default":"1","subtype":"CLIMATE"}])",
       "subtype property is only valid for SCHEDULE type"},
      {R"([{"id":"o","type":"OPERATION_MODE","default":"","min":"1"}])",
       "min/max properties are not valid in OPERATION_MODE type"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(process_block(c.config)), c.want) << c.config;
}

// Locale files go through the same two steps as definitions and report schema errors in the same
// pointer form. An unknown member is accepted, but a description is needed both at the top and in
// each listed entry.
TEST(BlockLocalesValidation, SchemaThenRecord) {
  auto ok = block::locales::validate_locales(
      R"({"description":"Counts","inputs":[{"id":"a","name":"A","description":"In"}],"colour":"red"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->description, "Counts");
  EXPECT_EQ(ok->inputs.size(), 1u);

  auto missing = block::locales::validate_locales(R"({"inputs":[]})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), " at : Missing required property 'description'.\n");

  auto entry = block::locales::validate_locales(R"({"description":"d","config":[{"id":"a","name":"A"}]})");
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error(), " at /config/0: Missing required property 'description'.\n");
}

// The variable's type decides how a text is read, so the same digits can give different values:
// "3" as an ENUM is the index 3, while "5" as an OPERATION_MODE is 0.
TEST(VarVal, ReadsTextsByVariableType) {
  using varval::VarVal;
  struct Case {
    std::string text;
    T type;
    VarVal want;
  };
  // A number without point or exponent becomes an Int while it fits 64 bits. 9223372036854775808
  // is one past the largest Int and turns into a Float, as does "1e3" because of its exponent;
  // "1e400" overflows to infinity and is no error. ENUM text that is empty or too large reads as
  // 0, and SCHEDULE and OPERATION_MODE give 0 whatever the text says.
  const std::vector<Case> cases = {
      {"true", T::Boolean, Number::Bool(true)},
      {"false", T::Boolean, Number::Bool(false)},
      {"42", T::Number, Number::Int(42)},
      {"+7", T::Number, Number::Int(7)},
      {"-9223372036854775808", T::Number, Number::Int(INT64_MIN)},
      {"9223372036854775808", T::Number, Number::Float(9223372036854775808.0)},
      {"2.5", T::Number, Number::Float(2.5)},
      {"-.5", T::Number, Number::Float(-0.5)},
      {"1e3", T::Number, Number::Float(1000.0)},
      {"1E-2", T::Number, Number::Float(0.01)},
      {"-Infinity", T::Number, Number::Float(-INFINITY)},
      {"1e400", T::Number, Number::Float(INFINITY)},
      {"any text", T::String, std::string("any text")},
      {"3", T::Enum, Number::Int(3)},
      {"", T::Enum, Number::Int(0)},
      {"99999999999999999999", T::Enum, Number::Int(0)},
      {"whatever", T::Schedule, Number::Int(0)},
      {"5", T::OperationMode, Number::Int(0)},
  };
  for (const auto& c : cases) {
    auto r = varval::parse(c.text, c.type);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r.value(), c.want) << c.text;
  }
  // NaN is unequal even to itself, so it cannot be a row in the table and is tested with isnan.
  auto nan = varval::parse("nan", T::Number);
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(std::get<double>(std::get<Number>(nan.value()).v)));

  // Each text misses one point of the number form: "1e" has no exponent digits, "e5" no digits
  // before the exponent, "." and "+" no digits at all. White space is not trimmed, hexadecimal is
  // not read, and a cut-off word for infinity does not count.
  for (const char* bad : {"1.2.3", "0x10", "1e", "e5", ".", "+", " 1", "1 ", "infinit"}) {
    auto r = varval::parse(bad, T::Number);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid float literal") << bad;
  }
  // Booleans are matched with case, so only the lower-case words are read.
  EXPECT_EQ(varval::parse("TRUE", T::Boolean).error(), "provided string was not `true` or `false`");
}

}  // namespace
