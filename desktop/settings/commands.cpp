/*
 * Builds the table that ties command names to the functions that serve them. A row gives the name,
 * the function and one source per parameter: the shared Settings registered as "state", the
 * application handle, or a call argument read by its key. The functions come from the interface
 * namespace and work on Settings, so behaviour changes there and this table changes when a name or
 * a signature does.
 */
#include "desktop/settings/commands.hpp"

#include <string>

#include "desktop/settings/interface.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::settings::commands {

std::vector<dispatch::Command> rows() {
  using namespace interface;
  using dispatch::app;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::sync;
  // Sources match parameters by position: settings_import_storage(app_handle, state, data) is
  // listed as app, service, arg. The quoted names are what callers send, so renaming a command or
  // an argument key breaks them, while renaming a C++ function does not. is_prod needs no source
  // and answers true in each call.
  return {
      sync("is_prod", [] { return true; }),
      sync("settings_get_mode", &settings_get_mode, service<Settings>("state")),
      sync("settings_update_mode", &settings_update_mode, service<Settings>("state"), arg<Appearance>("mode")),
      sync("settings_get_logger_verbose", &settings_get_logger_verbose, service<Settings>("state")),
      sync("settings_update_logger_verbose", &settings_update_logger_verbose, service<Settings>("state"),
           arg<bool>("verbose")),
      sync("settings_get_hhubs", &settings_get_hhubs, service<Settings>("state")),
      sync("settings_update_hhub", &settings_update_hhub, service<Settings>("state"), arg<HubServerInfo>("hhub")),
      sync("settings_delete_hhub", &settings_delete_hhub, service<Settings>("state"), arg<HubServerInfo>("hhub")),
      sync("settings_get_lang", &settings_get_lang, service<Settings>("state")),
      sync("settings_update_lang", &settings_update_lang, service<Settings>("state"), arg<std::string>("lang")),
      sync("settings_get_blocks_dir", &settings_get_blocks_dir, service<Settings>("state")),
      sync("settings_update_blocks_dir", &settings_update_blocks_dir, service<Settings>("state"),
           arg<std::string>("dir")),
      sync("settings_get_font_size", &settings_get_font_size, service<Settings>("state")),
      sync("settings_update_font_size", &settings_update_font_size, service<Settings>("state"),
           arg<std::string>("size")),
      sync("settings_export_storage", &settings_export_storage, service<Settings>("state")),
      sync("settings_import_storage", &settings_import_storage, app("appHandle"), service<Settings>("state"),
           arg<std::string>("data")),
      sync("settings_clear_storage", &settings_clear_storage, app("appHandle"), service<Settings>("state")),
  };
}

}  // namespace hlvn::settings::commands
