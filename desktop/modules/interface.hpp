#pragma once
// Commands of the hub connection that need only the session: what it is connected to.

#include <string>

#include "commons/result.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::modules::interface {

inline constexpr std::string_view kNotConnected = "not connected to HHUB";

// "<hub name> (<host>)": the hub's label when the module list knows one, else its id; the host of
// the session's REST base URL as a URL writes it (an IPv6 address between brackets).
commons::Result<std::string> current_connection_info(const session::Session& session);
// The connected hub: address and alias empty, the session's user (empty when none) and hub id.
commons::Result<settings::HubServerInfo> current_hhub_id(const session::Session& session);

}  // namespace hlvn::modules::interface
