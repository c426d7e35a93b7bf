#pragma once
// A list fetched from the connected hub and kept until it is dropped: the cache of the hub's
// operation modes, schedules and time zones. Absent until fetched; an empty list is a value.
//
// The list belongs to the hub it was fetched from and is served only to a fetch for that hub.
// Every drop (a clear: a disconnect, a connection to another hub, the start of a refresh) starts
// a new generation, and a fetch stores its list only when no drop happened while it was in
// flight, so a reply that left the hub before the drop never fills the cache again. No lock is held while the hub is
// asked: two fetches that find the list absent both ask, and the one that finishes last stays.
//
//   HubListCache<OperationMode> cache;
//   auto modes = co_await cache.get_or_fetch(token.hhub_id, [&] { return rest::get_modes(url, token, client); });
//   co_await cache.change_then_refresh(hub, [&] { return rest::add_mode(...); }, fetch);
//   cache.clear();

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/problem.hpp"
#include "commons/module_id.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"

namespace commons::hhub {

template <class T>
class HubListCache {
 public:
  using List = std::vector<T>;
  using Hub = std::optional<ModuleId>;

  // A copy of the list when one is cached for `hub`; otherwise `fetch()` (an awaitable of
  // Result<List, Error>) asks the hub, and its list is stored unless the cache was dropped in the
  // meantime. The fetched list is the answer either way; a failure leaves the cache as it is.
  template <class Fetch>
  boost::asio::awaitable<Result<List, problem::Error>> get_or_fetch(Hub hub, Fetch fetch) {
    std::uint64_t generation = 0;
    {
      auto state = state_.read();
      if (state->list && state->hub == hub) co_return *state->list;
      generation = state->generation;
    }
    auto fetched = co_await fetch();
    if (!fetched) co_return err(std::move(fetched).error());
    {
      auto state = state_.write();
      if (state->generation == generation) {
        state->list = *fetched;
        state->hub = std::move(hub);
      }
    }
    co_return std::move(fetched).value();
  }

  // Drops the list and fetches it again (the list itself is not answered).
  template <class Fetch>
  boost::asio::awaitable<Result<void, problem::Error>> refresh(Hub hub, Fetch fetch) {
    clear();
    auto fetched = co_await get_or_fetch(std::move(hub), std::move(fetch));
    if (!fetched) co_return err(std::move(fetched).error());
    co_return Result<void, problem::Error>{};
  }

  // `change()` (an awaitable of Result<void, Error>) on the hub, then a refresh. A refused change
  // refreshes nothing; a failed refresh is the answer although the hub made the change.
  template <class Change, class Fetch>
  boost::asio::awaitable<Result<void, problem::Error>> change_then_refresh(Hub hub, Change change, Fetch fetch) {
    auto changed = co_await change();
    if (!changed) co_return changed;
    co_return co_await refresh(std::move(hub), std::move(fetch));
  }

  // Drops the list (a disconnect, a connection to another hub); fetches in flight store nothing.
  void clear() {
    auto state = state_.write();
    state->list.reset();
    state->hub.reset();
    ++state->generation;
  }

  // A copy of the first cached item for which `pred` holds; none when nothing is cached or
  // nothing matches. Never asks the hub.
  template <class Pred>
  std::optional<T> find_first(Pred pred) const {
    auto state = state_.read();
    if (!state->list) return std::nullopt;
    for (const auto& item : *state->list) {
      if (pred(item)) return item;
    }
    return std::nullopt;
  }

  // A copy of the cached list, or none.
  std::optional<List> cached() const { return state_.read()->list; }

 private:
  struct State {
    std::optional<List> list;
    Hub hub;  // the hub the list was fetched from
    std::uint64_t generation = 0;
  };
  RwLock<State> state_;
};

}  // namespace commons::hhub
