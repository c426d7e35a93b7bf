#pragma once
// `OperationModeService` is the studio's one holder of everything about the hub's operation modes
// (commons/logic_config/modes.hpp): the cached list of the connected hub (fetched when first needed, refreshed after
// every change the studio makes, dropped on disconnect and when another hub connects), the create, rename and delete of
// a mode, and the local active flag of each mode, which block scripts read and set. Setting a flag runs the blocks that
// depend on operation modes, in the background, through the execution service.
//
//   auto modes = co_await service.get_modes(session.get_url(), token, session.http_client());
//   co_await service.add_mode(url, token, client, "Holiday");   // PUT, then a refresh of the list
//   service.set_mode_state(3, true);                             // returns at once; the blocks run later

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/hhub/list_cache.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/hlvm/services.hpp"
#include "commons/logic_config/modes.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"
#include "commons/tls/tokens.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace commons::logic_config::modes {

using hhub::problem::Error;

// What the runs of a mode's blocks need of the execution service.
class OperationModeBlocks {
 public:
  virtual ~OperationModeBlocks() = default;
  // Within one exclusive section of the execution service: calls `started` as soon as the
  // section is entered, runs the blocks that depend on operation modes for this mode and hands
  // their changes to the block event listener. Fails with the run's error text.
  virtual Status run_operation_mode_blocks(std::uint8_t mode_id, const std::function<void()>& started) = 0;
};

// The execution service behind its reader/writer lock as `OperationModeBlocks`: any service with
// execute_operation_mode_blocks(mode) -> Result<{states, registers}> and
// notify_listener(states, registers).
// The execution service reads the mode flags of the mode service that holds this adapter, so the
// adapter does not keep the execution service alive: that would be a cycle that is never freed.
template <class Service>
class ExecutionModeBlocks final : public OperationModeBlocks {
 public:
  explicit ExecutionModeBlocks(const std::shared_ptr<RwLock<Service>>& service) : service_(service) {}
  Status run_operation_mode_blocks(std::uint8_t mode_id, const std::function<void()>& started) override {
    auto locked = service_.lock();
    if (!locked) return err("Logic block exec service not set");
    auto service = locked->write();
    started();
    auto changes = service->execute_operation_mode_blocks(mode_id);
    if (!changes) return err(std::move(changes).error());
    service->notify_listener(std::move(changes->states), std::move(changes->registers));
    return {};
  }

 private:
  std::weak_ptr<RwLock<Service>> service_;
};

class OperationModeService final : public hlvm::services::OperationModeStates {
 public:
  using Client = std::shared_ptr<const tls::HttpsClient>;
  template <class T>
  using Async = boost::asio::awaitable<Result<T, Error>>;

  OperationModeService();

  // Replaces the execution service that set flags start runs on (set once, at set-up).
  void set_execution_service(std::shared_ptr<OperationModeBlocks> exec);

  // The cached list of the token's hub, else GET "v1/modes" (stored unless dropped meanwhile).
  Async<std::vector<OperationMode>> get_modes(std::string url, tls::TokenData token, Client client);
  // Drops the list and fetches it again.
  Async<void> refresh(std::string url, tls::TokenData token, Client client);
  // The change on the hub, then a refresh; a failed refresh is the change's error although the
  // hub made the change. A refused change refreshes nothing.
  Async<void> add_mode(std::string url, tls::TokenData token, Client client, std::string name);
  Async<void> update_mode_name(std::string url, tls::TokenData token, Client client, std::uint8_t id, std::string name);
  // After a successful refresh the mode's active flag is removed as well.
  Async<void> delete_mode(std::string url, tls::TokenData token, Client client, std::uint8_t id);

  // Drops the list (disconnect); the flags stay.
  void clear();

  // The mode's active flag; false when it has none.
  bool get_mode_state(std::uint8_t mode_id) const override;
  // Stores the flag and has the mode's blocks run on the blocking pool; returns at once. A mode
  // has at most one run waiting: a flag set while one waits joins it, one set while a run is
  // under way makes exactly one more.
  void set_mode_state(std::uint8_t mode_id, bool state) override;

 private:
  struct Runs {
    std::mutex mutex;
    std::deque<std::pair<std::uint8_t, std::shared_ptr<OperationModeBlocks>>> waiting;
    std::bitset<256> is_waiting;
    bool draining = false;
  };
  static void drain(const std::shared_ptr<Runs>& runs);

  hhub::HubListCache<OperationMode> modes_;
  RwLock<std::shared_ptr<OperationModeBlocks>> exec_service_;
  RwLock<std::array<bool, 256>> mode_states_;
  std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

}  // namespace commons::logic_config::modes
