#pragma once
// The hub's users and groups: the PATCH calls that change a user or a group partly, each
// succeeding on 204 only.

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

// PATCH "v1/iam/users/<name>", 204.
boost::asio::awaitable<Result<void, Error>> update_user(std::string base_url, tls::TokenData token,
                                                        std::shared_ptr<const tls::HttpsClient> client,
                                                        std::string user_name, body::UserPatch patch);
// PATCH "v1/iam/groups" (the group id travels in the body), 204.
boost::asio::awaitable<Result<void, Error>> update_group(std::string base_url, tls::TokenData token,
                                                         std::shared_ptr<const tls::HttpsClient> client,
                                                         body::GroupPatch patch);

}  // namespace commons::hhub::rest
