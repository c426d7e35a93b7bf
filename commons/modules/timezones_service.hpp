#pragma once
// `TimezoneService` holds the connected hub's list of time zones (commons/modules/timezones.hpp):
// fetched when first needed and kept until the hub is disconnected or another hub connects; the
// studio changes no time zones.
//
//   auto zones = co_await service.get_timezones(session.get_url(), token, session.http_client());

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/list_cache.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/modules/timezones.hpp"
#include "commons/result.hpp"
#include "commons/tls/tokens.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace commons::modules::timezones {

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
