#pragma once
// The hub's REST calls, one function per endpoint, and the reading of a reply that is not the
// call's success status. Every call expects one success status (the register write two); any
// other reply is the hub's problem record (kind "problem") or, when its body is none, "error
// decoding response body" (kind "other"). The HTTP status of such a reply is not looked at: the
// problem's own "status" is what the interface shows.
//
//   auto reply = co_await tls::send_with_token(std::move(request));
//   auto ok = rest::expect_status(std::move(reply), 204);   // Result<HttpResponse, Error>

#include <string>
#include <string_view>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic_config/modes.hpp"
#include "commons/logic_config/schedules.hpp"
#include "commons/modules/timezones.hpp"
#include "commons/result.hpp"
#include "commons/tls/hub_request.hpp"

namespace commons::hhub::rest {

using problem::Error;

using tls::kDecodeError;

// The reply as a problem record, or Other "error decoding response body".
Error read_problem(tls::HttpResponse reply);

// The success status of a call; a few calls accept a second one (a register write: 200 or 204).
struct Success {
  constexpr Success(unsigned status) noexcept : first(status), second(status) {}
  constexpr Success(unsigned one, unsigned other) noexcept : first(one), second(other) {}
  constexpr bool accepts(unsigned status) const noexcept { return status == first || status == second; }
  unsigned first;
  unsigned second;
};

// A transport failure as Other with its text; a success status gives the reply; any other
// status gives read_problem.
Result<tls::HttpResponse, Error> expect_status(Result<tls::HttpResponse> reply, Success success);

// The body of a call that sends none.
struct NoBody {};

// Builds the request (base URL with the call's path, the token data, an optional JSON body),
// sends it with the authenticated send and checks the one success status.
template <class Body>
boost::asio::awaitable<Result<tls::HttpResponse, Error>> call(std::shared_ptr<const tls::HttpsClient> client,
                                                              tls::Method method, Result<std::string> url,
                                                              const tls::TokenData& token, const Body* body,
                                                              Success success);

// PATCH "v1/iam/users/<name>", 204.
boost::asio::awaitable<Result<void, Error>> update_user(std::string base_url, tls::TokenData token,
                                                        std::shared_ptr<const tls::HttpsClient> client,
                                                        std::string user_name, body::UserPatch patch);
// PATCH "v1/iam/groups" (the group id travels in the body), 204.
boost::asio::awaitable<Result<void, Error>> update_group(std::string base_url, tls::TokenData token,
                                                         std::shared_ptr<const tls::HttpsClient> client,
                                                         body::GroupPatch patch);
// PATCH "v1/modules/<id>", 204.
boost::asio::awaitable<Result<void, Error>> update_module(std::string base_url, tls::TokenData token,
                                                          std::shared_ptr<const tls::HttpsClient> client,
                                                          std::string module_id, body::ModulePatch patch);

// PATCH "v1/modules/<id>/registers" {"i","v"}, 200 or 204.
boost::asio::awaitable<Result<void, Error>> write_register(std::shared_ptr<const tls::HttpsClient> client,
                                                           std::string base_url, tls::TokenData token,
                                                           std::string module_id, std::uint8_t index,
                                                           std::int64_t value);
// PATCH "v1/modules/<id>/configs" {"k","v"} (v null for no value), 204.
boost::asio::awaitable<Result<void, Error>> write_config(std::shared_ptr<const tls::HttpsClient> client,
                                                         std::string base_url, tls::TokenData token,
                                                         std::string module_id, std::uint8_t key,
                                                         std::optional<std::int64_t> value);
// POST "v1/modules/<id>/reboot" without a body, 204.
boost::asio::awaitable<Result<void, Error>> reboot_module(std::shared_ptr<const tls::HttpsClient> client,
                                                          std::string base_url, tls::TokenData token,
                                                          std::string module_id);
// POST "v1/locate/<id>" without a body, 204.
boost::asio::awaitable<Result<void, Error>> locate_module(std::shared_ptr<const tls::HttpsClient> client,
                                                          std::string base_url, tls::TokenData token,
                                                          std::string module_id);

// The firmware of the hub: the image goes up, is flashed, then the hub restarts. Each step
// succeeds on 204 only.
// PUT "fw/upload" {"fw": the image in standard Base64 with padding}; logs its size at debug level.
boost::asio::awaitable<Result<void, Error>> upload_firmware(std::shared_ptr<const tls::HttpsClient> client,
                                                            std::string base_url, tls::TokenData token,
                                                            std::string file);
// POST "fw/flash" without a body.
boost::asio::awaitable<Result<void, Error>> flash_firmware(std::shared_ptr<const tls::HttpsClient> client,
                                                           std::string base_url, tls::TokenData token);
// POST "reboot" without a body.
boost::asio::awaitable<Result<void, Error>> reboot_hub(std::shared_ptr<const tls::HttpsClient> client,
                                                       std::string base_url, tls::TokenData token);

// The hub's operation modes, schedules and time zones. Each list is read from a 200 reply as a
// JSON array of its records ("error decoding response body" when it does not read); a change
// succeeds on its one status without reading the reply. A changed or deleted item's id travels
// in the body, never in the path.
using logic_config::modes::OperationMode;
using logic_config::schedules::Schedule;
using modules::timezones::Timezone;

// GET "v1/modes", 200.
boost::asio::awaitable<Result<std::vector<OperationMode>, Error>> get_modes(
    std::string base_url, tls::TokenData token, std::shared_ptr<const tls::HttpsClient> client);
// PUT "v1/modes" {"n"}, 201.
boost::asio::awaitable<Result<void, Error>> add_mode(std::string base_url, tls::TokenData token,
                                                     std::shared_ptr<const tls::HttpsClient> client,
                                                     body::NewGroup mode);
// PATCH "v1/modes" {"i","n"}, 204.
boost::asio::awaitable<Result<void, Error>> update_mode(std::string base_url, tls::TokenData token,
                                                        std::shared_ptr<const tls::HttpsClient> client,
                                                        OperationMode mode);
// DELETE "v1/modes" {"i"}, 204.
boost::asio::awaitable<Result<void, Error>> delete_mode(std::string base_url, tls::TokenData token,
                                                        std::shared_ptr<const tls::HttpsClient> client,
                                                        body::LogicConfigRef mode);

// GET "v1/schedules", 200.
boost::asio::awaitable<Result<std::vector<Schedule>, Error>> get_schedules(
    std::string base_url, tls::TokenData token, std::shared_ptr<const tls::HttpsClient> client);
// PUT "v1/schedules" {"t","n","v"}, 201.
boost::asio::awaitable<Result<void, Error>> add_schedule(std::string base_url, tls::TokenData token,
                                                         std::shared_ptr<const tls::HttpsClient> client,
                                                         body::NewSchedule schedule);
// PATCH "v1/schedules" with the whole schedule, 204.
boost::asio::awaitable<Result<void, Error>> update_schedule(std::string base_url, tls::TokenData token,
                                                            std::shared_ptr<const tls::HttpsClient> client,
                                                            Schedule schedule);
// DELETE "v1/schedules" {"i"}, 204.
boost::asio::awaitable<Result<void, Error>> delete_schedule(std::string base_url, tls::TokenData token,
                                                            std::shared_ptr<const tls::HttpsClient> client,
                                                            body::LogicConfigRef schedule);

// GET "v1/timezones", 200.
boost::asio::awaitable<Result<std::vector<Timezone>, Error>> get_timezones(
    std::string base_url, tls::TokenData token, std::shared_ptr<const tls::HttpsClient> client);

// ---- logic configuration and its deployment ----------------------------------------------------
// A deployment is one transaction on the hub: start gives its id, the configuration and the
// programs go in with the id in the header "Hlvn-Tx-Id" (its decimal text), end commits it.
// Every step succeeds on 204 only.

// The name of the transaction header; a start reply without it fails with "no HHUB_TX_ID_HEADER".
inline constexpr std::string_view HHUB_TX_ID_HEADER = "Hlvn-Tx-Id";

// GET "v1/config", 200: the configuration the hub holds ("error decoding response body" when the
// body is not one).
boost::asio::awaitable<Result<logic::block::LogicConfig, Error>> get_config(
    std::string base_url, tls::TokenData token, std::shared_ptr<const tls::HttpsClient> client);
// The transaction id of a start reply: the first "Hlvn-Tx-Id" header (any letter case), visible
// ASCII or tab only, an unsigned decimal number up to 255 with an optional leading "+".
Result<std::uint8_t> read_tx_id(const tls::HttpResponse& reply);
// POST "v1/config/deploy/start" without a body, 204: the transaction id.
boost::asio::awaitable<Result<std::uint8_t, Error>> deploy_start(std::string base_url, tls::TokenData token,
                                                                 std::shared_ptr<const tls::HttpsClient> client);
// POST "v1/config/deploy/blocks" with the configuration's compact JSON text as raw body (no
// content type), 204. `shown` is the same text as the log may show it (secrets masked).
boost::asio::awaitable<Result<void, Error>> deploy_blocks(std::string base_url, tls::TokenData token,
                                                          std::shared_ptr<const tls::HttpsClient> client,
                                                          std::uint8_t tx_id, std::string config_json,
                                                          std::string shown);
// PUT "v1/config/deploy/program" with the program as JSON body, 204.
boost::asio::awaitable<Result<void, Error>> deploy_program(std::string base_url, tls::TokenData token,
                                                           std::shared_ptr<const tls::HttpsClient> client,
                                                           std::uint8_t tx_id, body::LogicProgram program);
// POST "v1/config/deploy/end" without a body, 204.
boost::asio::awaitable<Result<void, Error>> deploy_end(std::string base_url, tls::TokenData token,
                                                       std::shared_ptr<const tls::HttpsClient> client,
                                                       std::uint8_t tx_id);

// ---- implementation ---------------------------------------------------------------------------

template <class Body>
boost::asio::awaitable<Result<tls::HttpResponse, Error>> call(std::shared_ptr<const tls::HttpsClient> client,
                                                              tls::Method method, Result<std::string> url,
                                                              const tls::TokenData& token, const Body* body,
                                                              Success success) {
  if (!url) co_return err(Error::from_failure(url.error()));
  auto request = tls::HubRequest::create(std::move(client), method, std::move(url).value()).with_token(token);
  if (!request) co_return err(Error::from_failure(request.error()));
  if constexpr (!std::is_same_v<Body, NoBody>) {
    if (body) request->json(*body);
  }
  co_return expect_status(co_await tls::send_with_token(std::move(request).value()), success);
}

}  // namespace commons::hhub::rest
