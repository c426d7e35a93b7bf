/*
 * Lists `get_servers` as a synchronous command that takes the `MdnsRepository` service as its
 * argument.
 */
#include "desktop/mdns/commands.hpp"

#include "desktop/mdns/mdns.hpp"

namespace hlvn::mdns::commands {

std::vector<dispatch::Command> rows() {
  return {
      dispatch::sync("get_servers", &get_servers, dispatch::service<MdnsRepository>("repo")),
  };
}

}  // namespace hlvn::mdns::commands
