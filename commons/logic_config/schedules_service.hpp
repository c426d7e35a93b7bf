#pragma once
// `ScheduleService` holds the connected hub's list of schedules (commons/logic_config/schedules.hpp):
// fetched when first needed, refreshed after every change the studio makes, dropped on disconnect
// and when another hub connects. Block runs look single schedules up in it without ever waiting on
// the network.
//
//   auto list = co_await service.get_schedules(session.get_url(), token, session.http_client());
//   co_await service.add_schedule(url, token, client, 1, "Lights", 0);   // PUT, then a refresh
//   auto s = service.get_schedule(3);                                    // from the cache only

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/list_cache.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/logic_config/schedules.hpp"
#include "commons/result.hpp"
#include "commons/tls/tokens.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace commons::logic_config::schedules {

class ScheduleService final : public ScheduleLookup {
 public:
  using Error = hhub::problem::Error;
  using Client = std::shared_ptr<const tls::HttpsClient>;
  template <class T>
  using Async = boost::asio::awaitable<Result<T, Error>>;

  // The cached list of the token's hub, else GET "v1/schedules" (stored unless dropped meanwhile).
  Async<std::vector<Schedule>> get_schedules(std::string url, tls::TokenData token, Client client);
  // Drops the list and fetches it again.
  Async<void> refresh(std::string url, tls::TokenData token, Client client);
  // The change on the hub, then a refresh; a failed refresh is the change's error although the
  // hub made the change. A refused change refreshes nothing.
  Async<void> add_schedule(std::string url, tls::TokenData token, Client client, std::uint8_t kind, std::string name,
                           std::int32_t value);
  Async<void> update_schedule(std::string url, tls::TokenData token, Client client, Schedule schedule);
  Async<void> delete_schedule(std::string url, tls::TokenData token, Client client, std::uint8_t id);

  // A copy of the first cached schedule with that id; none when no list is cached or none
  // matches. Never asks the hub.
  std::optional<Schedule> get_schedule(std::uint8_t id) const override;

  // Drops the list (disconnect).
  void clear() { schedules_.clear(); }

 private:
  hhub::HubListCache<Schedule> schedules_;
};

}  // namespace commons::logic_config::schedules
