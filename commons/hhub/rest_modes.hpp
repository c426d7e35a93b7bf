#pragma once
// The hub's operation modes. The list is read from a 200 reply as a JSON array of its records
// ("error decoding response body" when it does not read); a change succeeds on its one status
// without reading the reply. A changed or deleted item's id travels in the body, never in the path.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/logic_config/modes.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

using logic_config::modes::OperationMode;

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

}  // namespace commons::hhub::rest
