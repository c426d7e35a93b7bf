/*
 * Lists the commands of the modules area for the dispatcher. Each row ties a command name to the
 * function that carries it out and to a description of where each of that function's parameters
 * comes from: an argument sent by the caller, a shared service, or the app itself. Most functions
 * come from the interface namespace; the two definition lookups come from descriptors and need no
 * service, as they answer from a fixed table. The code here only builds the list and calls none of
 * the functions.
 */
#include "desktop/modules/commands.hpp"

#include "commons/logic/service/state.hpp"
#include "desktop/modules/descriptors.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/modules/interface/hub.hpp"
#include "desktop/modules/interface/queries.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::modules::commands {

// Builds a new vector on every call. The using declarations keep the rows short; the service types
// come from several namespaces, and a given service type goes with the same key string in every
// row, such as Session with "session", so a new row should reuse that pair.
std::vector<dispatch::Command> rows() {
  using commons::cloud::Relay;
  using dispatch::app;
  using dispatch::arg;
  using dispatch::integer_text;
  using dispatch::module_type;
  using dispatch::service;
  using dispatch::sync;
  using dispatch::task;
  using dispatch::value_format;
  using interface::EventsDictService;
  using interface::HubLists;
  using interface::LogicBlockStateService;
  using interface::TimezoneService;
  using session::Session;
  using settings::HubServerInfo;
  // The descriptions after the function follow its parameter order, which differs between rows:
  // hhub_signin takes the session after its four arguments, modules_write_register before them.
  // For example, modules_register_definition(kind, index) is described by module_type("kind") and
  // then a 64-bit "index". Changing a function's parameters means changing its row too. The quoted
  // names are what callers use, so renaming a C++ parameter does not require touching them, while
  // renaming a string here changes the command's interface.
  return {
      task("hhub_signin", &interface::hhub_signin, arg<std::string>("host"), arg<std::uint16_t>("port"),
           arg<std::string>("username"), arg<std::string>("password"), service<Session>("session"),
           service<EventsDictService>("eventsDict"), service<LogicBlockStateService>("logicBlockStateService"),
           service<HubLists>("hubLists"), app("app")),
      task("hhub_cloud_connect", &interface::hhub_cloud_connect, arg<std::optional<HubServerInfo>>("hhub"),
           arg<std::optional<std::string>>("token"), service<Session>("session"),
           service<EventsDictService>("eventsDict"), service<LogicBlockStateService>("logicBlockStateService"),
           service<HubLists>("hubLists"), service<Relay>("relay"), app("app")),
      task("hhub_connect", &interface::hhub_connect, arg<HubServerInfo>("hhub"), service<Session>("session"),
           service<EventsDictService>("eventsDict"), service<LogicBlockStateService>("logicBlockStateService"),
           service<HubLists>("hubLists"), app("app")),
      task("hhub_reconnect", &interface::hhub_reconnect, service<Session>("session"),
           service<EventsDictService>("eventsDict"), service<LogicBlockStateService>("logicBlockStateService"),
           service<HubLists>("hubLists"), app("app")),
      sync("hhub_disconnect", &interface::hhub_disconnect, service<Session>("session"), service<HubLists>("hubLists")),
      sync("current_connection_info", &interface::current_connection_info, service<Session>("session")),
      sync("current_hhub_id", &interface::current_hhub_id, service<Session>("session")),
      sync("modules_find_all", &interface::modules_find_all),
      sync("modules_find", &interface::modules_find, arg<std::string>("id")),
      sync("modules_find_by", &interface::modules_find_by, module_type("nodeType")),
      sync("modules_get_types", &interface::modules_get_types),
      sync("modules_get_registers", &interface::modules_get_registers, module_type("module")),
      sync("modules_definition", &descriptors::modules_definition, module_type("kind")),
      sync("modules_register_definition", &descriptors::modules_register_definition, module_type("kind"),
           arg<std::int64_t>("index")),
      task("modules_get_timezones", &interface::modules_get_timezones, service<Session>("session"),
           service<TimezoneService>("timezoneService")),
      task("modules_get_cloud_telemetry", &interface::modules_get_cloud_telemetry, service<Session>("session")),
      task("modules_reboot", &interface::modules_reboot, service<Session>("session"), arg<std::string>("module")),
      task("modules_locate", &interface::modules_locate, service<Session>("session"), arg<std::string>("id")),
      task("modules_update_label", &interface::modules_update_label, service<Session>("session"),
           arg<std::string>("id"), arg<std::string>("label")),
      task("modules_update_register_name", &interface::modules_update_register_name, service<Session>("session"),
           arg<std::string>("id"), arg<std::uint32_t>("registerIndex"), arg<std::string>("name")),
      task("modules_write_register", &interface::modules_write_register, service<Session>("session"),
           arg<std::string>("module"), arg<std::uint8_t>("register"), integer_text("value")),
      task("modules_write_config", &interface::modules_write_config, service<Session>("session"),
           arg<std::string>("module"), value_format("format"), arg<std::uint8_t>("key"),
           arg<std::optional<std::string>>("value")),
  };
}

}  // namespace hlvn::modules::commands
