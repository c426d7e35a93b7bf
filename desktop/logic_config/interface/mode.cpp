/*
 * Runs the operation-mode commands as coroutines that share one path: log, take the token data
 * from the session, then await the service with the hub address, token data and HTTP client. A
 * missing token ends the command before the service is called. Session and service are held by
 * reference across the await, so both must outlive the running command.
 */
#include "desktop/logic_config/interface/mode.hpp"

#include "commons/logger/log.hpp"

namespace hlvn::logic_config::interface::mode {

namespace log = commons::logger;
using commons::err;

namespace {
constexpr std::string_view kTarget = "hlvn::logic_config::interface::mode";
}  // namespace

Async<std::vector<OperationMode>> logic_config_get_modes(const session::Session& session,
                                                         OperationModeService& service) {
  log::debug(kTarget, "logic_config:get_modes");
  // The token is required before the service is asked, so even a list that is already cached is
  // not answered without one.
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  co_return co_await service.get_modes(session.get_url(), std::move(token).value(), session.http_client());
}

Async<void> logic_config_add_mode(const session::Session& session, OperationModeService& service, std::string name) {
  log::debug(kTarget, "logic_config:add_mode");
  auto token = session.require_token_data();
  // The error is moved out of the failed result and wrapped again, because the two results carry
  // different value types.
  if (!token) co_return err(std::move(token).error());
  co_return co_await service.add_mode(session.get_url(), std::move(token).value(), session.http_client(),
                                      std::move(name));
}

Async<void> logic_config_update_mode_name(const session::Session& session, OperationModeService& service,
                                          std::uint8_t id, std::string name) {
  // The name is logged here, while it still holds its text; the service call below moves it away.
  log::debug(kTarget, "logic_config:update_mode_name - id: {}, name: {}", id, name);
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  co_return co_await service.update_mode_name(session.get_url(), std::move(token).value(), session.http_client(), id,
                                              std::move(name));
}

Async<void> logic_config_delete_mode(const session::Session& session, OperationModeService& service, std::uint8_t id) {
  log::debug(kTarget, "logic_config:delete_mode - id: {}", id);
  auto token = session.require_token_data();
  if (!token) co_return err(std::move(token).error());
  // The token data is moved out of the local result, so `token` must not be read after this call.
  co_return co_await service.delete_mode(session.get_url(), std::move(token).value(), session.http_client(), id);
}

}  // namespace hlvn::logic_config::interface::mode
