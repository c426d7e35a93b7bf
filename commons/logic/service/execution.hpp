#pragma once
// The execution service: runs logic blocks inside the studio. Given a block and what triggers it,
// it finds the block and its descriptor through the logic state service, makes sure the block has
// its state, runs the block's script with the run of its kind (commons/hlvm/hlvm.hpp), follows the
// links from the outputs the run changed, and returns every change, which its caller hands to the
// block event listener.
//
// One service for the process, shared behind its own reader/writer lock
// (`SharedExecutionService`): every caller that runs blocks holds it exclusively for the run and
// again for the hand-over to the listener; reading a block's values or its script source holds it
// shared. Inside, each store is locked for one look-up or copy and never while a script runs.
// The runs share one kept machine, which each run leaves reset, and one index of the
// configuration (blocks, descriptor entries and states by position, links by source), made again
// whenever the blocks, links or descriptors have been written since: a run looks nothing up by
// text id but its trigger's block, and copies no list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "commons/clock.hpp"
#include "commons/hlvm/hlvm.hpp"
#include "commons/hlvm/services.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/events.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "commons/logic/scheduled.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/logic/state.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"

namespace commons::logic::service::execution {

using block::BlockId;
using events::BlockRegisterEvent;
using events::BlockStateEvent;
using repo::descriptors::SharedDescriptorEntry;
using SharedBlockState = logic::state::SharedBlockState;

// Receives the changes of block runs and reports them to the window.
class BlockEventListener {
 public:
  virtual ~BlockEventListener() = default;
  virtual void on_block_events(std::vector<BlockStateEvent> states, std::vector<BlockRegisterEvent> registers) = 0;
};

// What a run and the propagation behind it changed: state changes in order, then register
// changes.
struct ExecutionResult {
  std::vector<BlockStateEvent> states;
  std::vector<BlockRegisterEvent> registers;
};

// The state of every block that has run, by block id. Entries are shared: a run takes its
// block's handle under the table's lock and runs without holding it. Entries are never removed.
class BlockStates {
 public:
  // The block's state: the one kept, or a new one made from the entry's descriptor defaults. A
  // state made from another form of the descriptor first gains the entries this form adds.
  SharedBlockState ensure(const BlockId& id, const SharedDescriptorEntry& entry);
  // The kept state, or none.
  SharedBlockState find(const BlockId& id) const;
  std::size_t size() const;

 private:
  struct Slot {
    SharedBlockState state;
    SharedDescriptorEntry source;  // the descriptor entry the state's entries were last taken from
  };
  mutable std::shared_mutex lock_;
  logic::state::StatePool pool_;  // new states side by side, in the order blocks first need them
  std::unordered_map<BlockId, Slot> map_;
};

// The budget of one propagation: at most this many waves and linked runs per trigger.
struct PropagationBudget {
  std::size_t waves = 10'000;
  std::size_t runs = 100'000;
};

// How a propagation runs one linked block with one linked input as its trigger: the run's result,
// or none when the block's descriptor is not loaded (the block is then skipped).
struct LinkedRuns {
  std::function<std::optional<Result<std::vector<BlockStateEvent>>>(const block::LogicBlock&, const BlockStateEvent&)>
      process;
  std::function<std::optional<Result<BlockRegisterEvent>>(const block::LogicBlock&, const BlockStateEvent&)> output;
};

// Follows the links from the changes, wave by wave, over fixed copies of the block and link
// lists. A wave: every link whose source is a change of the frontier (changes in order, links in
// list order) gives a linked input (the link's destination, the change's value, direction Input);
// then every process block reached, in block-list order, runs once per linked input that reaches
// it (in linked-input order), and its changes are the next frontier; then every output block
// reached runs likewise, and its register changes are collected. The state changes of the result:
// the given changes, then per wave its linked inputs and its process runs' changes. A failing
// block is logged and skipped. Each wave costs in proportion to the links it follows. When the
// budget is reached the propagation stops, logs an error and returns what it has.
ExecutionResult propagate(std::span<const block::LogicBlock> blocks, std::span<const block::LogicBlockLink> links,
                          std::vector<BlockStateEvent> changes, const LinkedRuns& runs, PropagationBudget budget = {});

class LogicBlockExecutionService {
 public:
  LogicBlockExecutionService(std::shared_ptr<state::LogicBlockStateService> logic,
                             std::shared_ptr<BlockEventListener> listener,
                             std::shared_ptr<callback::CallbackScheduler> callback_scheduler,
                             std::shared_ptr<scheduled::ScheduledBlockExecutor> scheduled_executor,
                             std::shared_ptr<hlvm::services::ScheduleLookup> schedule_service,
                             std::shared_ptr<hlvm::services::OperationModeStates> operation_mode_service,
                             std::shared_ptr<const clock::Clock> clock = clock::system());
  ~LogicBlockExecutionService();

  // Runs the block that the pointer names, as the block's group runs (an input block takes only an
  // integer), then the blocks behind its changed outputs. `as_callback` marks the firing of the
  // block's pending callback (whose entry is removed first, whatever the outcome), and
  // `as_config_change` a run after an operation-mode change. Fails with "block not found",
  // "block descriptor not found" or the triggering run's own failure.
  Result<ExecutionResult> execute(const block::VirtualIOPointer& pointer, const descriptors::varval::VarVal& value,
                                  bool as_callback, bool as_config_change, std::optional<hlvm::CallbackCall> call = {});
  // After a change of operation mode `mode_id`: runs, in block-list order, every input block of
  // kind operation mode bound to the mode (with the mode id as its input), then every block whose
  // schedule configuration names a known schedule that follows the mode (as a configuration
  // change). A failing block is logged and skipped; the result holds the others' changes.
  Result<ExecutionResult> execute_operation_mode_blocks(std::uint8_t mode_id);
  // Runs every constant input block once, each with 0 on channel 0, in the repository's order; a
  // block that fails is logged and skipped. Never fails.
  Result<ExecutionResult> execute_all_constant_blocks();
  // The block's current input, output and register values from its state, as changes, without
  // running anything (its state is made first when it has none). Fails with "block not found",
  // "descriptor not found" or "value not found" (a register entry that is no integer).
  Result<ExecutionResult> synchronize_block_state(const BlockId& id) const;

  // The scheduler blocks due now, in the repository's order; with `reset` every one first has
  // both activation times zeroed and its next activation calculated again.
  std::vector<block::LogicBlock> get_due_scheduled_blocks(bool reset);
  // A copy of the block when it is due at `now` (Unix seconds): its last activation is earlier
  // than its next, and the next is not later than now. A block without a next activation (or
  // with `reset`) has it calculated first.
  std::optional<block::LogicBlock> check_scheduled_block(std::int64_t now, bool reset, const block::LogicBlock& block);
  // Calls the block's "std::next_activation_at" and stores its answer as "next_activation_ts";
  // the run's output changes are dropped.
  Status execute_scheduled_block_next_activation_ts_calculation(const block::LogicBlock& block);

  // `execute` of channel 0 with the integer.
  Result<ExecutionResult> execute_with_value(const BlockId& id, std::int64_t value);
  // Runs the block as a scheduled activation, then the blocks behind its changes.
  Result<ExecutionResult> execute_block_without_input(const BlockId& id);
  // The propagation of the changes through the links of the edited configuration.
  ExecutionResult execute_linked_blocks(std::vector<BlockStateEvent> changes);
  // The script source of a loaded descriptor, or none.
  std::optional<std::string> get_script_code(const descriptors::block::LogicBlockDescriptorId& id) const;
  void set_budget(PropagationBudget budget) noexcept { budget_ = budget; }

  // Hands the changes of a run to the listener, under the listener's own lock.
  void notify_listener(std::vector<BlockStateEvent> states, std::vector<BlockRegisterEvent> registers);

  // The scheduled-block task's operations, answered unchanged; without a task they fail as a
  // task that no longer takes commands does.
  Status reset_scheduled_execution() {
    return scheduled_executor_ ? scheduled_executor_->reset() : err("Unable to reset the scheduled execution ts");
  }
  Status start_scheduled_execution() {
    return scheduled_executor_ ? scheduled_executor_->start() : err("Unable to start the scheduled block execution");
  }
  Status stop_scheduled_execution() {
    return scheduled_executor_ ? scheduled_executor_->stop() : err("Unable to stop the scheduled block execution");
  }

  BlockStates& block_states() noexcept { return block_states_; }
  const BlockStates& block_states() const noexcept { return block_states_; }
  // The services every block run passes to its script.
  const hlvm::RunServices& run_services() const noexcept { return run_services_; }
  // The requests of the scripts' http::call (none: the function refuses).
  void set_script_http(std::shared_ptr<hlvm::ext::http::ScriptHttp> http) { run_services_.http = std::move(http); }
  const std::shared_ptr<state::LogicBlockStateService>& logic() const noexcept { return logic_; }

 private:
  struct Topology;
  // The index of the configuration as it is now (made again when it changed).
  std::shared_ptr<Topology> topology();
  // The propagation of the changes that the run of the block at position `producer` of the index
  // `made_in` made; a position of another index than the current one is not used.
  ExecutionResult propagate_from(std::vector<BlockStateEvent> changes, const Topology* made_in, std::uint32_t producer);

  std::shared_ptr<state::LogicBlockStateService> logic_;
  std::shared_ptr<BlockEventListener> listener_;
  std::mutex listener_lock_;
  std::shared_ptr<scheduled::ScheduledBlockExecutor> scheduled_executor_;
  hlvm::RunServices run_services_;    // callback scheduler, schedule service, operation-mode service
  mutable BlockStates block_states_;  // grows under readers too: a synchronisation makes a state
  PropagationBudget budget_;
  // The machine every block run uses, reset after each run (nothing of a run reaches the next);
  // runs hold the service exclusively, one at a time.
  halang::vm::Vm machine_;
  std::shared_ptr<Topology> topology_;
};

using SharedExecutionService = std::shared_ptr<RwLock<LogicBlockExecutionService>>;

}  // namespace commons::logic::service::execution
