#include "desktop/dispatch/commands.hpp"

#include "desktop/beditor/commands.hpp"
#include "desktop/events/commands.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/firmware/commands.hpp"
#include "desktop/firmware/interface.hpp"
#include "desktop/logic/block_events_emitter.hpp"
#include "desktop/logic/commands.hpp"
#include "desktop/logic_config/commands.hpp"
#include "desktop/mdns/commands.hpp"
#include "desktop/mdns/events_emitter.hpp"
#include "desktop/modules/commands.hpp"
#include "desktop/modules/service.hpp"
#include "desktop/settings/commands.hpp"
#include "desktop/users/commands.hpp"

namespace hlvn::dispatch::commands {

std::vector<Command> table() {
  std::vector<Command> out;
  for (auto rows : {
           &settings::commands::rows,      // application and settings
           &modules::commands::rows,       // hub connection
           &mdns::commands::rows,          // discovery
           &beditor::commands::rows,       // block authoring
           &logic::commands::rows,         // logic editing
           &logic_config::commands::rows,  // operation modes and schedules
           &users::commands::rows,         // users and access on the hub
           &firmware::commands::rows,      // firmware catalogue and update
           &events::commands::rows,        // hub events as incidents
       }) {
    auto area = rows();
    out.insert(out.end(), std::make_move_iterator(area.begin()), std::make_move_iterator(area.end()));
  }
  return out;
}

std::vector<Event> events() {
  return {
      mdns::events_emitter::kEvent,                 // a hub found by discovery
      modules::service::kDeviceEvent,               // a module changed
      modules::service::kDisconnectedEvent,         // the live connection ended
      events::descriptor::kIncidentEvent,           // a hub event in words
      firmware::interface::kProgressEvent,          // a step of a firmware update
      logic::block_events_emitter::kStateEvent,     // a channel value a block run set
      logic::block_events_emitter::kRegisterEvent,  // a register value a block run wrote
  };
}

}  // namespace hlvn::dispatch::commands
