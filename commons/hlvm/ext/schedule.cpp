// schedule::get_entry_type, schedule::get_entry_value, schedule::get_operation_mode and
// schedule::get_next_activation_ts: what the hub's cached schedules give now, on the desktop's
// local wall clock, and when that can next change.

#include <algorithm>
#include <string>

#include "commons/hlvm/ext.hpp"
#include "commons/logger/log.hpp"

namespace commons::hlvm::ext::schedule {

namespace {

// Answers four script queries about one schedule, each with a single integer. All of them pass
// through call, which checks the result slot, fetches the schedule with find_schedule_entry and
// only then runs the query's own lambda. The lambdas take the time from clock_of and the mode
// flags from mode_state, both of which read the same ScheduleContext behind usr. Nothing here
// changes a schedule or a mode.
constexpr std::string_view kExtTarget = "commons::hlvm::ext";
constexpr std::string_view kTarget = "commons::hlvm::ext::schedule";

using halang::core::status::kOk;
using logic_config::schedules::Schedule;

// The schedule the call's one argument names (its low eight bits), or the refusal's status.
Result<Schedule, Status> find_schedule_entry(std::uint8_t argc, halang::core::Value* args, void* usr,
                                             std::string_view name) {
  auto refused = [&](std::string_view what) {
    return Result<Schedule, Status>(err(refuse(kExtTarget, std::string(name) + std::string(what))));
  };
  if (argc < 1 || args == nullptr) return refused(": one argument required");
  const auto* context = static_cast<const ScheduleContext*>(usr);
  // The later helpers clock_of and mode_state dereference usr without a test of their own and rely
  // on this one having passed.
  if (context == nullptr || context->schedules == nullptr) return refused(": usr argument is required");
  auto n = halang::value::arg(argc, args, 0).as_number();
  if (!n) return refused(": incorrect argument type");
  if (!n->is_int()) return refused(": schedule id must be an integer");
  // Id 261 selects schedule 5, as only the low byte is kept.
  const auto id = static_cast<std::uint8_t>(n->i);
  auto schedule = context->schedules->get_schedule(id);
  // An unknown id is logged as a warning and gives kBadArgument directly, without going through
  // refuse.
  if (!schedule) {
    logger::warn(kExtTarget, "{}: schedule not found for id {}", name, id);
    return err(halang::core::status::kBadArgument);
  }
  logger::debug(kExtTarget, "{}: schedule found for id {}", name, id);
  return std::move(*schedule);
}

// Requires a non-null usr. A context without a clock falls back to the system clock.
const clock::Clock& clock_of(void* usr) {
  const auto* context = static_cast<const ScheduleContext*>(usr);
  return context->clock != nullptr ? *context->clock : *clock::system();
}

// The returned function keeps a copy of the modes pointer, so it must not outlive that object.
// Without modes every mode reads as 0, that is, inactive.
logic_config::schedules::ModeState mode_state(void* usr) {
  const auto* modes = static_cast<const ScheduleContext*>(usr)->modes;
  return [modes](std::uint8_t mode) -> std::uint8_t { return modes != nullptr && modes->get_mode_state(mode) ? 1 : 0; };
}

// The call sequence the four share: the entry line, the result slot, the schedule, the answer.
template <class Answer>
Status call(std::string_view target, std::string_view name, std::uint8_t argc, halang::core::Value* args,
            halang::core::Value* ret, void* usr, Answer&& answer) {
  return guarded(target, name, [&]() -> Status {
    logger::info(target, "{} called", name);
    if (ret == nullptr) return refuse(target, std::string(name) + ": ret_val argument is required");
    auto schedule = find_schedule_entry(argc, args, usr, name);
    if (!schedule) return schedule.error();
    // The answer is computed only once ret and the schedule are known to be there, so a refused
    // call leaves ret untouched.
    halang::value::ValueRef(ret).set_number(halang::value::Number::Int(answer(schedule.value())));
    return kOk;
  });
}

}  // namespace

// Works in local wall seconds and converts to an instant only at the end. With change times 28800
// and 64800, a call at 10:00 (36000) targets today's 64800, and one at 20:00 (72000) finds none
// left and targets tomorrow's 28800. A schedule without change times gives the next midnight.
std::int64_t next_activation(const Schedule& schedule, std::int64_t now) {
  const clock::LocalTime wall = clock::to_local(now);
  const std::int64_t midnight = wall.midnight();
  std::int64_t target = midnight + 86400;
  const auto boundaries = logic_config::schedules::change_times(schedule);
  if (!boundaries.empty()) {
    // The search needs the change times in ascending order. It takes the first one strictly later
    // than now, so a call at exactly 28800 moves on to the next and doesn't return the present
    // moment.
    auto later = std::upper_bound(boundaries.begin(), boundaries.end(), wall.time_of_day());
    target = later != boundaries.end() ? midnight + *later : midnight + 86400 + boundaries.front();
  }
  // A wall time that happens twice counts from its first occurrence still to come.
  const clock::LocalInstants at = clock::from_local(target);
  // If the target wall time falls on instants 1000 and 4600, a call at 500 gives 1000 and a call
  // at 2000 gives 4600.
  return at.first > now ? at.first : at.last;
}

Status schedule_get_entry_type(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                               void* usr) noexcept {
  return call(kExtTarget, "schedule_get_entry_type", argc, args, ret, usr, [&](const Schedule& s) -> std::int64_t {
    // The clock is read anew in each call, so a type and a value fetched one after the other may
    // lie on different sides of a change time.
    return logic_config::schedules::evaluate(s, clock::to_local(clock_of(usr).unix_now()).time_of_day(),
                                             mode_state(usr))
        .type;
  });
}

Status schedule_get_entry_value(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                void* usr) noexcept {
  return call(kExtTarget, "schedule_get_entry_value", argc, args, ret, usr, [&](const Schedule& s) -> std::int64_t {
    return logic_config::schedules::evaluate(s, clock::to_local(clock_of(usr).unix_now()).time_of_day(),
                                             mode_state(usr))
        .value;
  });
}

Status schedule_get_operation_mode(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                   void* usr) noexcept {
  return call(kTarget, "schedule_get_operation_mode", argc, args, ret, usr, [&](const Schedule& s) -> std::int64_t {
    // When no mode is active the script gets 0, not an error.
    return logic_config::schedules::active_mode(s, mode_state(usr)).value_or(0);
  });
}

Status schedule_get_next_activation_ts(std::uint8_t argc, halang::core::Value* args, halang::core::Value* ret,
                                       void* usr) noexcept {
  return call(kTarget, "schedule_get_next_activation_ts", argc, args, ret, usr,
              [&](const Schedule& s) -> std::int64_t { return next_activation(s, clock_of(usr).unix_now()); });
}

}  // namespace commons::hlvm::ext::schedule
