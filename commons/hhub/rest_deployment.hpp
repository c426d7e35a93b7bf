#pragma once
// A deployment is one transaction on the hub: start gives its id, the configuration and the
// programs go in with the id in the header "Hlvn-Tx-Id" (its decimal text), end commits it.
// Every step succeeds on 204 only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/logic/block.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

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

}  // namespace commons::hhub::rest
