/*
 * Puts the host, port included, unchanged into an https and a wss address.
 */
#include "commons/cloud/relay.hpp"

#include <fmt/format.h>

namespace commons::cloud {

Relay Relay::for_host(std::string_view host) {
  return Relay{fmt::format("https://{}", host), fmt::format("wss://{}/v1/ws", host)};
}

}  // namespace commons::cloud
