// Hub events: read from the event message and from the list reply, with their severity and
// their data values carried as decimal text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/modules/events.hpp"
#include "record_support.hpp"

namespace {

using namespace commons::modules::events;
using commons::modules::ModuleId;
namespace json = commons::json;
using halvane::testing::ErrorCase;
using halvane::testing::expect_text_errors;

// The same event can arrive as an object or as an array of its fields in order, and the nested key
// has both forms too, independently of the outer one.
TEST(HubEvent, ObjectAndArrayFormsWithAndWithoutData) {
  // The value that all four texts must give. In them fields may come in any order, unknown ones
  // such as x and q are skipped, and a data field that is null or left out means no data.
  const Event warning{60, EventKey{Severity::Warn, 2, 7}, 3, ModuleId("12"), std::nullopt};
  for (const char* text : {R"({"t":60,"k":{"s":1,"g":2,"c":7},"c":3,"m":"12"})",
                           R"({"m":"12","x":[{}],"c":3,"k":[1,2,7],"t":60,"d":null})",
                           R"([60,{"c":7,"g":2,"s":1,"q":"?"},3,"12"])", R"([60,[1,2,7],3,"12",null])"}) {
    auto e = json::from_text<Event>(text);
    ASSERT_TRUE(e.ok()) << text << ": " << e.error();
    EXPECT_EQ(e.value(), warning) << text;
  }
  // In the array form the key is severity, then g, then c, so [2,5,9] is Info with 5 and 9.
  auto info = json::from_text<Event>(R"([60,[2,5,9],1,"7"])");
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info.value(), (Event{60, EventKey{Severity::Info, 5, 9}, 1, ModuleId("7"), std::nullopt}));

  auto empty = json::from_text<Event>(R"({"t":0,"k":[0,0,0],"c":0,"m":"","d":[]})");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->d, std::vector<EventData>{});  // present and empty, not absent
  EXPECT_EQ(empty->k.s, Severity::Error);
  EXPECT_EQ(display_text(Severity::Error), "error");
  EXPECT_EQ(display_text(Severity::Warn), "warn");
  EXPECT_EQ(display_text(Severity::Info), "info");

  // Goes to the limits of each width: the largest u64 time, the largest u32 count and both ends of
  // the signed 64-bit data values. A leading plus is accepted, "-0" becomes 0, and data items can
  // mix array and object form within one list.
  auto list = json::from_text<std::vector<Event>>(
      R"([[18446744073709551615,[2,1,1],4294967295,"a",[[1,"42"],{"v":"+7","n":2},[3,"-0"],[4,"9223372036854775807"],[5,"-9223372036854775808"]]]])");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].t, 18446744073709551615ULL);
  EXPECT_EQ((*list)[0].d, (std::vector<EventData>{{1, 42}, {2, 7}, {3, 0}, {4, INT64_MAX}, {5, INT64_MIN}}));
}

// Severity is first read as an i32 and then matched: 3 and -1 fit but name no severity, giving the
// bare text "error", while 4294967296 already fails as a number. With several fields missing, the
// first in declaration order is named, so a text without t and c reports t.
TEST(HubEvent, RefusedEventsAndTheirTexts) {
  // A valid key shared by the cases whose fault lies elsewhere, so that the key cannot be the
  // cause of the error.
  const std::string key = R"("k":[1,2,7])";
  expect_text_errors<Event>({
      {R"({"t":60,"k":{"s":3,"g":2,"c":7},"c":3,"m":"12"})", "error"},
      {R"({"t":60,"k":{"s":-1,"g":2,"c":7},"c":3,"m":"12"})", "error"},
      {R"({"t":60,"k":{"s":4294967296,"g":2,"c":7},"c":3,"m":"12"})",
       "invalid value: integer `4294967296`, expected i32"},
      {R"({"t":60,"k":{"s":1.0,"g":2,"c":7},"c":3,"m":"12"})", "invalid type: floating point `1.0`, expected i32"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":42}]})",
       "invalid type: integer `42`, expected a string"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":" 7"}]})", "invalid digit found in string"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":""}]})", "cannot parse integer from empty string"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":"+"}]})", "invalid digit found in string"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":"1.5"}]})", "invalid digit found in string"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":"9223372036854775808"}]})",
       "number too large to fit in target type"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":[{"n":1,"v":"-9223372036854775809"}]})",
       "number too small to fit in target type"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":"12","d":null,"d":[]})", "duplicate field `d`"},
      {R"({"k":[1,2,7],"m":"12"})", "missing field `t`"},
      {R"({"t":1,"c":3})", "missing field `k`"},
      {R"({"t":-1,"k":[1,2,7],"c":3,"m":"12"})", "invalid value: integer `-1`, expected u64"},
      {R"({"t":1,"k":[1,2,7],"c":4294967296,"m":"12"})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"t":1,"k":[1,2],"c":4,"m":"12"})", "invalid length 2, expected struct EventKey with 3 elements"},
      {R"([60,[2,5,9],1])", "invalid length 3, expected struct Event with 5 elements"},
      {R"([60,[2,5,9],1,"7",null,0])", "trailing characters"},
      {R"({"t":60,)" + key + R"(,"c":3,"m":12})", "invalid type: integer `12`, expected a string"},
  });
  // One bad element fails the whole list reply.
  auto list = json::from_text<std::vector<Event>>(R"([[60,[2,5,9],1,"7"],[60,[3,5,9],1,"7"]])");
  // The first event is valid, yet no partial list is returned.
  ASSERT_FALSE(list.ok());
  // Column 26 is the 3 in the second event's key, counted from 1 over the whole list text, so the
  // position leads to the bad element.
  EXPECT_EQ(list.error(), "error at line 1 column 26");
}

}  // namespace
