#pragma once
// Bodies of the deployment commands: the stored configuration as the hub gets it, and the four
// steps of a deployment transaction (start, configuration, programs, end), each a task of its
// own that reads the session once and keeps no transaction state; the interface carries the
// transaction id between the steps. Hub steps fail with the command error {kind, message}.

#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/logic/service/deployment.hpp"
#include "commons/result.hpp"
#include "desktop/session/session.hpp"

namespace hlvn::logic::interface::deployment {

using commons::Result;
using commons::hhub::problem::Error;
using commons::logic::service::deployment::LogicDeploymentService;

// {"groups","blocks","links"} of the connected hub; "logic:get_full_config called with no session"
// without one.
Result<commons::logic::block::LogicConfig> logic_get_full_config(const session::Session& session,
                                                                 const LogicDeploymentService& service);
// The transaction id the hub opened.
boost::asio::awaitable<Result<std::uint8_t, Error>> logic_deploy_start(session::Session& session,
                                                                       LogicDeploymentService& service);
// Validates and checks the configuration, then sends it; null.
boost::asio::awaitable<Result<void, Error>> logic_deploy_config(std::uint8_t tx_id, session::Session& session,
                                                                LogicDeploymentService& service);
// Sends one program per block descriptor in use, one after another; null.
boost::asio::awaitable<Result<void, Error>> logic_deploy_programs(std::uint8_t tx_id, session::Session& session,
                                                                  LogicDeploymentService& service);
// Commits the transaction; null.
boost::asio::awaitable<Result<void, Error>> logic_deploy_end(std::uint8_t tx_id, session::Session& session,
                                                             LogicDeploymentService& service);

}  // namespace hlvn::logic::interface::deployment
