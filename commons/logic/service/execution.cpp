#include "commons/logic/service/execution.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"

namespace commons::logic::service::execution {

namespace {

constexpr std::string_view kTarget = "commons::logic::service::execution";

using block::LogicBlock;
using block::VirtualIOPointer;
using descriptors::block::LogicBlockIOType;
using descriptors::block::LogicBlockType;
using descriptors::varval::Number;
using events::BlockIoDirection;
using logic::state::StateKey;
using logic::state::StateKeyView;
using logic::state::StateKind;

// `config` is the run's configuration; it must live while the run runs.
hlvm::BlockRun make_run(const repo::descriptors::BlockDescriptorEntry& entry, const LogicBlock& block,
                        hlvm::BlockConfig& config, SharedBlockState state, halang::vm::Vm& machine,
                        const hlvm::RunServices& services) {
  hlvm::BlockRun run;
  run.machine = &machine;
  run.program = entry.program;
  run.kept = entry.kept.get();
  run.hosts = entry.hosts;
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

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
// A wave that follows this many links or more makes room for its changes before it runs.
constexpr std::size_t kWideWave = 64;

// The blocks of a block list by position and the links by their source, with the position of
// every link's destination, so that a wave only follows its links. A link's source is a listed
// block (its key is the first position of the block's id) or an id of no listed block (a key
// after the positions); a source's links are kept by channel, in link-list order.
class LinkIndex {
 public:
  // `ids` and `groups` give the block list, position by position; the texts of the ids must
  // outlive the index.
  LinkIndex(std::vector<std::string_view> ids, std::vector<LogicBlockType> groups,
            std::vector<block::LogicBlockLink> links)
      : ids_(std::move(ids)), groups_(std::move(groups)), first_(ids_.size()), destination_(links.size(), kNone) {
    position_.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i)
      first_[i] = position_.try_emplace(ids_[i], static_cast<std::uint32_t>(i)).first->second;
    std::vector<std::uint32_t> key(links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
      key[i] = position(links[i].src.block_id.view());
      if (key[i] == kNone)
        key[i] =
            others_.try_emplace(links[i].src.block_id.str(), static_cast<std::uint32_t>(ids_.size() + others_.size()))
                .first->second;
      destination_[i] = position(links[i].dst.block_id.view());
    }
    // Counted by key, then placed in link-list order; each key's links then ordered by channel.
    begin_.assign(ids_.size() + others_.size() + 1, 0);
    for (std::uint32_t k : key) ++begin_[k + 1];
    for (std::size_t k = 1; k < begin_.size(); ++k) begin_[k] += begin_[k - 1];
    entries_.resize(links.size());
    std::vector<std::uint32_t> fill(begin_.begin(), begin_.end() - 1);
    for (std::size_t i = 0; i < links.size(); ++i)
      entries_[fill[key[i]]++] = Entry{links[i].src.channel_id, static_cast<std::uint32_t>(i)};
    for (std::size_t k = 0; k + 1 < begin_.size(); ++k) {
      auto from = entries_.begin() + begin_[k], to = entries_.begin() + begin_[k + 1];
      if (!std::is_sorted(from, to)) std::sort(from, to);
    }
    targets_.reserve(links.size());
    for (auto& l : links) targets_.push_back(std::move(l.dst));
  }

  std::string_view id(std::uint32_t position) const { return ids_[position]; }
  LogicBlockType group(std::uint32_t position) const { return groups_[position]; }
  // The first position of the block with the id, or kNone.
  std::uint32_t position(std::string_view id) const {
    auto it = position_.find(id);
    return it == position_.end() ? kNone : it->second;
  }
  // The destination of the link, and the position of its block (kNone: no listed block).
  const VirtualIOPointer& target(std::uint32_t link) const { return targets_[link]; }
  std::uint32_t destination(std::uint32_t link) const { return destination_[link]; }

  // Whether no link starts from any change, all of them made on the channels of the block at the
  // position (known to be its own).
  bool none_from(std::uint32_t producer, std::span<const BlockStateEvent> changes) const {
    const std::uint32_t k = first_[producer];
    if (begin_[k] == begin_[k + 1]) {
      for (const auto& c : changes)
        if (c.pointer.block_id.view() != ids_[producer]) return false;
      return true;
    }
    return false;
  }

  // Calls `follow` with every link (its index) whose source is the pointer, in link-list order.
  // `producer` is the position of the block whose run made the change (kNone: not known); its
  // id is compared before it stands in for a look-up.
  template <class Follow>
  void each_from(const VirtualIOPointer& pointer, std::uint32_t producer, Follow&& follow) const {
    const auto [from, to] = links_from(pointer, producer);
    for (auto it = from; it != to; ++it) follow(it->link);
  }
  // The number of links whose source is the pointer.
  std::size_t count_from(const VirtualIOPointer& pointer, std::uint32_t producer) const {
    const auto [from, to] = links_from(pointer, producer);
    return static_cast<std::size_t>(to - from);
  }

 private:
  struct Entry {
    std::uint32_t channel;
    std::uint32_t link;
    friend auto operator<=>(const Entry&, const Entry&) = default;
  };
  using Entries = std::vector<Entry>;

  // The entries of the links from the pointer, as each_from describes.
  std::pair<Entries::const_iterator, Entries::const_iterator> links_from(const VirtualIOPointer& pointer,
                                                                         std::uint32_t producer) const {
    std::uint32_t k = kNone;
    if (producer != kNone && ids_[producer] == pointer.block_id.view()) {
      k = first_[producer];
    } else {
      k = position(pointer.block_id.view());
      if (k == kNone) {
        if (others_.empty()) return {entries_.end(), entries_.end()};
        auto it = others_.find(pointer.block_id.view());
        if (it == others_.end()) return {entries_.end(), entries_.end()};
        k = it->second;
      }
    }
    const std::uint32_t channel = pointer.channel_id;
    const auto from = entries_.begin() + begin_[k], to = entries_.begin() + begin_[k + 1];
    const auto first = std::lower_bound(from, to, Entry{channel, 0});
    return {first, std::upper_bound(first, to, Entry{channel, std::numeric_limits<std::uint32_t>::max()})};
  }

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return boost::hash<std::string_view>{}(s); }
  };
  struct TextEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  };
  std::vector<std::string_view> ids_;
  std::vector<LogicBlockType> groups_;
  boost::unordered_flat_map<std::string_view, std::uint32_t, TextHash, TextEqual> position_;
  // Link sources that are no listed block, by their own copy of the id.
  boost::unordered_flat_map<std::string, std::uint32_t, TextHash, TextEqual> others_;
  std::vector<std::uint32_t> first_;        // position -> first position of its id
  std::vector<std::uint32_t> destination_;  // link -> position of its destination block
  std::vector<VirtualIOPointer> targets_;   // link -> its destination
  std::vector<std::uint32_t> begin_;        // key -> its first entry; one more for the end
  Entries entries_;
};

// The propagation over an index: `process` and `output` run the block at a position with one
// linked input as its trigger (none: the block is skipped), as LinkedRuns does; `process`
// appends its changes to the list it is given (nothing when it fails) and answers the outcome.
template <class Process, class Output>
ExecutionResult propagate_over(const LinkIndex& index, std::vector<BlockStateEvent> changes, std::uint32_t producer,
                               Process&& process, Output&& output, PropagationBudget budget) {
  ExecutionResult result;
  if (changes.empty()) return result;

  // The result's states hold the waves as they go: the frontier is a range of them, and so are
  // the wave's linked inputs, which are the runs' triggers.
  result.states = std::move(changes);
  std::size_t frontier_begin = 0, frontier_end = result.states.size();
  // Per frontier change, the block that made it; in the first wave `producer` made every one.
  std::vector<std::uint32_t> producers;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reached;  // (block position, linked input)
  std::vector<std::uint32_t> next_producers;
  std::size_t waves = 0, done = 0;
  bool stopped = false;
  while (frontier_begin != frontier_end && !stopped) {
    if (waves == budget.waves) {
      stopped = true;
      break;
    }
    ++waves;
    const std::size_t linked_begin = result.states.size();
    // Room for a wide wave at once: its linked inputs and about one change of each run behind
    // them, so that the result grows once for it; narrow waves (a chain) grow it as usual.
    std::size_t linked = 0;
    for (std::size_t f = frontier_begin; f < frontier_end; ++f)
      linked += index.count_from(result.states[f].pointer, waves == 1 ? producer : producers[f - frontier_begin]);
    if (const std::size_t wanted = linked_begin + 2 * linked; linked >= kWideWave && wanted > result.states.capacity())
      result.states.reserve(std::max(wanted, 2 * result.states.capacity()));
    reached.clear();
    for (std::size_t f = frontier_begin; f < frontier_end; ++f)
      index.each_from(
          result.states[f].pointer, waves == 1 ? producer : producers[f - frontier_begin], [&](std::uint32_t l) {
            BlockStateEvent input{index.target(l), BlockIoDirection::Input, result.states[f].value};
            result.states.push_back(std::move(input));
            if (const std::uint32_t pos = index.destination(l); pos != kNone)
              reached.emplace_back(pos, static_cast<std::uint32_t>(result.states.size() - 1 - linked_begin));
          });
    // The blocks reached, in list order, each with its linked inputs in their order.
    if (!std::is_sorted(reached.begin(), reached.end())) std::sort(reached.begin(), reached.end());

    // Runs the reached blocks of the group, each once per linked input, and hands each
    // successful run's result to `take`; stops at the run budget.
    auto run_group = [&](LogicBlockType group, std::string_view kind, auto&& run, auto&& take) {
      for (const auto& [pos, j] : reached) {
        if (index.group(pos) != group) continue;
        if (done == budget.runs) {
          stopped = true;
          return;
        }
        auto r = run(pos, result.states[linked_begin + j]);
        if (!r) continue;
        ++done;
        if (!*r) {
          logger::error(kTarget, "Execute {} block ID: {}, error: {}", kind, index.id(pos), r->error());
          continue;
        }
        take(pos, std::move(*r));
      }
    };
    // The process runs append their changes to the result, after the linked inputs, and they are
    // the next frontier; a run reads its trigger before it appends.
    next_producers.clear();
    frontier_begin = result.states.size();
    run_group(
        LogicBlockType::Process, "process",
        [&](std::uint32_t pos, const BlockStateEvent& trigger) {
          const std::size_t before = result.states.size();
          auto r = process(pos, trigger, result.states);
          if (r && *r) next_producers.insert(next_producers.end(), result.states.size() - before, pos);
          return r;
        },
        [](std::uint32_t, const Status&) {});
    frontier_end = result.states.size();
    producers.swap(next_producers);
    if (!stopped)
      run_group(LogicBlockType::Output, "output", output, [&](std::uint32_t, Result<BlockRegisterEvent> reg) {
        result.registers.push_back(std::move(reg).value());
      });
  }
  if (stopped)
    logger::error(kTarget,
                  "Propagation stopped at its budget after {} waves and {} runs; the changes so far are returned",
                  waves, done);
  return result;
}

LinkIndex index_of(std::span<const LogicBlock> blocks, std::vector<block::LogicBlockLink> links) {
  std::vector<std::string_view> ids;
  std::vector<LogicBlockType> groups;
  ids.reserve(blocks.size());
  groups.reserve(blocks.size());
  for (const auto& b : blocks) {
    ids.push_back(b.id.view());
    groups.push_back(b.group);
  }
  return LinkIndex(std::move(ids), std::move(groups), std::move(links));
}

}  // namespace

ExecutionResult propagate(std::span<const LogicBlock> blocks, std::span<const block::LogicBlockLink> links,
                          std::vector<BlockStateEvent> changes, const LinkedRuns& runs, PropagationBudget budget) {
  if (changes.empty()) return ExecutionResult{};
  const LinkIndex index = index_of(blocks, std::vector<block::LogicBlockLink>(links.begin(), links.end()));
  return propagate_over(
      index, std::move(changes), kNone,
      [&](std::uint32_t pos, const BlockStateEvent& trigger,
          std::vector<BlockStateEvent>& into) -> std::optional<Status> {
        auto r = runs.process(blocks[pos], trigger);
        if (!r) return std::nullopt;
        if (!*r) return err(std::move(*r).error());
        into.insert(into.end(), std::make_move_iterator((*r)->begin()), std::make_move_iterator((*r)->end()));
        return Status{};
      },
      [&](std::uint32_t pos, const BlockStateEvent& trigger) { return runs.output(blocks[pos], trigger); }, budget);
}

// The configuration as block runs see it, made again when it changes: the blocks by position
// with their descriptor entries, the links by source, and each block's state once a run has
// needed it (a block's state is the same object for as long as the process runs).
struct LogicBlockExecutionService::Topology {
  std::uint64_t version = 0;
  std::vector<std::shared_ptr<const LogicBlock>> blocks;
  // The blocks' ids side by side, which runs name their blocks by and the index views: a run
  // then reads nothing of its block but its configuration.
  std::vector<BlockId> ids;
  std::vector<SharedDescriptorEntry> entries;  // none: the descriptor is not loaded
  std::vector<SharedBlockState> states;        // none: not needed yet
  std::vector<std::size_t> reached;            // the changes of the block's last propagation
  LinkIndex index;

  Topology(std::uint64_t v, std::vector<std::shared_ptr<const LogicBlock>> b, std::vector<SharedDescriptorEntry> e,
           std::vector<block::LogicBlockLink> links)
      : version(v),
        blocks(std::move(b)),
        ids(copied_ids(blocks)),
        entries(std::move(e)),
        states(blocks.size()),
        reached(blocks.size()),
        index(views_of(ids), groups_of(blocks), std::move(links)) {}

  // The state of the block at the position, whose entry is loaded.
  const SharedBlockState& state(std::uint32_t pos, BlockStates& table) {
    SharedBlockState& s = states[pos];
    if (!s) s = table.ensure(blocks[pos]->id, entries[pos]);
    return s;
  }

  // The run of the block at the position, whose entry is loaded; `config` must live while it runs.
  hlvm::BlockRun run_of(std::uint32_t pos, hlvm::BlockConfig& config, BlockStates& table, halang::vm::Vm& machine,
                        const hlvm::RunServices& services) {
    hlvm::BlockRun run = make_run(*entries[pos], *blocks[pos], config, state(pos, table), machine, services);
    run.block_id = &ids[pos];
    return run;
  }

  static std::vector<BlockId> copied_ids(const std::vector<std::shared_ptr<const LogicBlock>>& blocks) {
    std::vector<BlockId> ids;
    ids.reserve(blocks.size());
    for (const auto& b : blocks) ids.push_back(b->id);
    return ids;
  }
  static std::vector<std::string_view> views_of(const std::vector<BlockId>& ids) {
    std::vector<std::string_view> views;
    views.reserve(ids.size());
    for (const auto& id : ids) views.push_back(id.view());
    return views;
  }
  static std::vector<LogicBlockType> groups_of(const std::vector<std::shared_ptr<const LogicBlock>>& blocks) {
    std::vector<LogicBlockType> groups;
    groups.reserve(blocks.size());
    for (const auto& b : blocks) groups.push_back(b->group);
    return groups;
  }
};

LogicBlockExecutionService::~LogicBlockExecutionService() = default;

std::shared_ptr<LogicBlockExecutionService::Topology> LogicBlockExecutionService::topology() {
  // The version first: a write while the lists are read makes the next run read them again.
  const std::uint64_t version = logic_->configuration_version();
  if (topology_ && topology_->version == version) return topology_;
  auto blocks = logic_->get_shared_blocks();
  auto entries = logic_->get_descriptor_entries(blocks);
  topology_ = std::make_shared<Topology>(version, std::move(blocks), std::move(entries), logic_->get_links());
  return topology_;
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
    auto state = pool_.make(entry->descriptor);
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
    std::shared_ptr<hlvm::services::OperationModeStates> operation_mode_service,
    std::shared_ptr<const clock::Clock> clock)
    : logic_(std::move(logic)),
      listener_(std::move(listener)),
      scheduled_executor_(std::move(scheduled_executor)),
      run_services_{std::move(callback_scheduler), std::move(schedule_service), std::move(operation_mode_service),
                    std::move(clock), nullptr} {}

Result<ExecutionResult> LogicBlockExecutionService::execute(const VirtualIOPointer& pointer,
                                                            const descriptors::varval::VarVal& value, bool as_callback,
                                                            bool as_config_change,
                                                            std::optional<hlvm::CallbackCall> call) {
  // Held for the run: a propagation behind it may find the configuration changed.
  const std::shared_ptr<Topology> topology = this->topology();
  const std::uint32_t pos = topology->index.position(pointer.block_id.view());
  if (pos == kNone) return err("block not found");
  const LogicBlock* block = topology->blocks[pos].get();
  const SharedDescriptorEntry& entry = topology->entries[pos];
  if (!entry) return err("block descriptor not found");
  const SharedBlockState& state = topology->state(pos, block_states_);
  // A callback run takes away its own pending-callback entry only: a callback set again after a
  // clear has an entry of its own.
  if (as_callback) {
    if (call && call->id)
      state->remove_if_holds(StateKeyView{StateKind::Callback, {}}, static_cast<std::int64_t>(*call->id));
    else
      state->remove(StateKey::callback());
  }
  hlvm::BlockConfig config;
  hlvm::BlockRun run = topology->run_of(pos, config, block_states_, machine_, run_services_);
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
      return propagate_from(std::move(changes).value(), topology.get(), pos);
    }
    case LogicBlockType::Process: {
      const BlockStateEvent trigger{pointer, BlockIoDirection::Input, hlvm::ext::to_channel_value(value)};
      auto changes = hlvm::execute_process(std::move(run), trigger);
      if (!changes) return err(std::move(changes).error());
      return propagate_from(std::move(changes).value(), topology.get(), pos);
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
  const std::shared_ptr<Topology> topology = this->topology();
  const std::uint32_t pos = topology->index.position(id.view());
  if (pos == kNone) return err("block not found");
  const SharedDescriptorEntry& entry = topology->entries[pos];
  if (!entry) return err("block descriptor not found");
  hlvm::BlockConfig config;
  auto changes = hlvm::next_activation_at(topology->run_of(pos, config, block_states_, machine_, run_services_), true);
  if (!changes) return err(std::move(changes).error());
  return propagate_from(std::move(changes).value(), topology.get(), pos);
}

ExecutionResult LogicBlockExecutionService::execute_linked_blocks(std::vector<BlockStateEvent> changes) {
  return propagate_from(std::move(changes), nullptr, kNone);
}

ExecutionResult LogicBlockExecutionService::propagate_from(std::vector<BlockStateEvent> changes,
                                                           const Topology* made_in, std::uint32_t producer) {
  if (changes.empty()) return ExecutionResult{};
  // The configuration as it is now, fixed for the whole propagation.
  const std::shared_ptr<Topology> topology = this->topology();
  Topology& t = *topology;
  if (&t != made_in) producer = kNone;
  // Changes from which no link starts are the whole result; a budget of no waves still goes
  // through the propagation, which reports it.
  if (producer != kNone && budget_.waves > 0 && t.index.none_from(producer, changes))
    return ExecutionResult{std::move(changes), {}};
  // A block's propagations mostly reach as far as its last one did: the result is made that
  // big at once instead of growing by doubling (and moving every change it holds so far).
  if (producer != kNone && t.reached[producer] > changes.capacity()) changes.reserve(t.reached[producer]);
  ExecutionResult result = propagate_over(
      t.index, std::move(changes), producer,
      [&](std::uint32_t pos, const BlockStateEvent& trigger,
          std::vector<BlockStateEvent>& into) -> std::optional<Status> {
        const SharedDescriptorEntry& entry = t.entries[pos];
        if (!entry) return std::nullopt;
        hlvm::BlockConfig config;
        return hlvm::execute_process(t.run_of(pos, config, block_states_, machine_, run_services_), trigger, into);
      },
      [&](std::uint32_t pos, const BlockStateEvent& trigger) -> std::optional<Result<BlockRegisterEvent>> {
        const SharedDescriptorEntry& entry = t.entries[pos];
        if (!entry) return std::nullopt;
        hlvm::BlockConfig config;
        return hlvm::execute_output(t.run_of(pos, config, block_states_, machine_, run_services_), trigger);
      },
      budget_);
  if (producer != kNone) t.reached[producer] = result.states.size();
  return result;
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
    all.states.insert(all.states.end(), std::make_move_iterator(r->states.begin()),
                      std::make_move_iterator(r->states.end()));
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
    logger::debug(kTarget, "Block scheduler - block w/ next activation ts - block ID {}, timestamp: {}", block.id.str(),
                  *next);
  }
  if (next && last && *last < *next && *next <= now) return block;
  return std::nullopt;
}

Status LogicBlockExecutionService::execute_scheduled_block_next_activation_ts_calculation(const LogicBlock& block) {
  auto entry = logic_->get_descriptor_entry(block.descriptor_id);
  if (!entry) return err("block descriptor not found for block ID: " + block.id.str());
  hlvm::BlockConfig config;
  hlvm::BlockRun run = make_run(*entry, block, config, block_states_.ensure(block.id, entry), machine_, run_services_);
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
