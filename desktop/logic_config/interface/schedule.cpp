/*
 * Runs the schedule commands as coroutines, each of which reads the session's token data and, if
 * there is any, hands it with the hub address and HTTP client to the schedule service. The
 * service's result is returned as it comes, value or error. Nothing is kept between calls, and the
 * referenced session and service must stay alive until the awaited call has finished.
 */
#include "desktop/logic_config/interface/schedule.hpp"

#include "commons/logger/log.hpp"

namespace hlvn::logic_config::interface::schedule {

namespace log = commons::logger;
using commons::err;

namespace {
constexpr std::string_view kTarget = "hlvn::logic_config::interface::schedule";
}  // namespace

Async<std::vector<Schedule>> logic_config_get_schedules(const session::Session& session, ScheduleService& service) {
  log::debug(kTarget, "logic_config:get_schedules");
  auto token = session.require_token_data();
  // Leaving here keeps the service untouched, so without token data neither its cache nor the hub
  // is consulted.
  if (!token) co_return err(std::move(token).error());
  co_return co_await service.get_schedules(session.get_url(), std::move(token).value(), session.http_client());
}

Async<void> logic_config_add_schedule(const session::Session& session, ScheduleService& service,
                                      std::uint8_t schedule_type, std::string name, std::int32_t value) {
  log::debug(kTarget, "logic_config:add_schedule");
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // Type and value are passed on without a range check here; the parameter types alone limit the
  // type to 0 to 255 and the value to 32 signed bits.
  co_return co_await service.add_schedule(session.get_url(), std::move(token).value(), session.http_client(),
                                          schedule_type, std::move(name), value);
}

Async<void> logic_config_update_schedule(const session::Session& session, ScheduleService& service, Schedule schedule) {
  // Reads the id before the whole schedule is moved into the service call below.
  log::debug(kTarget, "logic_config:update_schedule - id: {}", schedule.i);
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  co_return co_await service.update_schedule(session.get_url(), std::move(token).value(), session.http_client(),
                                             std::move(schedule));
}

Async<void> logic_config_delete_schedule(const session::Session& session, ScheduleService& service, std::uint8_t id) {
  log::debug(kTarget, "logic_config:delete_schedule - id: {}", id);
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The id is a plain copy, while the token data is moved and is spent after this call.
  co_return co_await service.delete_schedule(session.get_url(), std::move(token).value(), session.http_client(), id);
}

}  // namespace hlvn::logic_config::interface::schedule
