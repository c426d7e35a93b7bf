#pragma once
// The module commands that ask the hub: write a register or a configuration entry, rename a
// module or one of its registers, reboot a module, make it signal its place, and read the hub's
// connection telemetry and its time zones. Each needs the session's token data (else Other
// "session not initialized", nothing sent); a hub refusal is the hub's problem record. A label or
// register name reaches the module store only after the hub accepted it; the writes leave the
// store to the live connection, which reports the new values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/modules/timezones_service.hpp"
#include "commons/result.hpp"
#include "desktop/modules/telemetry.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::modules::interface {

using commons::hhub::problem::Error;
using commons::modules::timezones::Timezone;
using commons::modules::timezones::TimezoneService;
template <class T>
using HubAsync = boost::asio::awaitable<commons::Result<T, Error>>;

// PATCH of the register with the value (already read from its decimal text).
HubAsync<void> modules_write_register(const session::Session& session, std::string module, std::uint8_t reg,
                                      std::int64_t value);
// PATCH of the configuration entry: no value sends null; a value is read by the entry's format
// (IPv4 as a strict dotted address, "invalid IPv4 address syntax"; any other format as decimal
// text, "invalid config value").
HubAsync<void> modules_write_config(const session::Session& session, std::string module, std::uint8_t format,
                                    std::uint8_t key, std::optional<std::string> value);
// Answers 200 once the hub accepted the label (its own status is 204).
HubAsync<std::uint16_t> modules_update_label(const session::Session& session, std::string id, std::string label);
HubAsync<void> modules_update_register_name(const session::Session& session, std::string id, std::uint32_t index,
                                            std::string name);
HubAsync<void> modules_reboot(const session::Session& session, std::string module);
// Answers 200 once the hub accepted (its own status is 204).
HubAsync<std::uint16_t> modules_locate(const session::Session& session, std::string id);
HubAsync<telemetry::Telemetry> modules_get_cloud_telemetry(const session::Session& session);
// The cached list of the connected hub, else the hub's.
HubAsync<std::vector<Timezone>> modules_get_timezones(const session::Session& session, TimezoneService& service);

}  // namespace hlvn::modules::interface
