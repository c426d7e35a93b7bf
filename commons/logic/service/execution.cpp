#include "commons/logic/service/execution.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"

namespace commons::logic::service::execution {

namespace {

constexpr std::string_view kTarget = "commons::logic::service::execution";

using block::LogicBlock;
using block::VirtualIOPointer;
using descriptors::block::LogicBlockType;
using events::BlockIoDirection;
using descriptors::block::LogicBlockIOType;
using descriptors::varval::Number;
using logic::state::StateKey;
using logic::state::StateKeyView;
using logic::state::StateKind;

struct PointerHash {
  std::size_t operator()(const VirtualIOPointer& p) const noexcept {
    return std::hash<std::string_view>{}(p.block_id.view()) ^ (static_cast<std::size_t>(p.channel_id) * 0x9e3779b97f4a7c15ULL);
  }
};

// `config` is the run's configuration; it must live while the run runs.
hlvm::BlockRun make_run(const repo::descriptors::BlockDescriptorEntry& entry, const LogicBlock& block,
                        hlvm::BlockConfig& config, SharedBlockState state, const hlvm::RunServices& services) {
  hlvm::BlockRun run;
  run.program = entry.program;
  run.kept = entry.kept.get();
  run.block_id = &block.id;
  // A block gets its configuration only when its descriptor declares config variables.
  if (!entry.descriptor.config.empty()) {
    config = hlvm::BlockConfig{&block.config, entry.descriptor.config};
    run.config = &config;
  }
  run.state = std::move(state);
  run.outputs = entry.descriptor.outputs;
  run.inputs = entry.descriptor.inputs;
  run.services = &services;
  return run;
}

// A block's configuration value read as a signed decimal integer: one optional sign, then digits.
std::optional<std::int64_t> config_integer(const LogicBlock& block, const std::string& key) {
  auto it = block.config.find(key);
  if (it == block.config.end()) return std::nullopt;
  auto value = json::parse_i64(it->second);
  if (!value) return std::nullopt;
  return *value;
}

bool is_operation_mode_block(std::uint8_t mode_id, const LogicBlock& block) {
  if (block.group != LogicBlockType::Input || block.io_type != descriptors::block::LogicBlockIOType::OperationMode)
    return false;
  auto mode = config_integer(block, "operation_mode");
  return mode && *mode == mode_id;
}

// Some schedule variable of the block's descriptor names a known schedule (its id taken modulo
// 256) whose modes include `mode_id`.
bool is_schedule_based_block(const repo::descriptors::BlockDescriptorEntry& entry,
                             const hlvm::services::ScheduleLookup* schedules, std::uint8_t mode_id,
                             const LogicBlock& block) {
  if (schedules == nullptr) return false;
  for (const auto& variable : entry.descriptor.config) {
    if (variable.kind != descriptors::block::LogicBlockDescriptorVariableType::Schedule) continue;
    auto id = config_integer(block, variable.id);
    if (!id) continue;
    auto schedule = schedules->get_schedule(static_cast<std::uint8_t>(static_cast<std::uint64_t>(*id) & 0xFF));
    if (schedule && std::find(schedule->m.begin(), schedule->m.end(), mode_id) != schedule->m.end()) return true;
  }
  return false;
}

void append(ExecutionResult& total, ExecutionResult part) {
  total.states.insert(total.states.end(), std::make_move_iterator(part.states.begin()),
                      std::make_move_iterator(part.states.end()));
  total.registers.insert(total.registers.end(), std::make_move_iterator(part.registers.begin()),
                         std::make_move_iterator(part.registers.end()));
}

}  // namespace

ExecutionResult propagate(std::span<const LogicBlock> blocks, std::span<const block::LogicBlockLink> links,
                          std::vector<BlockStateEvent> changes, const LinkedRuns& runs, PropagationBudget budget) {
  // Per propagation: source pointer to its links in list order, block id to its list position.
  std::unordered_map<VirtualIOPointer, std::vector<std::size_t>, PointerHash> from;
  from.reserve(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) from[links[i].src].push_back(i);
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) position.emplace(blocks[i].id.view(), i);

  ExecutionResult result;
  result.states = changes;
  std::vector<BlockStateEvent> frontier = std::move(changes);
  std::size_t waves = 0, done = 0;
  bool stopped = false;
  while (!frontier.empty() && !stopped) {
    if (waves == budget.waves) {
      stopped = true;
      break;
    }
    ++waves;
    std::vector<BlockStateEvent> linked;
    for (const auto& change : frontier) {
      auto it = from.find(change.pointer);
      if (it == from.end()) continue;
      for (std::size_t i : it->second)
        linked.push_back(BlockStateEvent{links[i].dst, BlockIoDirection::Input, change.value});
    }
    result.states.insert(result.states.end(), linked.begin(), linked.end());
    // The blocks reached, in list order, each with its linked inputs in their order.
    std::vector<std::pair<std::size_t, std::size_t>> reached;
    reached.reserve(linked.size());
    for (std::size_t j = 0; j < linked.size(); ++j) {
      auto it = position.find(linked[j].pointer.block_id.view());
      if (it != position.end()) reached.emplace_back(it->second, j);
    }
    std::stable_sort(reached.begin(), reached.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    // Runs the reached blocks of the group, each once per linked input, and hands each
    // successful run's result to `take`; stops at the run budget.
    auto run_group = [&](LogicBlockType group, std::string_view kind, const auto& run, auto&& take) {
      for (const auto& [pos, j] : reached) {
        const LogicBlock& b = blocks[pos];
        if (b.group != group) continue;
        if (done == budget.runs) {
          stopped = true;
          return;
        }
        auto r = run(b, linked[j]);
        if (!r) continue;
        ++done;
        if (!*r) {
          logger::error(kTarget, "Execute {} block ID: {}, error: {}", kind, b.id.str(), r->error());
          continue;
        }
        take(std::move(*r).value());
      }
    };
    std::vector<BlockStateEvent> next;
    run_group(LogicBlockType::Process, "process", runs.process, [&](std::vector<BlockStateEvent> produced) {
      next.insert(next.end(), std::make_move_iterator(produced.begin()), std::make_move_iterator(produced.end()));
    });
    result.states.insert(result.states.end(), next.begin(), next.end());
    if (!stopped)
      run_group(LogicBlockType::Output, "output", runs.output,
                [&](BlockRegisterEvent reg) { result.registers.push_back(std::move(reg)); });
    frontier = std::move(next);
  }
  if (stopped)
    logger::error(kTarget, "Propagation stopped at its budget after {} waves and {} runs; the changes so far are returned",
                  waves, done);
  return result;
}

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
    std::shared_ptr<hlvm::services::OperationModeStates> operation_mode_service, std::shared_ptr<const clock::Clock> clock)
    : logic_(std::move(logic)),
      listener_(std::move(listener)),
      scheduled_executor_(std::move(scheduled_executor)),
      run_services_{std::move(callback_scheduler), std::move(schedule_service), std::move(operation_mode_service),
                    std::move(clock), nullptr} {}

Result<ExecutionResult> LogicBlockExecutionService::execute(const VirtualIOPointer& pointer,
                                                            const descriptors::varval::VarVal& value, bool as_callback,
                                                            bool as_config_change, std::optional<hlvm::CallbackCall> call) {
  auto block = logic_->get_block(pointer.block_id);
  if (!block) return err("block not found");
  auto entry = logic_->get_descriptor_entry(block->descriptor_id);
  if (!entry) return err("block descriptor not found");
  auto state = block_states_.ensure(block->id, entry);
  // A callback run takes away its own pending-callback entry only: a callback set again after a
  // clear has an entry of its own.
  if (as_callback) {
    if (call && call->id)
      state->remove_if_holds(StateKeyView{StateKind::Callback, {}}, static_cast<std::int64_t>(*call->id));
    else
      state->remove(StateKey::callback());
  }
  hlvm::BlockConfig config;
  hlvm::BlockRun run = make_run(*entry, *block, config, std::move(state), run_services_);
  run.callback = as_callback;
  run.config_change = as_config_change;
  run.call = std::move(call);
  switch (block->group) {
    case LogicBlockType::Input: {
      const auto* number = std::get_if<descriptors::varval::Number>(&value);
      if (number == nullptr || !number->is_int()) {
        logger::error(kTarget, "Only Number::Int can be passed as an input to an Input block");
        return ExecutionResult{};
      }
      auto changes = hlvm::execute_input(std::move(run), std::get<std::int64_t>(number->v));
      if (!changes) return err(std::move(changes).error());
      return execute_linked_blocks(std::move(changes).value());
    }
    case LogicBlockType::Process: {
      const BlockStateEvent trigger{pointer, BlockIoDirection::Input, hlvm::ext::to_channel_value(value)};
      auto changes = hlvm::execute_process(std::move(run), trigger);
      if (!changes) return err(std::move(changes).error());
      return execute_linked_blocks(std::move(changes).value());
    }
    case LogicBlockType::Output:
      break;
  }
  const BlockStateEvent trigger{pointer, BlockIoDirection::Input, hlvm::ext::to_channel_value(value)};
  auto reg = hlvm::execute_output(std::move(run), trigger);
  if (!reg) return err(std::move(reg).error());
  ExecutionResult out;
  out.registers.push_back(std::move(reg).value());
  return out;
}

Result<ExecutionResult> LogicBlockExecutionService::execute_operation_mode_blocks(std::uint8_t mode_id) {
  // Both selections are made before any block runs.
  const std::vector<LogicBlock> blocks = logic_->get_linked_blocks();
  std::vector<const LogicBlock*> by_mode, by_schedule;
  for (const auto& b : blocks)
    if (is_operation_mode_block(mode_id, b)) by_mode.push_back(&b);
  for (const auto& b : blocks) {
    auto entry = logic_->get_descriptor_entry(b.descriptor_id);
    if (entry && is_schedule_based_block(*entry, run_services_.schedules.get(), mode_id, b)) by_schedule.push_back(&b);
  }
  const auto value = descriptors::varval::Number::Int(mode_id);
  ExecutionResult total;
  for (const LogicBlock* b : by_mode) {
    auto r = execute(VirtualIOPointer{b->id, 0}, value, false, false);
    if (!r) {
      logger::warn(kTarget, "Failed to execute operation mode block {}: {}", b->id.str(), r.error());
      continue;
    }
    append(total, std::move(r).value());
  }
  for (const LogicBlock* b : by_schedule) {
    auto r = execute(VirtualIOPointer{b->id, 0}, value, false, true);
    if (!r) {
      logger::warn(kTarget, "Failed to execute schedule-based block {}: {}", b->id.str(), r.error());
      continue;
    }
    append(total, std::move(r).value());
  }
  return total;
}

Result<ExecutionResult> LogicBlockExecutionService::execute_with_value(const BlockId& id, std::int64_t value) {
  return execute(VirtualIOPointer{id, 0}, descriptors::varval::Number::Int(value), false, false);
}

Result<ExecutionResult> LogicBlockExecutionService::execute_block_without_input(const BlockId& id) {
  auto block = logic_->get_block(id);
  if (!block) return err("block not found");
  auto entry = logic_->get_descriptor_entry(block->descriptor_id);
  if (!entry) return err("block descriptor not found");
  hlvm::BlockConfig config;
  auto changes = hlvm::next_activation_at(make_run(*entry, *block, config, block_states_.ensure(block->id, entry), run_services_), true);
  if (!changes) return err(std::move(changes).error());
  return execute_linked_blocks(std::move(changes).value());
}

ExecutionResult LogicBlockExecutionService::execute_linked_blocks(std::vector<BlockStateEvent> changes) {
  if (changes.empty()) return ExecutionResult{};
  // One copy of each list per propagation: what changes meanwhile is not seen.
  const std::vector<LogicBlock> blocks = logic_->get_linked_blocks();
  const std::vector<block::LogicBlockLink> links = logic_->get_links();
  LinkedRuns runs;
  runs.process = [this](const LogicBlock& b, const BlockStateEvent& trigger) -> std::optional<Result<std::vector<BlockStateEvent>>> {
    auto entry = logic_->get_descriptor_entry(b.descriptor_id);
    if (!entry) return std::nullopt;
    hlvm::BlockConfig config;
    return hlvm::execute_process(make_run(*entry, b, config, block_states_.ensure(b.id, entry), run_services_), trigger);
  };
  runs.output = [this](const LogicBlock& b, const BlockStateEvent& trigger) -> std::optional<Result<BlockRegisterEvent>> {
    auto entry = logic_->get_descriptor_entry(b.descriptor_id);
    if (!entry) return std::nullopt;
    hlvm::BlockConfig config;
    return hlvm::execute_output(make_run(*entry, b, config, block_states_.ensure(b.id, entry), run_services_), trigger);
  };
  return propagate(blocks, links, std::move(changes), runs, budget_);
}

Result<ExecutionResult> LogicBlockExecutionService::execute_all_constant_blocks() {
  std::vector<LogicBlock> constants;
  for (auto& b : logic_->get_linked_blocks())
    if (b.group == LogicBlockType::Input && b.io_type == LogicBlockIOType::Constant) constants.push_back(std::move(b));
  logger::info(kTarget, "Executing {} constant blocks", constants.size());
  ExecutionResult all;
  for (const auto& b : constants) {
    auto r = execute(VirtualIOPointer{b.id, 0}, Number::Int(0), false, false);
    if (!r) {
      logger::warn(kTarget, "Failed to execute constant block {}: {}", b.id.str(), r.error());
      continue;
    }
    all.states.insert(all.states.end(), std::make_move_iterator(r->states.begin()), std::make_move_iterator(r->states.end()));
    all.registers.insert(all.registers.end(), std::make_move_iterator(r->registers.begin()),
                         std::make_move_iterator(r->registers.end()));
  }
  return all;
}

Result<ExecutionResult> LogicBlockExecutionService::synchronize_block_state(const BlockId& id) const {
  auto block = logic_->get_block(id);
  if (!block) return err("block not found");
  auto entry = logic_->get_descriptor_entry(block->descriptor_id);
  if (!entry) return err("descriptor not found");
  auto state = block_states_.ensure(block->id, entry);
  if (!state) return err("block not found");
  const auto& inputs = entry->descriptor.inputs;
  const auto& outputs = entry->descriptor.outputs;
  auto channel_of = [](const auto& list, const std::string& var) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].variable.id == var) return static_cast<std::uint32_t>(i + 1);
    return std::nullopt;
  };
  ExecutionResult out;
  for (const auto& [key, value] : state->snapshot()) {
    switch (key.kind) {
      case StateKind::State:
      case StateKind::Callback:  // a pending callback is no value of the block
        break;
      case StateKind::Input:
      case StateKind::Output: {
        const bool input = key.kind == StateKind::Input;
        if (auto ch = channel_of(input ? inputs : outputs, key.id))
          out.states.push_back(BlockStateEvent{VirtualIOPointer{block->id, *ch},
                                               input ? BlockIoDirection::Input : BlockIoDirection::Output,
                                               hlvm::ext::to_channel_value(value)});
        break;
      }
      case StateKind::InputRegister:
      case StateKind::OutputRegister: {
        const auto* n = std::get_if<Number>(&value);
        if (n == nullptr || !n->is_int()) return err("value not found");
        out.registers.push_back(BlockRegisterEvent{block->id.str(), std::get<std::int64_t>(n->v)});
        break;
      }
    }
  }
  return out;
}

std::vector<LogicBlock> LogicBlockExecutionService::get_due_scheduled_blocks(bool reset) {
  const std::int64_t now = run_services_.clock->unix_now();
  std::vector<LogicBlock> due;
  for (const auto& b : logic_->get_linked_blocks()) {
    if (b.io_type != LogicBlockIOType::Scheduler) continue;
    if (auto d = check_scheduled_block(now, reset, b)) due.push_back(std::move(*d));
  }
  return due;
}

namespace {

std::optional<std::int64_t> activation_ts(const logic::state::LogicBlockState& state, std::string_view name) {
  auto v = state.get(StateKeyView{StateKind::State, name});
  if (!v) return std::nullopt;
  const auto* n = std::get_if<Number>(&*v);
  if (n == nullptr || !n->is_int()) return std::nullopt;
  return std::get<std::int64_t>(n->v);
}

}  // namespace

std::optional<LogicBlock> LogicBlockExecutionService::check_scheduled_block(std::int64_t now, bool reset,
                                                                           const LogicBlock& block) {
  if (auto entry = logic_->get_descriptor_entry(block.descriptor_id)) block_states_.ensure(block.id, entry);
  auto state = block_states_.find(block.id);
  if (!state) return std::nullopt;
  auto next = activation_ts(*state, "next_activation_ts");
  auto last = activation_ts(*state, "last_activation_ts");
  if (!next || *next == 0 || reset) {
    logger::debug(kTarget, "Block scheduler - block w/o next activation ts - calculating, block ID {}", block.id.str());
    if (reset) {
      state->insert_entry(StateKey::state("next_activation_ts"), Number::Int(0));
      state->insert_entry(StateKey::state("last_activation_ts"), Number::Int(0));
    }
    if (auto calculated = execute_scheduled_block_next_activation_ts_calculation(block); !calculated)
      logger::error(kTarget, "execute_scheduled_block_next_activation_ts_calculation failed: {}", calculated.error());
    else
      logger::debug(kTarget, "execute_scheduled_block_next_activation_ts_calculation executed successfully");
    next = activation_ts(*state, "next_activation_ts");
    last = activation_ts(*state, "last_activation_ts");
  } else {
    logger::debug(kTarget, "Block scheduler - block w/ next activation ts - block ID {}, timestamp: {}", block.id.str(), *next);
  }
  if (next && last && *last < *next && *next <= now) return block;
  return std::nullopt;
}

Status LogicBlockExecutionService::execute_scheduled_block_next_activation_ts_calculation(const LogicBlock& block) {
  auto entry = logic_->get_descriptor_entry(block.descriptor_id);
  if (!entry) return err("block descriptor not found for block ID: " + block.id.str());
  hlvm::BlockConfig config;
  hlvm::BlockRun run = make_run(*entry, block, config, block_states_.ensure(block.id, entry), run_services_);
  run.outputs = {};  // output functions of the calculation find no output
  auto changes = hlvm::next_activation_at(std::move(run), false);
  if (!changes) return err(std::move(changes).error());
  return {};
}

std::optional<std::string> LogicBlockExecutionService::get_script_code(
    const descriptors::block::LogicBlockDescriptorId& id) const {
  return logic_->get_script_code(id);
}

void LogicBlockExecutionService::notify_listener(std::vector<BlockStateEvent> states,
                                                 std::vector<BlockRegisterEvent> registers) {
  std::lock_guard guard(listener_lock_);
  if (listener_) listener_->on_block_events(std::move(states), std::move(registers));
}

}  // namespace commons::logic::service::execution
