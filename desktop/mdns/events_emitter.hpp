#pragma once
// The event "mdns": one newly discovered hub, its JSON form as the payload.

#include "desktop/app_handle.hpp"
#include "desktop/dispatch/event.hpp"
#include "desktop/mdns/model.hpp"

namespace hlvn::mdns::events_emitter {

inline constexpr dispatch::Event kEvent = dispatch::event<model::MdnsDevice>("mdns");

// Posts the event to the window; never waits for it.
void emit_discovered(app_handle::AppHandle& app, const model::MdnsDevice& device);

}  // namespace hlvn::mdns::events_emitter
