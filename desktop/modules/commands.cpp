#include "desktop/modules/commands.hpp"

#include "desktop/modules/interface.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::modules::commands {

std::vector<dispatch::Command> rows() {
  using dispatch::service;
  using dispatch::sync;
  using session::Session;
  return {
      sync("current_connection_info", &interface::current_connection_info, service<Session>("session")),
      sync("current_hhub_id", &interface::current_hhub_id, service<Session>("session")),
  };
}

}  // namespace hlvn::modules::commands
