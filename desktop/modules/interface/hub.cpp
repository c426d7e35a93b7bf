/*
 * Carries out the interface's commands on single modules, and its telemetry and time zone queries,
 * as REST calls to the connected hub. Each command first asks the session for its tokens and
 * returns that error before a request is made; the base URL and the HTTP client come from the
 * session too. Renames also change the local module repository, but only after the hub has
 * accepted them, so both sides keep the same names. The strings are taken by value, so the
 * coroutine owns them while it waits; the session is a reference and must outlive the call.
 */
#include "desktop/modules/interface/hub.hpp"

#include <utility>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest_modules.hpp"
#include "commons/hhub/url.hpp"
#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"
#include "desktop/modules/descriptors.hpp"
#include "desktop/modules/state.hpp"

namespace hlvn::modules::interface {

namespace log = commons::logger;
namespace rest = commons::hhub::rest;
using commons::err;
using commons::modules::ModuleId;

namespace {

constexpr std::string_view kTarget = "hlvn::modules::interface";

// A configuration value as the hub takes it; none stays none.
commons::Result<std::optional<std::int64_t>, Error> config_value(std::uint8_t format,
                                                                 const std::optional<std::string>& value) {
  if (!value) return std::optional<std::int64_t>();
  // Only IPv4 has a text form of its own. The other formats, Bool, Date and Enum among them, must
  // arrive as a whole number in text: "42" becomes 42, and text that is no 64-bit integer is
  // refused.
  if (format == static_cast<std::uint8_t>(descriptors::ValueFormat::IPv4)) {
    auto number = commons::hhub::ipv4_number(*value);
    if (!number) return err(Error::other("invalid IPv4 address syntax"));
    return std::optional<std::int64_t>(*number);
  }
  auto number = commons::json::parse_i64(*value);
  if (!number) return err(Error::other("invalid config value"));
  return std::optional<std::int64_t>(*number);
}

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
commons::Result<std::string> telemetry_url(const std::string& base) {
  return commons::hhub::endpoint(base, {"v1", "telemetry", "tcp"});
}

// The two renames as the PATCH body, built outside the coroutines (see above).
commons::hhub::body::ModulePatch label_patch(std::string label) {
  // Only n is set and a keeps its default, so the patch carries the label alone; alias_patch does
  // the reverse.
  commons::hhub::body::ModulePatch patch;
  patch.n = std::move(label);
  return patch;
}
commons::hhub::body::ModulePatch alias_patch(std::uint32_t index, std::string name) {
  commons::hhub::body::ModulePatch patch;
  // The alias carries the register's index along with the name, since one module has many
  // registers and the PATCH is addressed to the module.
  patch.a = commons::modules::model::MbedRegistryAlias{index, std::move(name)};
  return patch;
}

void store_label(std::string id, std::string label) {
  // The write access to the module map lives and dies inside this plain function. Taken in the
  // calling coroutine, it could end up held across a co_await and block readers such as
  // current_connection_info.
  auto map = state::module_repository().modules().write();
  state::ModuleRepository::update_label(*map, ModuleId(std::move(id)), std::move(label));
}
void store_register_name(std::string id, std::uint32_t index, std::string name) {
  auto map = state::module_repository().modules().write();
  state::ModuleRepository::update_register_name(*map, ModuleId(std::move(id)), index, std::move(name));
}

}  // namespace

HubAsync<void> modules_write_register(const session::Session& session, std::string module, std::uint8_t reg,
                                      std::int64_t value) {
  log::info(kTarget, "modules_write_register - module: {}, register: {}, value: {}", module, reg, value);
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The value goes out as given: the ranges and access modes in the descriptors are not checked
  // here, so the caller has to respect them.
  co_return co_await rest::write_register(session.http_client(), session.get_url(), std::move(token).value(),
                                          std::move(module), reg, value);
}

HubAsync<void> modules_write_config(const session::Session& session, std::string module, std::uint8_t format,
                                    std::uint8_t key, std::optional<std::string> value) {
  // The format is used for this line and for the conversion below; it is not passed on to the hub.
  log::info(kTarget, "modules_write_config - module: {}, key: {}, value: {}, format: {}", module, key,
            value ? *value : std::string("(none)"),
            descriptors::format_name(static_cast<descriptors::ValueFormat>(format)));
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // Converted after the token check, so without a session the caller gets the session's error even
  // if the value is bad as well. A value that fails conversion causes no request.
  auto converted = config_value(format, value);
  if (!converted) co_return err(std::move(converted).error());
  // *converted is itself an optional: an absent value reaches write_config as none and not as 0.
  co_return co_await rest::write_config(session.http_client(), session.get_url(), std::move(token).value(),
                                        std::move(module), key, *converted);
}

HubAsync<std::uint16_t> modules_update_label(const session::Session& session, std::string id, std::string label) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // id and label are copied into the request because store_label needs them afterwards; they are
  // moved only at that last use.
  auto done = co_await rest::update_module(session.get_url(), std::move(token).value(), session.http_client(), id,
                                           label_patch(label));
  if (!done) co_return err(std::move(done).error());
  // Must follow the error check, or a refused rename would show locally. current_connection_info
  // reads the label from this repository, so renaming the hub changes its text too.
  store_label(std::move(id), std::move(label));
  // A fixed value for the interface, not the status of the reply; failures have already returned
  // as errors.
  co_return std::uint16_t{200};
}

HubAsync<void> modules_update_register_name(const session::Session& session, std::string id, std::uint32_t index,
                                            std::string name) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  auto done = co_await rest::update_module(session.get_url(), std::move(token).value(), session.http_client(), id,
                                           alias_patch(index, name));
  // On failure the repository keeps the old register name, matching what the hub still has.
  if (!done) co_return err(std::move(done).error());
  store_register_name(std::move(id), index, std::move(name));
  co_return commons::Result<void, Error>{};
}

HubAsync<void> modules_reboot(const session::Session& session, std::string module) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  co_return co_await rest::reboot_module(session.http_client(), session.get_url(), std::move(token).value(),
                                         std::move(module));
}

HubAsync<std::uint16_t> modules_locate(const session::Session& session, std::string id) {
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  auto done =
      co_await rest::locate_module(session.http_client(), session.get_url(), std::move(token).value(), std::move(id));
  if (!done) co_return err(std::move(done).error());
  // As in modules_update_label, the number is a constant that stands for success.
  co_return std::uint16_t{200};
}

HubAsync<telemetry::Telemetry> modules_get_cloud_telemetry(const session::Session& session) {
  log::debug(kTarget, "modules:get_cloud_telemetry");
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The URL is passed on as a Result, so a base URL that cannot be extended comes back through
  // reply like a failed request. The null pointer is cast to NoBody so that the template can
  // deduce a body type for a request that has none.
  auto reply = co_await rest::call(session.http_client(), commons::tls::Method::get, telemetry_url(session.get_url()),
                                   *token, static_cast<const rest::NoBody*>(nullptr), 200);
  if (!reply) co_return err(std::move(reply).error());
  // Reached only with status 200. A body that does not fit Telemetry gives the shared decode text,
  // without details of the mismatch.
  auto read = commons::json::from_text<telemetry::Telemetry>(reply->body);
  if (!read) co_return err(Error::other(std::string(rest::kDecodeError)));
  co_return std::move(read).value();
}

HubAsync<std::vector<Timezone>> modules_get_timezones(const session::Session& session, TimezoneService& service) {
  log::debug(kTarget, "modules:get_timezones");
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The service receives URL, token and client with the call, so it works with the session as it
  // is now. It is held by reference and must live until the result is there.
  co_return co_await service.get_timezones(session.get_url(), std::move(token).value(), session.http_client());
}

}  // namespace hlvn::modules::interface
