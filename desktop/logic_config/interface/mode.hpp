#pragma once
// The operation-mode commands: thin task bodies over the operation-mode service with the
// session's hub address, token data and client. Each logs its entry at debug level first, then
// fails with Other "session not initialized" when the session holds no token data; the service's
// error is the command error.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/logic_config/modes_service.hpp"
#include "commons/result.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic_config::interface::mode {

using commons::hhub::problem::Error;
using commons::logic_config::modes::OperationMode;
using commons::logic_config::modes::OperationModeService;
template <class T>
using Async = boost::asio::awaitable<commons::Result<T, Error>>;

// The modes as a JSON array of {"i","n"}: the cached list, else the hub's.
Async<std::vector<OperationMode>> logic_config_get_modes(const session::Session& session,
                                                         OperationModeService& service);
// Result null (also below).
Async<void> logic_config_add_mode(const session::Session& session, OperationModeService& service, std::string name);
Async<void> logic_config_update_mode_name(const session::Session& session, OperationModeService& service,
                                          std::uint8_t id, std::string name);
Async<void> logic_config_delete_mode(const session::Session& session, OperationModeService& service, std::uint8_t id);

}  // namespace hlvn::logic_config::interface::mode
