/*
 * Describes the event list command to the dispatcher as one row: its name, the coroutine that
 * answers it, and the source of each coroutine parameter, in parameter order.
 */
#include "desktop/events/commands.hpp"

#include "desktop/events/interface.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::events::commands {

std::vector<dispatch::Command> rows() {
  using dispatch::arg;
  using dispatch::service;
  using dispatch::task;
  using interface::EventsDictService;
  using session::Session;
  return {
      task("events_get_all", &interface::events_get_all, service<Session>("session"),
           service<EventsDictService>("service"), arg<std::string>("lang")),
  };
}

}  // namespace hlvn::events::commands
