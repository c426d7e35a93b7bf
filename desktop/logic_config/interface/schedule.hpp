#pragma once
// The schedule commands: thin task bodies over the schedule service with the session's hub
// address, token data and client. Each logs its entry at debug level first, then fails with
// Other "session not initialized" when the session holds no token data; the service's error is
// the command error.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/logic_config/schedules_service.hpp"
#include "commons/result.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic_config::interface::schedule {

using commons::hhub::problem::Error;
using commons::logic_config::schedules::Schedule;
using commons::logic_config::schedules::ScheduleService;
template <class T>
using Async = boost::asio::awaitable<commons::Result<T, Error>>;

// The schedules as a JSON array of {"i","t","n","v","m","e"}: the cached list, else the hub's.
Async<std::vector<Schedule>> logic_config_get_schedules(const session::Session& session, ScheduleService& service);
// Result null (also below). The hub gives the new schedule its id.
Async<void> logic_config_add_schedule(const session::Session& session, ScheduleService& service,
                                      std::uint8_t schedule_type, std::string name, std::int32_t value);
Async<void> logic_config_update_schedule(const session::Session& session, ScheduleService& service, Schedule schedule);
Async<void> logic_config_delete_schedule(const session::Session& session, ScheduleService& service, std::uint8_t id);

}  // namespace hlvn::logic_config::interface::schedule
