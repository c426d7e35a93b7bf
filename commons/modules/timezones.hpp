#pragma once
// The time zones a hub knows: the number that a module's time-zone configuration value holds,
// and the name shown in its place. Read from the list reply of GET "v1/timezones"; written to
// the interface as {"i":..,"n":..}.
//
// `TimezoneService` holds the connected hub's list: fetched when first needed and kept until the
// hub is disconnected or another hub connects; the studio changes no time zones.
//
//   auto zones = co_await service.get_timezones(session.get_url(), token, session.http_client());

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/list_cache.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "commons/tls/tokens.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace commons::modules::timezones {

struct Timezone {
  std::uint32_t i = 0;
  std::string n;

  friend bool operator==(const Timezone&, const Timezone&) = default;
};

const json::RecordDesc& json_record(json::Tag<Timezone>);

class TimezoneService {
 public:
  using Error = hhub::problem::Error;
  using Client = std::shared_ptr<const tls::HttpsClient>;

  // The cached list of the token's hub, else GET "v1/timezones" (stored unless dropped meanwhile).
  boost::asio::awaitable<Result<std::vector<Timezone>, Error>> get_timezones(std::string url, tls::TokenData token,
                                                                             Client client);
  // Drops the list (disconnect).
  void clear() { timezones_.clear(); }

 private:
  hhub::HubListCache<Timezone> timezones_;
};

}  // namespace commons::modules::timezones
