#pragma once
// The hub's schedules: daily time plans that give a value for every second of the day, depending
// on which operation mode is active. Read from the list reply of GET "v1/schedules" and from the
// "schedule" command argument; written as the body of PATCH "v1/schedules" and to the interface.
//
//   json::from_text<std::vector<Schedule>>(body);   Schedule::from_value(args["schedule"]);
//   json::to_json(schedule);
//   evaluate(schedule, seconds_after_midnight, mode_state);
//
// The service that holds them is in commons/logic_config/schedules_service.hpp.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/result.hpp"

namespace commons::logic_config::schedules {

struct ScheduleEntry {
  std::optional<std::uint32_t> i;  // none until the hub has stored the entry
  std::uint8_t m = 0;              // the operation mode during which the entry applies
  std::uint32_t st = 0;            // window start, seconds after local midnight, included
  std::uint32_t et = 0;            // window end, excluded
  bool a = false;                  // activation required; carried, not evaluated
  std::uint32_t t = 0;             // entry type
  std::int32_t v = 0;              // value

  friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

struct Schedule {
  std::uint8_t i = 0;
  std::uint8_t t = 0;  // 0 climate, 1 on/off
  std::string n;
  std::int32_t v = 0;           // the value where no entry applies
  std::vector<std::uint8_t> m;  // operation modes followed, in order of precedence
  std::vector<ScheduleEntry> e;

  // The "schedule" argument of a command: same rules as over text, errors without position.
  static Result<Schedule> from_value(const json::Value& v);

  friend bool operator==(const Schedule&, const Schedule&) = default;
};

// The state of an operation mode by its number: 0 when it has none; anything else is active.
using ModeState = std::function<std::uint8_t(std::uint8_t)>;

// What a schedule gives at one time of day.
struct ScheduleValue {
  std::int32_t value = 0;
  std::uint32_t type = 0;            // the entry's `t`; 0 where the schedule's own value applies
  std::optional<std::uint8_t> mode;  // the active mode that decided, none when no mode is active
  friend bool operator==(const ScheduleValue&, const ScheduleValue&) = default;
};

// The first mode of `m` whose state is not 0.
std::optional<std::uint8_t> active_mode(const Schedule& s, const ModeState& state);

// The value at `time_of_day` (seconds after local midnight): the first active mode of `m`
// decides; the first entry of that mode whose window holds the time (st <= T < et) gives value
// and type; otherwise the schedule's `v` with type 0.
ScheduleValue evaluate(const Schedule& s, std::uint32_t time_of_day, const ModeState& state);

// The times of day at which the value can change: `st` and `et` of every entry, ascending,
// without repeats.
std::vector<std::uint32_t> change_times(const Schedule& s);

const json::RecordDesc& json_record(json::Tag<ScheduleEntry>);
const json::RecordDesc& json_record(json::Tag<Schedule>);

// The schedule service as block scripts see it.
class ScheduleLookup {
 public:
  virtual ~ScheduleLookup() = default;
  // A copy of the cached schedule; none when the list was not fetched or holds no such id.
  virtual std::optional<Schedule> get_schedule(std::uint8_t schedule_id) const = 0;
};

}  // namespace commons::logic_config::schedules
