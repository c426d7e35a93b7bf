#pragma once
// The hub connection commands (sign-in, cloud connect, reconnect, disconnect) and the queries of
// what the session is connected to.

#include <string>

#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::modules::interface {

inline constexpr std::string_view kNotConnected = "not connected to HHUB";

// The hub's reply to POST "v1/auth" (sign-in). Every member is required; `token_type` is read
// and not used. The tokens never show in a diagnostic text.
struct Resp {
  std::string token_type;
  std::string refresh_token;
  std::string access_token;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<Resp>);

// "<hub name> (<host>)": the hub's label when the module repository knows one, else its id; the host of
// the session's REST base URL as a URL writes it (an IPv6 address between brackets).
commons::Result<std::string> current_connection_info(const session::Session& session);
// The connected hub: address and alias empty, the session's user (empty when none) and hub id.
commons::Result<settings::HubServerInfo> current_hhub_id(const session::Session& session);

}  // namespace hlvn::modules::interface
