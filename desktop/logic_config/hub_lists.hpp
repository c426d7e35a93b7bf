#pragma once
// The schedule, operation-mode and time-zone caches as the connect routine's cached lists: filled
// in this order after every connection (a list cached for this hub is kept), dropped when another
// hub connects and on disconnect, which also stops a fetch in flight from storing its list.
//
//   HubLists lists(hub_lists(schedules, modes, timezones));

#include <memory>
#include <vector>

#include "commons/logic_config/modes_service.hpp"
#include "commons/logic_config/schedules_service.hpp"
#include "commons/modules/timezones_service.hpp"
#include "desktop/modules/interface.hpp"

namespace hlvn::logic_config::hub_lists {

std::vector<std::shared_ptr<modules::interface::HubList>> hub_lists(
    std::shared_ptr<commons::logic_config::schedules::ScheduleService> schedules,
    std::shared_ptr<commons::logic_config::modes::OperationModeService> modes,
    std::shared_ptr<commons::modules::timezones::TimezoneService> timezones);

}  // namespace hlvn::logic_config::hub_lists
