/*
 * Builds the table of commands for operation modes and schedules. Each row ties a command name to
 * its function and lists where the parameters come from: the session, then the mode or schedule
 * service, then the arguments of the call.
 */
#include "desktop/logic_config/commands.hpp"

#include "desktop/logic_config/interface/mode.hpp"
#include "desktop/logic_config/interface/schedule.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic_config::commands {

// Both interface namespaces are opened, so functions and service types appear without a prefix; a
// name added to both would become ambiguous here.
std::vector<dispatch::Command> rows() {
  using namespace interface::mode;
  using namespace interface::schedule;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::task;
  using session::Session;
  // All rows use task. The mode and schedule ids are std::uint8_t, which limits them to 0 to 255.
  // Adding a schedule takes its type, name and value as separate arguments, whereas updating one
  // takes a whole Schedule under the single key "schedule".
  return {
      task("logic_config_get_modes", &logic_config_get_modes, service<Session>("session"),
           service<OperationModeService>("operationModeService")),
      task("logic_config_add_mode", &logic_config_add_mode, service<Session>("session"),
           service<OperationModeService>("operationModeService"), arg<std::string>("name")),
      task("logic_config_update_mode_name", &logic_config_update_mode_name, service<Session>("session"),
           service<OperationModeService>("operationModeService"), arg<std::uint8_t>("id"), arg<std::string>("name")),
      task("logic_config_delete_mode", &logic_config_delete_mode, service<Session>("session"),
           service<OperationModeService>("operationModeService"), arg<std::uint8_t>("id")),
      task("logic_config_get_schedules", &logic_config_get_schedules, service<Session>("session"),
           service<ScheduleService>("scheduleService")),
      task("logic_config_add_schedule", &logic_config_add_schedule, service<Session>("session"),
           service<ScheduleService>("scheduleService"), arg<std::uint8_t>("scheduleType"), arg<std::string>("name"),
           arg<std::int32_t>("value")),
      task("logic_config_update_schedule", &logic_config_update_schedule, service<Session>("session"),
           service<ScheduleService>("scheduleService"), arg<Schedule>("schedule")),
      task("logic_config_delete_schedule", &logic_config_delete_schedule, service<Session>("session"),
           service<ScheduleService>("scheduleService"), arg<std::uint8_t>("id")),
  };
}

}  // namespace hlvn::logic_config::commands
