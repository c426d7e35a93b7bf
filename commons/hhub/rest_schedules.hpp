#pragma once
// The hub's schedules. The list is read from a 200 reply as a JSON array of its records ("error
// decoding response body" when it does not read); a change succeeds on its one status without
// reading the reply. A changed or deleted item's id travels in the body, never in the path.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/logic_config/schedules.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

using logic_config::schedules::Schedule;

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

}  // namespace commons::hhub::rest
