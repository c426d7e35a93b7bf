#include "desktop/modules/commands.hpp"

#include "commons/logic/service/state.hpp"
#include "desktop/modules/interface.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::modules::commands {

std::vector<dispatch::Command> rows() {
  using commons::cloud::Relay;
  using dispatch::app;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::sync;
  using dispatch::task;
  using interface::EventsDictService;
  using interface::HubLists;
  using interface::LogicBlockStateService;
  using session::Session;
  using settings::HubServerInfo;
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
  };
}

}  // namespace hlvn::modules::commands
