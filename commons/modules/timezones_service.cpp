/*
 * Serves a hub's time zones through the list cache, keyed by the token's hub id.
 */
#include "commons/modules/timezones_service.hpp"

#include "commons/hhub/rest_timezones.hpp"

namespace commons::modules::timezones {

boost::asio::awaitable<Result<std::vector<Timezone>, TimezoneService::Error>> TimezoneService::get_timezones(
    std::string url, tls::TokenData token, Client client) {
  auto hub = token.hhub_id;
  // The lambda's references stay valid because the parameters live in this coroutine's frame
  // across the await.
  co_return co_await timezones_.get_or_fetch(std::move(hub),
                                             [&] { return hhub::rest::get_timezones(url, token, client); });
}

}  // namespace commons::modules::timezones
