#include "desktop/dispatch/commands.hpp"

#include <string>

#include "desktop/mdns/mdns.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/interface.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::dispatch::commands {

namespace {

using session::Session;
using settings::Appearance;
using settings::HubServerInfo;
using settings::Settings;
namespace st = settings::interface;

// The store was replaced or cleared and the application restarts: the call is not answered.
template <class... A>
auto restarting(commons::Status (*body)(A...)) {
  return [body](A... a) -> Result<NoAnswer> {
    auto status = body(a...);
    if (!status) return commons::err(std::move(status).error());
    return NoAnswer{};
  };
}

}  // namespace

std::vector<Command> table() {
  return {
      // Application and settings.
      sync("is_prod", [] { return true; }),
      sync("settings_get_mode", &st::settings_get_mode, service<Settings>("state")),
      sync("settings_update_mode", &st::settings_update_mode, service<Settings>("state"), arg<Appearance>("mode")),
      sync("settings_get_logger_verbose", &st::settings_get_logger_verbose, service<Settings>("state")),
      sync("settings_update_logger_verbose", &st::settings_update_logger_verbose, service<Settings>("state"),
           arg<bool>("verbose")),
      sync("settings_get_data_dir", &st::settings_get_data_dir, service<Session>("state")),
      sync("settings_get_hhubs", &st::settings_get_hhubs, service<Settings>("state")),
      sync("settings_update_hhub", &st::settings_update_hhub, service<Settings>("state"),
           arg<HubServerInfo>("hhub")),
      sync("settings_delete_hhub", &st::settings_delete_hhub, service<Settings>("state"),
           arg<HubServerInfo>("hhub")),
      sync("settings_get_lang", &st::settings_get_lang, service<Settings>("state")),
      sync("settings_update_lang", &st::settings_update_lang, service<Settings>("state"), arg<std::string>("lang")),
      sync("settings_get_blocks_dir", &st::settings_get_blocks_dir, service<Settings>("state")),
      sync("settings_update_blocks_dir", &st::settings_update_blocks_dir, service<Settings>("state"),
           arg<std::string>("dir")),
      sync("settings_get_font_size", &st::settings_get_font_size, service<Settings>("state")),
      sync("settings_update_font_size", &st::settings_update_font_size, service<Settings>("state"),
           arg<std::string>("size")),
      sync("settings_export_storage", &st::settings_export_storage, service<Settings>("state")),
      sync("settings_import_storage", restarting(&st::settings_import_storage), app("appHandle"),
           service<Settings>("state"), arg<std::string>("data")),
      sync("settings_clear_storage", restarting(&st::settings_clear_storage), app("appHandle"),
           service<Settings>("state")),

      // Hub connection and discovery.
      sync("current_connection_info", &modules::interface::current_connection_info, service<Session>("session")),
      sync("current_hhub_id", &modules::interface::current_hhub_id, service<Session>("session")),
      sync("get_servers", &mdns::get_servers, service<mdns::MdnsRepository>("repo")),
  };
}

}  // namespace hlvn::dispatch::commands
