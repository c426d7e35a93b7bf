// Users, roles, groups, labels and policies: read from the hub's replies and from command
// arguments, written back with the same one-letter keys, and shown in their logged text form.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/hhub/iam.hpp"
#include "record_support.hpp"

namespace {

using namespace commons::hhub::iam;
namespace json = commons::json;
using halvane::testing::expect_errors;
using halvane::testing::expect_text_errors;
using halvane::testing::read_value;

// Reads a list and writes it again. A refusal is returned as text, so a failing comparison shows
// the reason next to the expected JSON.
template <class T>
std::string round_trip(const std::string& body) {
  auto list = json::from_text<std::vector<T>>(body);
  if (!list) return "refused: " + list.error();
  return json::to_json(list.value());
}

TEST(HubAccessRecords, ListsAreWrittenBackInDeclaredOrderWithEveryMember) {
  struct Case {
    std::string body;
    std::string written;
  };
  // Users: groups default to []; flags carried unchanged; positional with three elements.
  for (
      const Case& c : std::vector<Case>{
          {R"([{"n":"Ann","i":"ann","f":5,"x":{"deep":[1]}},["bob","Bob",0],["cy","C\"y\n",1,[3,1]]])",
           R"([{"i":"ann","n":"Ann","f":5,"g":[]},{"i":"bob","n":"Bob","f":0,"g":[]},{"i":"cy","n":"C\"y\n","f":1,"g":[3,1]}])"},
          {"[]", "[]"},
      }) {
    // The unknown key x is skipped together with its nested content, and the order of keys in the
    // input has no effect on the output. In array form the trailing groups may be left out, as in
    // ["bob","Bob",0].
    EXPECT_EQ(round_trip<User>(c.body), c.written) << c.body;
  }
  auto users = json::from_text<std::vector<User>>(R"([{"i":"a","n":"A","f":5},{"i":"b","n":"B","f":4}])");
  ASSERT_TRUE(users.ok());
  // The flags 5 and 4 differ only in the lowest bit, so that bit locks the user and the one worth
  // 4 does not do so alone.
  EXPECT_TRUE((*users)[0].locked());
  EXPECT_FALSE((*users)[1].locked());

  // Only the id of a role is required; both lists default to empty, in object and array form
  // alike.
  EXPECT_EQ(
      round_trip<Role>(R"([{"i":"admin"},["viewer",["base"]],{"p":["read","write"],"r":[],"i":"ops"}])"),
      R"([{"i":"admin","r":[],"p":[]},{"i":"viewer","r":["base"],"p":[]},{"i":"ops","r":[],"p":["read","write"]}])");
  // 4294967295 is the largest group number a u32 can hold. Policies inside a group may mix object
  // and array form.
  EXPECT_EQ(round_trip<Group>(R"([{"i":4294967295,"n":"All"},[5,"Ops",[{"r":"admin"},["viewer",["hall"]]]]])"),
            R"([{"i":4294967295,"n":"All","a":[],"d":[]},)"
            R"({"i":5,"n":"Ops","a":[{"r":"admin","l":[]},{"r":"viewer","l":["hall"]}],"d":[]}])");
  EXPECT_EQ(round_trip<Label>(R"([{"d":"Ground floor","i":"hall"},["roof","Roof"]])"),
            R"([{"i":"hall","d":"Ground floor"},{"i":"roof","d":"Roof"}])");

  // Only the number is taken from the reply to a creation; other keys are ignored.
  auto created = json::from_text<GroupResponse>(R"({"x":"y","i":12})");
  ASSERT_TRUE(created.ok()) << created.error();
  EXPECT_EQ(created->i, 12u);
}

TEST(HubAccessRecords, RepliesThatDoNotRead) {
  // The default for groups applies to an absent key only, so an explicit null is refused. An array
  // of two elements fails at position 2, the flags, which have no default. A repeated key is an
  // error rather than the last one winning.
  expect_text_errors<std::vector<User>>({
      {R"([{"i":"a","n":"A","f":0,"g":null}])", "invalid type: null, expected a sequence"},
      {R"([{"f":0}])", "missing field `i`"},
      {R"([["a","A"]])", "invalid length 2, expected struct User with 4 elements"},
      {R"([{"i":"a","n":"A","f":0,"i":"b"}])", "duplicate field `i`"},
      {R"([{"i":"a","n":"A","f":0},7])", "invalid type: integer `7`, expected struct User"},
      {R"({"i":"a","n":"A","f":0})", "invalid type: map, expected a sequence"},
  });
  // 4294967296 is one past the u32 range. It and -1 are refused as values, not wrapped.
  expect_text_errors<std::vector<Group>>({
      {R"([{"i":4294967296,"n":"x"}])", "invalid value: integer `4294967296`, expected u32"},
      {R"([{"i":-1,"n":"x"}])", "invalid value: integer `-1`, expected u32"},
      {R"([[1]])", "invalid length 1, expected struct Group with 4 elements"},
      {R"([{"i":1,"n":"x","a":[{"l":[]}]}])", "missing field `r`"},
  });
  expect_text_errors<std::vector<Role>>({{R"([[]])", "invalid length 0, expected struct Role with 3 elements"}});
  expect_text_errors<std::vector<Label>>({{R"([["a"]])", "invalid length 1, expected struct Label with 2 elements"}});
  expect_text_errors<GroupResponse>(
      {{R"({})", "missing field `i`"}, {R"([])", "invalid length 0, expected struct GroupResponse with 1 element"}});
}

TEST(HubAccessRecords, CommandArgumentsReadWithoutPositions) {
  // Unlike hub replies, these inputs are checked through read_value, and the errors are compared
  // without any position to strip.
  auto groups = read_value<std::vector<Group>>(R"([{"i":5,"n":"Ops","a":[{"r":"x"}]},[6,"Eng"]])");
  ASSERT_TRUE(groups.ok()) << groups.error();
  EXPECT_EQ(groups.value(), (std::vector<Group>{{5, "Ops", {{"x", {}}}, {}}, {6, "Eng", {}, {}}}));
  // A floating point number is refused even when it is whole, so 2.0 does not pass for 2. Surplus
  // array elements are also an error, although missing trailing lists are not.
  expect_errors<std::vector<Group>>({
      {R"([{"i":2.0,"n":"x"}])", "invalid type: floating point `2.0`, expected u32"},
      {R"([{"i":-3,"n":"x"}])", "invalid value: integer `-3`, expected u32"},
      {R"([[1,"x",[],[],0]])", "invalid length 5, expected fewer elements in array"},
  });
  expect_errors<std::vector<Policy>>({
      {R"([["r",["a"],1]])", "invalid length 3, expected fewer elements in array"},
      {R"([{"l":["a"]}])", "missing field `r`"},
      {R"([{"r":"x","l":[1]}])", "invalid type: integer `1`, expected a string"},
  });
}

TEST(HubAccessRecords, LoggedTextFormUsesTheLongNames) {
  // The text form spells out role and labels where the JSON has r and l, and escapes quotes inside
  // strings.
  EXPECT_EQ(json::debug_text(Policy{"admin", {"hall", "ro\"of"}}),
            R"(Policy { role: "admin", labels: ["hall", "ro\"of"] })");
  EXPECT_EQ(json::debug_text(Policy{"x", {}}), R"(Policy { role: "x", labels: [] })");
  // The lists a and d show as allow and deny, and empty ones are printed rather than left out.
  EXPECT_EQ(json::debug_text(Group{5, "Ops", {{"admin", {}}}, {}}),
            R"(Group { id: 5, name: "Ops", allow: [Policy { role: "admin", labels: [] }], deny: [] })");
  EXPECT_EQ(json::debug_text(std::vector<Policy>{}), "[]");
}

}  // namespace
