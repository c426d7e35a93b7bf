#pragma once
// The hub's modules: the PATCH of a module's label or register alias, the register and
// configuration writes, the reboot of a module and its locate.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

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

}  // namespace commons::hhub::rest
