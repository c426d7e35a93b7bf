#pragma once
// The cloud relay's two addresses, both on the installation's relay host (a host name, which may
// carry a port): the hub's REST API through the relay and its live messages.
//
//   auto relay = Relay::for_host(installation.relay_host);
//   session.set_url(relay.api_url);   // "https://relay.halvane.invalid"

#include <string>
#include <string_view>

namespace commons::cloud {

struct Relay {
  std::string api_url;  // "https://<host>"
  std::string ws_url;   // "wss://<host>/v1/ws"

  static Relay for_host(std::string_view host);
};

}  // namespace commons::cloud
