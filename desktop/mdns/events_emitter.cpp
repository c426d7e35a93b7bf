/*
 * Converts a device to JSON and emits it under the name held in `kEvent`.
 */
#include "desktop/mdns/events_emitter.hpp"

namespace hlvn::mdns::events_emitter {

void emit_discovered(app_handle::AppHandle& app, const model::MdnsDevice& device) {
  app.emit(std::string(kEvent.name), commons::json::to_json(device));
}

}  // namespace hlvn::mdns::events_emitter
