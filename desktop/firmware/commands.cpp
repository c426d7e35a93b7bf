/*
 * Describes the four firmware commands to the dispatcher, each row naming its handler and the
 * source of every handler parameter, in parameter order. The two handlers that return at once are
 * sync rows; the two that wait for the network are coroutines and need task rows. A changed
 * handler signature has to be followed here.
 */
#include "desktop/firmware/commands.hpp"

#include "desktop/firmware/interface.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::firmware::commands {

std::vector<dispatch::Command> rows() {
  using dispatch::app;
  using dispatch::arg;
  using dispatch::service;
  using dispatch::sync;
  using dispatch::task;
  using interface::FirmwareGroup;
  using interface::FirmwareRepository;
  using interface::FirmwareServer;
  using session::Session;
  return {
      sync("get_firmware_list", &interface::get_firmware_list, service<FirmwareRepository>("repo")),
      sync("get_update_action", &interface::get_update_action, arg<std::uint64_t>("current"),
           arg<std::uint64_t>("update")),
      task("refresh_firmware", &interface::refresh_firmware, service<FirmwareRepository>("repo"),
           service<FirmwareServer>("firmwareServer"), arg<FirmwareGroup>("group")),
      task("update_firmware", &interface::update_firmware, service<Session>("session"),
           service<FirmwareServer>("firmwareServer"), arg<std::string>("filename"), arg<FirmwareGroup>("group"),
           app("app")),
  };
}

}  // namespace hlvn::firmware::commands
