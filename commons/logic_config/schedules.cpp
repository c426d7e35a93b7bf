/*
 * Works out what a schedule gives at a time of day and describes its JSON form. Evaluation first
 * picks the deciding mode through the caller's state function, then searches the entries for that
 * mode only. Nothing is stored between calls, so the result depends on the arguments and on what
 * the state function answers.
 */
#include "commons/logic_config/schedules.hpp"

#include <algorithm>

namespace commons::logic_config::schedules {

Result<Schedule> Schedule::from_value(const json::Value& v) { return json::from_value<Schedule>(v); }

std::optional<std::uint8_t> active_mode(const Schedule& s, const ModeState& state) {
  for (const std::uint8_t mode : s.m) {
    if (state(mode) != 0) return mode;
  }
  return std::nullopt;
}

ScheduleValue evaluate(const Schedule& s, std::uint32_t time_of_day, const ModeState& state) {
  ScheduleValue out{s.v, 0, active_mode(s, state)};
  // With no active mode the entries are not searched, and the schedule's own value stands with
  // type 0.
  if (!out.mode) return out;
  for (const ScheduleEntry& e : s.e) {
    // With windows 0 to 3600 and 3600 to 7200, the time 3600 belongs to the second. If no window
    // fits, `out.mode` still names the active mode beside the default value.
    if (e.m == *out.mode && e.st <= time_of_day && time_of_day < e.et) {
      out.value = e.v;
      out.type = e.t;
      break;
    }
  }
  return out;
}

std::vector<std::uint32_t> change_times(const Schedule& s) {
  std::vector<std::uint32_t> times;
  times.reserve(s.e.size() * 2);
  for (const ScheduleEntry& e : s.e) {
    times.push_back(e.st);
    times.push_back(e.et);
  }
  // `std::unique` drops only adjacent repeats, so the sort must come first: 0, 3600, 3600, 7200
  // becomes 0, 3600, 7200.
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

const json::RecordDesc& json_record(json::Tag<ScheduleEntry>) {
  using R = ScheduleEntry;
  static const json::RecordDesc d = json::record<R>("ScheduleEntry")
                                        .field("i", &R::i)
                                        .field("m", &R::m)
                                        .field("st", &R::st)
                                        .field("et", &R::et)
                                        .field("a", &R::a)
                                        .field("t", &R::t)
                                        .field("v", &R::v);
  return d;
}

const json::RecordDesc& json_record(json::Tag<Schedule>) {
  using R = Schedule;
  static const json::RecordDesc d = json::record<R>("Schedule")
                                        .field("i", &R::i)
                                        .field("t", &R::t)
                                        .field("n", &R::n)
                                        .field("v", &R::v)
                                        .field("m", &R::m, json::Default)
                                        .field("e", &R::e, json::Default);
  return d;
}

}  // namespace commons::logic_config::schedules
