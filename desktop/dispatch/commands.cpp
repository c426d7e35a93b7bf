#include "desktop/dispatch/commands.hpp"

#include <string>

#include "commons/logic/service/state.hpp"
#include "desktop/beditor/interface.hpp"
#include "desktop/logic/interface/state.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/interface.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::dispatch::commands {

namespace {

using beditor::interface::BlocksEditor;
using commons::descriptors::block::LogicBlockDescriptor;
using EditorCommand = commons::logic::editor::Command;
using commons::logic::service::state::LogicBlockStateService;
using session::Session;
using settings::Appearance;
using settings::HubServerInfo;
using settings::Settings;
namespace st = settings::interface;
namespace be = beditor::interface;
namespace ls = logic::interface::state;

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

      // Block authoring and logic editing.
      sync("compile_code", &be::compile_code, arg<std::string>("code")),
      sync("check_block_descriptor", &be::check_block_descriptor, arg<LogicBlockDescriptor>("descriptor")),
      sync(
          "save_block",
          [](const Settings& state, BlocksEditor& editor, std::string& provider, std::uint32_t version,
             LogicBlockDescriptor& descriptor, std::string& code) {
            return be::save_block(state, editor.descriptors, std::move(provider), version, std::move(descriptor),
                                  std::move(code));
          },
          service<Settings>("state"), service<BlocksEditor>("blocksEditor"), arg<std::string>("provider"),
          arg<std::uint32_t>("version"), arg<LogicBlockDescriptor>("descriptor"), arg<std::string>("code")),
      sync("logic_list_block_descriptors", &ls::logic_list_block_descriptors,
           service<LogicBlockStateService>("service")),
      sync(
          "logic_get_rooms",
          [](const Session& session, LogicBlockStateService& service) { return ls::logic_get_rooms(service, session); },
          service<Session>("session"), service<LogicBlockStateService>("service")),
      sync("logic_get_linked_blocks", &ls::logic_get_linked_blocks, service<LogicBlockStateService>("service")),
      sync(
          "logic_execute_command",
          [](const Session& session, LogicBlockStateService& service, EditorCommand& command) {
            return ls::logic_execute_command(service, session, std::move(command));
          },
          service<Session>("session"), service<LogicBlockStateService>("service"), arg<EditorCommand>("command")),
      sync(
          "logic_undo_command",
          [](const Session& session, LogicBlockStateService& service) { return ls::logic_undo_command(service, session); },
          service<Session>("session"), service<LogicBlockStateService>("service")),
      sync(
          "logic_clear_configuration",
          [](const Session& session, LogicBlockStateService& service) {
            return ls::logic_clear_configuration(service, session);
          },
          service<Session>("session"), service<LogicBlockStateService>("service")),
  };
}

}  // namespace hlvn::dispatch::commands
