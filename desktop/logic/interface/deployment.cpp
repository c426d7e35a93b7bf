/*
 * Connects the deployment commands to the deployment service. Each hub step first collects the
 * client, address and tokens from the session through hub_access, then awaits the matching service
 * call and returns its outcome unchanged. The id returned by logic_deploy_start has to be handed
 * to the configuration, programs and end steps; if start gives 7, each of those is called with 7.
 */
#include "desktop/logic/interface/deployment.hpp"

#include "commons/logger/log.hpp"

namespace hlvn::logic::interface::deployment {

namespace asio = boost::asio;
namespace log = commons::logger;
using commons::logic::service::deployment::HubAccess;

namespace {

constexpr std::string_view kTarget = "hlvn::logic::interface::deployment";

// The hub as the step reaches it, read from the session once; "session not initialized" when
// the session holds no tokens.
Result<HubAccess, Error> hub_access(const session::Session& session) {
  // The token is checked first, so a missing one ends the step before the service is called.
  auto token = session.require_token_data();
  if (!token) return commons::err(std::move(token).error());
  return HubAccess{session.http_client(), session.get_url(), std::move(token).value()};
}

}  // namespace

// Needs only the hub id and no tokens, because the configuration comes from the service and not
// from a request made here. Its error is plain text, unlike that of the hub steps.
Result<commons::logic::block::LogicConfig> logic_get_full_config(const session::Session& session,
                                                                 const LogicDeploymentService& service) {
  log::info(kTarget, "logic:get_full_config");
  auto hhub_id = session.require_hhub_id("logic:get_full_config called with no session");
  if (!hhub_id) return commons::err(std::move(hhub_id).error());
  return service.full_config(hhub_id->str());
}

asio::awaitable<Result<std::uint8_t, Error>> logic_deploy_start(session::Session& session,
                                                                LogicDeploymentService& service) {
  log::info(kTarget, "logic:deploy_start");
  auto hub = hub_access(session);
  if (!hub) co_return commons::err(std::move(hub).error());
  co_return co_await service.start(std::move(hub).value());
}

// The only hub step that needs the hub id besides the access data, since the id selects which
// stored configuration is sent.
asio::awaitable<Result<void, Error>> logic_deploy_config(std::uint8_t tx_id, session::Session& session,
                                                         LogicDeploymentService& service) {
  // The log text differs from the command name, so search the log for "logic:update_hhub" to find
  // this step.
  log::info(kTarget, "logic:update_hhub");
  auto hub = hub_access(session);
  if (!hub) co_return commons::err(std::move(hub).error());
  auto hhub_id = session.require_hhub_id("HHUB_ID not set");
  // require_hhub_id fails with plain text, which has to be wrapped to fit the command error; the
  // error from hub_access already has that type.
  if (!hhub_id) co_return commons::err(Error::other(std::move(hhub_id).error()));
  co_return co_await service.deploy_config(std::move(hub).value(), hhub_id->str(), tx_id);
}

asio::awaitable<Result<void, Error>> logic_deploy_programs(std::uint8_t tx_id, session::Session& session,
                                                           LogicDeploymentService& service) {
  log::info(kTarget, "logic:deploy_programs");
  auto hub = hub_access(session);
  if (!hub) co_return commons::err(std::move(hub).error());
  co_return co_await service.deploy_programs(std::move(hub).value(), tx_id);
}

asio::awaitable<Result<void, Error>> logic_deploy_end(std::uint8_t tx_id, session::Session& session,
                                                      LogicDeploymentService& service) {
  log::info(kTarget, "logic:deploy_end");
  auto hub = hub_access(session);
  if (!hub) co_return commons::err(std::move(hub).error());
  co_return co_await service.end(std::move(hub).value(), tx_id);
}

}  // namespace hlvn::logic::interface::deployment
