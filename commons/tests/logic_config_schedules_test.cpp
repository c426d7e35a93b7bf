// Schedules, operation modes and time zones: read from replies and arguments, written back, and
// schedules evaluated by time of day.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "commons/logic_config/modes.hpp"
#include "commons/logic_config/schedules.hpp"
#include "commons/modules/timezones.hpp"
#include "record_support.hpp"

namespace {

using namespace commons::logic_config::schedules;
using commons::logic_config::modes::OperationMode;
using commons::modules::timezones::Timezone;
namespace json = commons::json;
using halvane::testing::expect_errors;
using halvane::testing::expect_text_errors;
using halvane::testing::parse;

// Parses `body` as a list of T and serialises it again, so one string comparison covers both
// directions. A refusal comes back as text, which makes a failed comparison show the parser's
// message instead of reading the value of a failed result.
template <class T>
std::string round_trip(const std::string& body) {
  auto list = json::from_text<std::vector<T>>(body);
  if (!list) return "refused: " + list.error();
  return json::to_json(list.value());
}

TEST(HubScheduleRecords, ListsReadAndWriteBack) {
  struct Case {
    std::string body;
    std::string written;
  };
  // Input keys may come in any order, but output is always i, t, n, v, m, e. A missing `m` or `e`
  // is written as `[]`, the unknown key `x` is dropped, and an entry's null `i` is left out.
  // Positional records map by place: `[7,1,2,3,false,2,4]` is i=7, m=1, st=2, et=3, a=false, t=2,
  // v=4. Reading does not check meaning: a window from 90000 to 10 and duplicate ids both pass
  // through.
  const std::vector<Case> schedules = {
      {R"([{"i":3,"t":1,"n":"Lights","v":20}])", R"([{"i":3,"t":1,"n":"Lights","v":20,"m":[],"e":[]}])"},
      {R"([[3,1,"Lights",20]])", R"([{"i":3,"t":1,"n":"Lights","v":20,"m":[],"e":[]}])"},
      {R"([{"x":1,"e":[{"i":null,"m":1,"st":90000,"et":10,"a":true,"t":256,"v":-5},)"
       R"({"m":2,"st":0,"et":86400,"a":false,"t":1,"v":1},[7,1,2,3,false,2,4]],"m":[2,1],"v":-5,"n":"H","t":0,"i":255}])",
       R"([{"i":255,"t":0,"n":"H","v":-5,"m":[2,1],"e":[{"m":1,"st":90000,"et":10,"a":true,"t":256,"v":-5},)"
       R"({"m":2,"st":0,"et":86400,"a":false,"t":1,"v":1},{"i":7,"m":1,"st":2,"et":3,"a":false,"t":2,"v":4}]}])"},
      {R"([{"i":1,"t":0,"n":"a","v":0},{"i":1,"t":1,"n":"b","v":1}])",
       R"([{"i":1,"t":0,"n":"a","v":0,"m":[],"e":[]},{"i":1,"t":1,"n":"b","v":1,"m":[],"e":[]}])"},
  };
  for (const auto& c : schedules) EXPECT_EQ(round_trip<Schedule>(c.body), c.written) << c.body;
  // Object and positional records can be mixed within one list.
  EXPECT_EQ(round_trip<OperationMode>(R"([{"n":"Home","i":1},[2,"Away"]])"),
            R"([{"i":1,"n":"Home"},{"i":2,"n":"Away"}])");
  // 4294967295 is the largest u32, so the id must not pass through a signed or narrower type.
  EXPECT_EQ(round_trip<Timezone>(R"([{"i":4294967295,"n":"Europe/Warsaw","z":0}])"),
            R"([{"i":4294967295,"n":"Europe/Warsaw"}])");
  EXPECT_EQ(round_trip<Timezone>("[]"), "[]");
}

TEST(HubScheduleRecords, RefusedReplies) {
  // One bad element refuses the whole list. Leaving `m` out gives an empty list, yet an explicit
  // null is an error. A positional schedule may omit its trailing `m` and `e`, so four elements
  // pass and three do not; an entry needs all seven, because its optional `i` comes first.
  expect_text_errors<std::vector<Schedule>>({
      {R"([{"i":3,"t":256,"n":"x","v":0}])", "invalid value: integer `256`, expected u8"},
      {R"([{"i":3,"t":1,"n":"x","v":2147483648}])", "invalid value: integer `2147483648`, expected i32"},
      {R"([{"i":3,"t":1,"n":"x","v":1.5}])", "invalid type: floating point `1.5`, expected i32"},
      {R"([{"i":3,"t":1,"n":"x","v":0,"m":[256]}])", "invalid value: integer `256`, expected u8"},
      {R"([{"i":3,"t":1,"n":"x","v":0,"m":null}])", "invalid type: null, expected a sequence"},
      {R"([[3,1,"x"]])", "invalid length 3, expected struct Schedule with 6 elements"},
      {R"([{"i":3,"t":1,"n":null,"v":0}])", "invalid type: null, expected a string"},
      {R"([{"i":3,"t":1,"n":"x","v":0,"e":[[1,2,3,4,true,5]]}])",
       "invalid length 6, expected struct ScheduleEntry with 7 elements"},
      {R"([{"i":3,"t":1,"n":"x","v":0,"e":[{"m":1,"st":0,"et":1,"a":1,"t":1,"v":1}]}])",
       "invalid type: integer `1`, expected a boolean"},
      {R"([{"i":3,"t":1,"n":"x","v":0,"e":[{"m":-1,"st":0,"et":1,"a":true,"t":1,"v":1}]}])",
       "invalid value: integer `-1`, expected u8"},
  });
  // A lone object is not taken as a list of one.
  expect_text_errors<std::vector<Timezone>>({{R"({"i":1,"n":"UTC"})", "invalid type: map, expected a sequence"},
                                             {R"([{"i":-1,"n":"UTC"}])", "invalid value: integer `-1`, expected u32"}});
  expect_text_errors<std::vector<OperationMode>>({{R"([{"i":1}])", "missing field `n`"}});
}

TEST(HubScheduleRecords, ScheduleArgumentReadsByTheSameRules) {
  auto s =
      Schedule::from_value(parse(R"({"i":3,"t":1,"n":"L","v":20,"e":[{"m":1,"st":0,"et":60,"a":true,"t":1,"v":1}]})"));
  ASSERT_TRUE(s.ok()) << s.error();
  // The entry carried no `i`, which reads as nullopt rather than 0.
  EXPECT_EQ(s.value(), (Schedule{3, 1, "L", 20, {}, {{std::nullopt, 1, 0, 60, true, 1, 1}}}));
  // The written form decides the type: `1.0` is refused as a u8 although its value is whole.
  auto bad = Schedule::from_value(parse(R"({"i":3,"t":1,"n":"L","v":20,"m":[1.0]})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: floating point `1.0`, expected u8");
  expect_errors<Schedule>({{R"({"i":3,"t":1,"v":20})", "missing field `n`"}});
}

TEST(ScheduleEvaluation, TheFirstActiveModeAndTheFirstEntryHoldingTheTimeDecide) {
  // Modes 2 then 1 by precedence; mode 2 has two overlapping windows, mode 1 one.
  const Schedule s{1,
                   0,
                   "Heat",
                   18,
                   {2, 1},
                   {{1, 2, 3600, 7200, false, 1, 21},
                    {2, 2, 3600, 10800, false, 2, 16},
                    {3, 1, 0, 86400, false, 1, 19},
                    {4, 3, 0, 86400, false, 1, 99}}};
  std::map<std::uint8_t, std::uint8_t> states;
  // The lambda reads `states` by reference, so each case only has to replace the map. The `count`
  // check keeps a lookup from inserting an entry; an absent mode reads as 0, the same as inactive.
  const ModeState state = [&](std::uint8_t m) { return states.count(m) ? states[m] : std::uint8_t{0}; };
  struct Case {
    std::map<std::uint8_t, std::uint8_t> states;
    std::uint32_t t;
    ScheduleValue expected;
  };
  // Any nonzero state counts as active, as the 5 for mode 2 shows. At 7199 both windows of mode 2
  // hold the time and the earlier entry gives 21; at 7200 only 3600 to 10800 does, giving 16. At
  // 3599 the result is the schedule's own 18, not the 19 of mode 1's all-day window.
  const Case cases[] = {
      {{}, 5000, {18, 0, std::nullopt}},        // no mode active: the schedule's own value
      {{{3, 1}}, 5000, {18, 0, std::nullopt}},  // mode 3 is not one the schedule follows
      {{{1, 1}}, 5000, {19, 1, 1}},
      {{{1, 1}, {2, 5}}, 3599, {18, 0, 2}},  // mode 2 decides even where it has no window
      {{{1, 1}, {2, 5}}, 3600, {21, 1, 2}},  // the start is inside the window
      {{{1, 1}, {2, 5}}, 7199, {21, 1, 2}},
      {{{1, 1}, {2, 5}}, 7200, {16, 2, 2}},  // the end is not: the next entry holds it
      {{{1, 1}, {2, 5}}, 10800, {18, 0, 2}},
      {{{2, 0}, {1, 1}}, 86399, {19, 1, 1}},
      {{{1, 1}}, 86400, {18, 0, 1}},
  };
  for (const auto& c : cases) {
    states = c.states;
    EXPECT_EQ(evaluate(s, c.t, state), c.expected) << "T=" << c.t;
    // The mode reported alone must agree with the one in the evaluated value, including nullopt
    // when none is active.
    EXPECT_EQ(active_mode(s, state), c.expected.mode) << "T=" << c.t;
  }
  // The eight window bounds collapse to five sorted, distinct times; 3600, for instance, starts
  // two windows but appears once.
  EXPECT_EQ(change_times(s), (std::vector<std::uint32_t>{0, 3600, 7200, 10800, 86400}));
  EXPECT_EQ(change_times(Schedule{}), std::vector<std::uint32_t>{});
}

}  // namespace
