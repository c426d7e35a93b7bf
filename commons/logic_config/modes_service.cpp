/*
 * Serves a hub's mode list through a cache and turns changes of a mode's local flag into
 * background block runs. The list calls hand the cache a fetch, or a change plus a fetch, keyed by
 * the hub id in the token. Setting a flag stores it first, then queues the mode in a shared `Runs`
 * record, and posts a drain to the blocking pool if none is at work. The list and the flags are
 * separate state: clearing the list leaves the flags alone, and only a successful delete touches
 * both.
 */
#include "commons/logic_config/modes_service.hpp"

#include <boost/asio/post.hpp>

#include "commons/hhub/rest_modes.hpp"
#include "commons/logger/log.hpp"
#include "commons/runtime/runtime.hpp"

namespace commons::logic_config::modes {

namespace asio = boost::asio;
namespace rest = hhub::rest;

namespace {
constexpr std::string_view kTarget = "commons::logic_config::modes";
}  // namespace

// One slot for each value of a `std::uint8_t`, so a mode number indexes the array without a range
// check; all start false.
OperationModeService::OperationModeService() : mode_states_(std::array<bool, 256>{}) {}

void OperationModeService::set_execution_service(std::shared_ptr<OperationModeBlocks> exec) {
  *exec_service_.write() = std::move(exec);
}

auto OperationModeService::get_modes(std::string url, tls::TokenData token, Client client)
    -> Async<std::vector<OperationMode>> {
  // A copy, because the key is moved into the cache call while the fetch still reads `token`. The
  // fetch may capture by reference since the by-value parameters live in the coroutine frame until
  // the await ends.
  auto hub = token.hhub_id;
  co_return co_await modes_.get_or_fetch(std::move(hub), [&] { return rest::get_modes(url, token, client); });
}

auto OperationModeService::refresh(std::string url, tls::TokenData token, Client client) -> Async<void> {
  auto hub = token.hhub_id;
  co_return co_await modes_.refresh(std::move(hub), [&] { return rest::get_modes(url, token, client); });
}

// The change goes out with the token data this call was given; the refresh after it uses copies
// of the same, also when the change renewed the tokens.
auto OperationModeService::add_mode(std::string url, tls::TokenData token, Client client, std::string name)
    -> Async<void> {
  auto hub = token.hhub_id;
  co_return co_await modes_.change_then_refresh(
      std::move(hub), [&] { return rest::add_mode(url, token, client, hhub::body::NewGroup{name}); },
      [&] { return rest::get_modes(url, token, client); });
}

auto OperationModeService::update_mode_name(std::string url, tls::TokenData token, Client client, std::uint8_t id,
                                            std::string name) -> Async<void> {
  auto hub = token.hhub_id;
  co_return co_await modes_.change_then_refresh(
      std::move(hub),
      [&] {
        return rest::update_mode(url, token, client, OperationMode{id, name});
      },
      [&] { return rest::get_modes(url, token, client); });
}

auto OperationModeService::delete_mode(std::string url, tls::TokenData token, Client client, std::uint8_t id)
    -> Async<void> {
  auto hub = token.hhub_id;
  auto deleted = co_await modes_.change_then_refresh(
      std::move(hub), [&] { return rest::delete_mode(url, token, client, hhub::body::LogicConfigRef{id}); },
      [&] { return rest::get_modes(url, token, client); });
  // Reached with success only when both the delete and the refresh worked; after either fails the
  // flag keeps its value.
  if (deleted) (*mode_states_.write())[id] = false;
  co_return deleted;
}

void OperationModeService::clear() { modes_.clear(); }

bool OperationModeService::get_mode_state(std::uint8_t mode_id) const { return (*mode_states_.read())[mode_id]; }

// The flag is written before the queue is looked at, so a run that is still waiting reads the new
// value. Setting mode 3 to true and then to false before its run starts gives one run, which sees
// false.
void OperationModeService::set_mode_state(std::uint8_t mode_id, bool state) {
  (*mode_states_.write())[mode_id] = state;
  auto exec = exec_service_.read();
  if (!*exec) {
    logger::error(kTarget, "Logic block exec service not set");
    return;
  }
  {
    std::lock_guard lock(runs_->mutex);
    if (runs_->is_waiting[mode_id]) return;  // the waiting run will see this flag
    runs_->is_waiting[mode_id] = true;
    // The entry keeps the execution service current at this moment; replacing the service later
    // does not redirect runs already queued.
    runs_->waiting.emplace_back(mode_id, *exec);
    // One drain at a time keeps the runs in order; the active one will reach this entry.
    if (runs_->draining) return;
    runs_->draining = true;
  }
  auto runtime = runtime::Runtime::current();
  if (!runtime) {
    logger::error(kTarget, "Failed to execute operation mode blocks for mode {}: no task runtime", mode_id);
    // No drain will start, so the queue is emptied and `draining` reset. Left set, it would make
    // every later call return above without posting.
    std::lock_guard lock(runs_->mutex);
    runs_->waiting.clear();
    runs_->is_waiting.reset();
    runs_->draining = false;
    return;
  }
  // The task shares ownership of `Runs` and does not touch the service itself, which may be gone
  // by then.
  asio::post(runtime->blocking_pool(), [runs = runs_] { drain(runs); });
}

// Runs the waiting modes one after another, in the order they were asked for, on one thread of
// the blocking pool. A mode stops waiting once its run holds the execution service, so a flag set
// after that queues exactly one more run.
void OperationModeService::drain(const std::shared_ptr<Runs>& runs) {
  for (;;) {
    std::pair<std::uint8_t, std::shared_ptr<OperationModeBlocks>> next;
    {
      std::lock_guard lock(runs->mutex);
      // The empty check and the reset of `draining` share one lock. Otherwise a mode queued
      // between them would count on a drain that is about to end.
      if (runs->waiting.empty()) {
        runs->draining = false;
        return;
      }
      next = std::move(runs->waiting.front());
      runs->waiting.pop_front();
    }
    const std::uint8_t mode_id = next.first;
    bool started = false;
    auto start = [&] {
      std::lock_guard lock(runs->mutex);
      runs->is_waiting[mode_id] = false;
      started = true;
    };
    // The mutex must be free here, because `start` locks it and `std::mutex` is not recursive. It
    // also lets flags be set while blocks run.
    auto ran = next.second->run_operation_mode_blocks(mode_id, start);
    // A run can fail before it calls `start`, as when the execution service no longer exists. The
    // waiting mark must still go, or this mode would never be queued again.
    if (!started) start();
    if (!ran) logger::error(kTarget, "Failed to execute operation mode blocks for mode {}: {}", mode_id, ran.error());
  }
}

}  // namespace commons::logic_config::modes
