/*
 * Joins the hub's schedule requests to a per-hub cached list. Reads go through the cache and fetch
 * only when it has no list to give, while each change is sent first and followed by a new fetch,
 * so the list comes from the hub and is not edited locally. The single lookup is synchronous and
 * uses the cache alone, so what it finds depends on an earlier fetch.
 */
#include "commons/logic_config/schedules_service.hpp"

#include "commons/hhub/rest_schedules.hpp"

namespace commons::logic_config::schedules {

namespace rest = hhub::rest;

auto ScheduleService::get_schedules(std::string url, tls::TokenData token, Client client)
    -> Async<std::vector<Schedule>> {
  // Copied out because the key is moved away while the fetch lambda still needs the whole token.
  auto hub = token.hhub_id;
  co_return co_await schedules_.get_or_fetch(std::move(hub), [&] { return rest::get_schedules(url, token, client); });
}

auto ScheduleService::refresh(std::string url, tls::TokenData token, Client client) -> Async<void> {
  auto hub = token.hhub_id;
  co_return co_await schedules_.refresh(std::move(hub), [&] { return rest::get_schedules(url, token, client); });
}

// The change goes out with the token data this call was given; the refresh after it uses copies
// of the same, also when the change renewed the tokens.
auto ScheduleService::add_schedule(std::string url, tls::TokenData token, Client client, std::uint8_t kind,
                                   std::string name, std::int32_t value) -> Async<void> {
  // The lambdas refer to this coroutine's parameters, so the cache call has to be awaited here;
  // returning its awaitable from a plain function would leave the references dangling.
  auto hub = token.hhub_id;
  co_return co_await schedules_.change_then_refresh(
      std::move(hub),
      [&] {
        return rest::add_schedule(url, token, client, hhub::body::NewSchedule{kind, name, value});
      },
      [&] { return rest::get_schedules(url, token, client); });
}

auto ScheduleService::update_schedule(std::string url, tls::TokenData token, Client client, Schedule schedule)
    -> Async<void> {
  auto hub = token.hhub_id;
  co_return co_await schedules_.change_then_refresh(
      std::move(hub), [&] { return rest::update_schedule(url, token, client, schedule); },
      [&] { return rest::get_schedules(url, token, client); });
}

auto ScheduleService::delete_schedule(std::string url, tls::TokenData token, Client client, std::uint8_t id)
    -> Async<void> {
  auto hub = token.hhub_id;
  co_return co_await schedules_.change_then_refresh(
      std::move(hub), [&] { return rest::delete_schedule(url, token, client, hhub::body::LogicConfigRef{id}); },
      [&] { return rest::get_schedules(url, token, client); });
}

// Matches on the schedule's `i`, not on its position in the list. The empty result does not tell
// an unfetched list from an unknown id.
std::optional<Schedule> ScheduleService::get_schedule(std::uint8_t id) const {
  return schedules_.find_first([id](const Schedule& s) { return s.i == id; });
}

}  // namespace commons::logic_config::schedules
