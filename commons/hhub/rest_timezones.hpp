#pragma once
// The hub's time zones, read from a 200 reply as a JSON array of its records ("error decoding
// response body" when it does not read).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/rest.hpp"
#include "commons/modules/timezones.hpp"
#include "commons/result.hpp"

namespace commons::hhub::rest {

using modules::timezones::Timezone;

// GET "v1/timezones", 200.
boost::asio::awaitable<Result<std::vector<Timezone>, Error>> get_timezones(
    std::string base_url, tls::TokenData token, std::shared_ptr<const tls::HttpsClient> client);

}  // namespace commons::hhub::rest
