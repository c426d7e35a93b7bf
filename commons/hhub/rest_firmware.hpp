#pragma once
// The firmware of the hub: the image goes up, is flashed, then the hub restarts. Each step
// succeeds on 204 only.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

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

}  // namespace commons::hhub::rest
