#include "commons/logic/service/execution.hpp"

#include <utility>

namespace commons::logic::service::execution {

SharedBlockState BlockStates::ensure(const BlockId& id, const SharedDescriptorEntry& entry) {
  {
    std::shared_lock guard(lock_);
    auto it = map_.find(id);
    if (it != map_.end() && it->second.source == entry) return it->second.state;
  }
  std::unique_lock guard(lock_);
  auto it = map_.find(id);
  if (it == map_.end()) {
    auto state = logic::state::LogicBlockState::from_descriptor(entry->descriptor);
    map_.emplace(id, Slot{state, entry});
    return state;
  }
  if (it->second.source != entry) {
    it->second.state->add_missing(entry->descriptor);
    it->second.source = entry;
  }
  return it->second.state;
}

SharedBlockState BlockStates::find(const BlockId& id) const {
  std::shared_lock guard(lock_);
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second.state;
}

std::size_t BlockStates::size() const {
  std::shared_lock guard(lock_);
  return map_.size();
}

LogicBlockExecutionService::LogicBlockExecutionService(
    std::shared_ptr<state::LogicBlockStateService> logic, std::shared_ptr<BlockEventListener> listener,
    std::shared_ptr<callback::CallbackScheduler> callback_scheduler,
    std::shared_ptr<scheduled::ScheduledBlockExecutor> scheduled_executor,
    std::shared_ptr<hlvm::services::ScheduleLookup> schedule_service,
    std::shared_ptr<hlvm::services::OperationModeStates> operation_mode_service)
    : logic_(std::move(logic)),
      listener_(std::move(listener)),
      scheduled_executor_(std::move(scheduled_executor)),
      run_services_{std::move(callback_scheduler), std::move(schedule_service), std::move(operation_mode_service)} {}

void LogicBlockExecutionService::notify_listener(std::vector<BlockStateEvent> states,
                                                 std::vector<BlockRegisterEvent> registers) {
  std::lock_guard guard(listener_lock_);
  if (listener_) listener_->on_block_events(std::move(states), std::move(registers));
}

}  // namespace commons::logic::service::execution
