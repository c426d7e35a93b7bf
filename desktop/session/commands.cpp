#include "desktop/session/commands.hpp"

#include "desktop/session/session.hpp"
#include "desktop/settings/interface.hpp"

namespace hlvn::session::commands {

// The settings command that reads the session: its body is the settings area's, over the
// session's data directory.
std::vector<dispatch::Command> rows() {
  using dispatch::service;
  using dispatch::sync;
  return {
      sync("settings_get_data_dir", &settings::interface::settings_get_data_dir, service<Session>("state")),
  };
}

}  // namespace hlvn::session::commands
