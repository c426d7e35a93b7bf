/*
 * Runs blocks in the studio, controls their periodic execution and reads script sources, all
 * through the locked execution service. Calls that change something take the write lock, and pure
 * reads take the read lock. A run returns its state and register changes, which are then moved on
 * to the listener; a failed run returns before that point.
 */
#include "desktop/logic/interface/execution.hpp"

#include <string_view>
#include <utility>

#include "commons/logger/log.hpp"

namespace hlvn::logic::interface::execution {
namespace {

constexpr std::string_view kTarget = "hlvn::logic::interface::execution";

}  // namespace

commons::Status logic_execute(ExecutionService& service, const std::string& block_id,
                              std::optional<std::int64_t> value) {
  if (value) {
    commons::logger::info(kTarget, "logic:logic_execute: block: {}, io: Some({})", block_id, *value);
  } else {
    commons::logger::info(kTarget, "logic:logic_execute: block: {}, io: None", block_id);
  }
  // The guard is a named variable so that it lives until the function returns, covering both the
  // run and the hand-over. Using a temporary guard for each call would let another run slip in
  // between.
  auto guard = service.write();
  const commons::logic::block::BlockId id(block_id);
  // The test is whether a value is present, not whether it is non-zero: a value of 0 still goes to
  // execute_with_value, and only an absent one takes the run without input.
  auto result = value ? guard->execute_with_value(id, *value) : guard->execute_block_without_input(id);
  if (!result) return commons::err(std::move(result).error());
  guard->notify_listener(std::move(result->states), std::move(result->registers));
  return {};
}

commons::Status logic_execute_all_constant_blocks(ExecutionService& service) {
  commons::logger::info(kTarget, "logic:logic_execute_all_constant_blocks");
  auto guard = service.write();
  auto result = guard->execute_all_constant_blocks();
  if (!result) return commons::err(std::move(result).error());
  guard->notify_listener(std::move(result->states), std::move(result->registers));
  return {};
}

commons::Status logic_synchronize_blocks_state(ExecutionService& service, const std::string& block_id) {
  commons::logger::info(kTarget, "logic:logic_synchronize_blocks_state: block: {}", block_id);
  // Read under the shared lock; the hand-over under the exclusive one, which another run may take
  // in between (the values read are then the older ones, sent after that run's).
  auto result = service.read()->synchronize_block_state(commons::logic::block::BlockId(block_id));
  if (!result) return commons::err(std::move(result).error());
  // The read guard was a temporary that ended with its own statement, so this thread no longer
  // holds the shared lock when it asks for the exclusive one.
  service.write()->notify_listener(std::move(result->states), std::move(result->registers));
  return {};
}

commons::Status logic_scheduled_exec_start(ExecutionService& service) {
  commons::logger::info(kTarget, "logic:logic_scheduled_exec_start");
  // The temporary guard lasts until the call has returned its status, so the lock covers the whole
  // call.
  return service.write()->start_scheduled_execution();
}

commons::Status logic_scheduled_exec_stop(ExecutionService& service) {
  commons::logger::info(kTarget, "logic:logic_scheduled_exec_stop");
  return service.write()->stop_scheduled_execution();
}

commons::Status logic_scheduled_exec_reset(ExecutionService& service) {
  commons::logger::info(kTarget, "logic:logic_scheduled_exec_reset");
  return service.write()->reset_scheduled_execution();
}

// The text is returned as a string of its own, so the caller can use it after the read lock is
// released.
std::optional<std::string> logic_get_script_code(const ExecutionService& service,
                                                 const commons::descriptors::block::LogicBlockDescriptorId& id) {
  commons::logger::info(kTarget, "logic:logic_get_script_code");
  return service.read()->get_script_code(id);
}

}  // namespace hlvn::logic::interface::execution
