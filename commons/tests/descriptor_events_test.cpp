/*
 * Covers event dictionaries at two levels. read_value exercises the record reader alone, while
 * parse takes a file's text through JSON syntax, then the schema, then the records. A failure at
 * one stage ends the parse, so the stage decides the form of the message: the schema lists its
 * errors with their paths, and the records give a single error without one. The last test runs
 * parse over fixture files.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/tests/dirs.hpp"
#include "commons/descriptors/events.hpp"
#include "commons/tests/record_support.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace json = commons::json;

using namespace commons::descriptors::events;
using halvane::testing::expect_errors;
using halvane::testing::read_value;

TEST(EventsDictionary, ReadsGroupsEventsAndDataInFileOrder) {
  // Code 7 appears twice in one group and both events must survive in file order, so events can't
  // be keyed by code. The second data item is in array form, and the third has no desc.
  auto r = read_value<EventsDictionary>(R"({"lang":"en","x":[5,"y"],"groups":[
      {"group":1,"events":[{"code":4294967295,"desc":"A","data":null},{"code":7,"desc":"B","data":[]},
                           {"code":7,"desc":"C","data":[{"id":1,"title":"t","desc":"d"},[2,"u","e"],{"id":3,"title":"v"}]}]},
      [2,[]]]})");
  ASSERT_TRUE(r.ok()) << r.error();
  // The three events tell apart data that is null, empty and filled: null gives nullopt, [] gives
  // an empty vector. The item without desc reads with an empty string.
  EventsDictionary want{"en",
                        {{1,
                          {{4294967295u, "A", std::nullopt},
                           {7, "B", std::vector<EventDataDescriptor>{}},
                           {7, "C", std::vector<EventDataDescriptor>{{1, "t", "d"}, {2, "u", "e"}, {3, "v", ""}}}}},
                         {2, {}}}};
  EXPECT_EQ(r.value(), want);
  // None and Some([]) keep the null and empty cases distinct in the debug text as well.
  EXPECT_EQ(json::debug_text(r->groups[0].events[0]), "EventDescriptor { code: 4294967295, desc: \"A\", data: None }");
  EXPECT_EQ(json::debug_text(r->groups[0].events[1]), "EventDescriptor { code: 7, desc: \"B\", data: Some([]) }");
  EXPECT_EQ(json::debug_text(EventsDictionary{"pl", {{3, {{1, "x", {{{9, "t", "d"}}}}}}}}),
            "EventsDictionary { lang: \"pl\", groups: [EventGroupDescriptor { group: 3, events: "
            "[EventDescriptor { code: 1, desc: \"x\", data: Some([EventDataDescriptor { id: 9, "
            "title: \"t\", desc: \"d\" }]) }] }] }");
  auto arr = read_value<EventsDictionary>(R"(["en",[]])");
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr.value(), (EventsDictionary{"en", {}}));
}

TEST(EventsDictionary, Failures) {
  // Keys are case sensitive, so Lang is skipped as unknown and lang counts as missing. Bad values
  // are reported in document order, so groups fails before lang in the fourth case. In array form
  // an event needs all three elements, even though an object may leave data out.
  expect_errors<EventsDictionary>({
      {"{}", "missing field `lang`"},
      {R"({"Lang":"en","groups":[]})", "missing field `lang`"},
      {R"({"lang":"en"})", "missing field `groups`"},
      {R"({"groups":5,"lang":3})", "invalid type: integer `5`, expected a sequence"},
      {R"({"lang":null,"groups":[]})", "invalid type: null, expected a string"},
      {"5", "invalid type: integer `5`, expected struct EventsDictionary"},
      {"[]", "invalid length 0, expected struct EventsDictionary with 2 elements"},
      {R"(["en",[],1])", "invalid length 3, expected fewer elements in array"},
      {R"({"lang":"en","groups":[{}]})", "missing field `group`"},
      {R"({"lang":"en","groups":[{"group":1}]})", "missing field `events`"},
      {R"({"lang":"en","groups":[{"group":-1,"events":[]}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"lang":"en","groups":[{"group":7.0,"events":[]}]})", "invalid type: floating point `7.0`, expected u32"},
      {R"({"lang":"en","groups":[{"group":"7","events":[]}]})", "invalid type: string \"7\", expected u32"},
      {R"({"lang":"en","groups":[[1,[{"desc":"d"}]]]})", "missing field `code`"},
      {R"({"lang":"en","groups":[[1,[{"code":4294967296}]]]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"lang":"en","groups":[[1,[{"code":1.0}]]]})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"lang":"en","groups":[[1,[{"code":1}]]]})", "missing field `desc`"},
      {R"({"lang":"en","groups":[[1,[{"code":1,"desc":"d","data":{}}]]]})", "invalid type: map, expected a sequence"},
      {R"({"lang":"en","groups":[[1,[[1,"d"]]]]})",
       "invalid length 2, expected struct EventDescriptor with 3 elements"},
      {R"({"lang":"en","groups":[[1,[[1,"d",[[1,"t","d",4]]]]]]})",
       "invalid length 4, expected fewer elements in array"},
  });
}

// A descriptor file's text through the schema and the records: what the loader logs after
// "failed to load events descriptor: ".
TEST(EventsDescriptorFile, SchemaAndRecordFailuresAreNamed) {
  // Characters count, not bytes: 32 times "ó" is 64 bytes.
  std::string title32;
  for (int i = 0; i < 32; ++i) title32 += "ó";
  // One character over the limit. The parentheses matter: braces would build a string of two
  // characters instead of 33 copies.
  const std::string title33(33, 'T');
  struct Case {
    std::string text;
    std::string error;  // empty: parses
  };
  // A schema error has the form " at path: text" plus a newline, and several are joined; an empty
  // path means the document root. A record error is a single line with no newline. Groups may
  // share a number as long as the whole elements differ: the second case passes because its events
  // differ, while two identical groups break uniqueness. A byte order mark isn't skipped, so it
  // fails as a syntax error at column 1.
  const std::vector<Case> cases = {
      {R"({"lang":"pl","groups":[{"group":1,"events":[{"code":1,"desc":"","data":[{"id":1,"title":")" + title32 +
           R"(","desc":""}]}]}]})",
       ""},
      {R"({"lang":"en","groups":[{"group":1,"events":[]},{"group":1,"events":[{"code":1,"desc":"d"}]}]})", ""},
      {R"({"lang":"de","groups":[]})", " at /lang: Failed to match against any enum values.\n"},
      {R"({"lang":"en"})", " at : Missing required property 'groups'.\n"},
      {R"({"lang":"de"})",
       " at /lang: Failed to match against any enum values.\n at : Missing required property 'groups'.\n"},
      {R"({"lang":"en","groups":[{"group":1,"events":[{"code":1,"desc":"d","data":[{"id":1,"title":")" + title33 +
           R"(","desc":""}]}]}]})",
       " at /groups/0/events/0/data/0/title: String should be no more than 32 characters in length.\n"},
      {R"({"lang":"en","groups":[{"group":1,"events":[]},{"group":1,"events":[]}]})",
       " at /groups: Elements at indexes #0 and #1 violate uniqueness constraint.\n"},
      // Every error, in the validator's order (a record's properties by name).
      {R"({"lang":"en","groups":[{"group":1.5,"events":[{"code":"1","desc":"d"}]}]})",
       " at /groups/0/events/0/code: Value type not permitted by 'type' constraint.\n"
       " at /groups/0/group: Value type not permitted by 'type' constraint.\n"},
      // A data item without a description reads with the empty one.
      {R"({"lang":"en","groups":[{"group":1,"events":[{"code":1,"desc":"d","data":[{"id":1,"title":"t"}]}]}]})", ""},
      // The schema lets this through; the records do not.
      {R"({"lang":"en","groups":[{"group":1,"events":[{"code":4294967296,"desc":"d"}]}]})",
       "invalid value: integer `4294967296`, expected u32"},
      // Not JSON at all.
      {"lang = en", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  // A wrong message doesn't stop the loop, and the input is printed with it, so one run can show
  // several broken cases.
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    } else {
      // This has to be an assertion that ends the test, because the next line reads the error of a
      // result that must have failed.
      ASSERT_FALSE(parsed.ok()) << c.text;
      // The full text is compared, so an additional schema error or a changed order fails as well.
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

TEST(EventsDescriptorFile, FixtureDictionariesLoadAndGermanIsRefused) {
  const std::filesystem::path dir = base::tests::source_dir() / "testing/fixtures/events";
  auto en = parse(halvane::testing::read_file(dir / "en.json"));
  auto pl = parse(halvane::testing::read_file(dir / "pl.json"));
  ASSERT_TRUE(en.ok()) << en.error();
  ASSERT_TRUE(pl.ok()) << pl.error();
  EXPECT_EQ(en->lang, "en");
  // at() throws on a short list, which the test reports as a failure, where plain indexing would
  // read out of bounds.
  EXPECT_EQ(pl->groups.at(0).events.at(1).desc, "Zbyt wysoka temperatura modułu");
  EXPECT_EQ(pl->groups.at(0).events.at(1).data->at(1).title, "Próg");
  auto de = parse(halvane::testing::read_file(dir / "de.json"));
  ASSERT_FALSE(de.ok());
  // Exactly one complaint is expected, so the language must be the only thing in de.json that the
  // schema refuses.
  EXPECT_EQ(de.error(), " at /lang: Failed to match against any enum values.\n");
}

}  // namespace
