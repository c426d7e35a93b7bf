/*
 * Keeps the logic configuration of a hub (rooms, blocks, links) together with the loaded block
 * descriptors, and carries out edits on it with an undo history. Reads take a store's read lock
 * for the length of one statement or one look-up, and hand back results by value. Edits arrive as
 * commands: `execute_command` passes this service to the editor functions, then records the
 * command, and `undo_command` takes the newest one back. Saved blocks first get their empty
 * settings filled from the descriptor. A whole configuration is replaced in the store before the
 * block and link caches follow, and this empties the history.
 */
#include "commons/logic/service/state.hpp"

#include "commons/logger/log.hpp"
#include "commons/logic/repo/keys.hpp"

namespace commons::logic::service::state {

using descriptors::block::LogicBlockDescriptorVariableType;

LogicBlockStateService::LogicBlockStateService(commons::config::SharedConfig config,
                                               std::shared_ptr<storage::Storage> store, SharedRooms rooms,
                                               SharedLinks links, SharedBlocks blocks, SharedDescriptors descriptors,
                                               BlocksDirSource local_blocks_dir)
    : config_(std::move(config)),
      store_(std::move(store)),
      rooms_(std::move(rooms)),
      links_(std::move(links)),
      blocks_(std::move(blocks)),
      descriptors_(std::move(descriptors)),
      local_blocks_dir_(std::move(local_blocks_dir)) {}

// The complete list of pairs is built before the store is touched, so a block that can't be turned
// into text leaves store, caches and history as they were. A failed store write likewise returns
// before the caches change. Rooms go to the store only, since no room cache is replaced here.
Status LogicBlockStateService::replace_all(std::string_view hhub_id, std::vector<LogicGroup> rooms,
                                           std::vector<LogicBlock> blocks, std::vector<LogicBlockLink> links) {
  std::vector<storage::KeyValue> pairs;
  pairs.reserve(rooms.size() + blocks.size() + links.size());
  for (const auto& room : rooms)
    pairs.emplace_back(LogicRoomRepository::key(hhub_id, room.id), LogicRoomRepository::text(room));
  for (auto& block : blocks) {
    // Runs before the text is made and changes the block in place, so the stored text and the
    // cached block carry the same filled-in defaults.
    prepare_block(block);
    auto text = LogicBlockRepository::text(block);
    if (!text) return commons::err(std::move(text).error());
    pairs.emplace_back(LogicBlockRepository::key(hhub_id, block.id), std::move(text).value());
  }
  for (const auto& link : links) {
    pairs.emplace_back(LogicBlockLinkRepository::key(hhub_id, link.id), LogicBlockLinkRepository::text(link));
  }
  if (auto replaced = store_->replace(repo::keys::logic_prefix(hhub_id), pairs); !replaced) {
    return commons::err("DB error replacing the logic configuration of " + std::string(hhub_id) +
                        ", error: " + replaced.error());
  }
  blocks_->write()->replace_cache(std::move(blocks));
  links_->write()->replace_cache(std::move(links));
  // Recorded commands belong to the configuration just replaced, so they are dropped. The fresh
  // history is bound to no hub until the next command or undo.
  std::lock_guard lock(history_mutex_);
  history_ = History{};
  return {};
}

Status LogicBlockStateService::set_full_config(std::string_view hhub_id, std::vector<LogicGroup> rooms,
                                               std::vector<LogicBlock> blocks, std::vector<LogicBlockLink> links) {
  return replace_all(hhub_id, std::move(rooms), std::move(blocks), std::move(links));
}

// Empty lists leave no pairs to write under the hub's prefix. The history goes too, so
// `undo_command` can't bring the old configuration back.
Status LogicBlockStateService::clear_configuration(std::string_view hhub_id) {
  return replace_all(hhub_id, {}, {}, {});
}

void LogicBlockStateService::init_repositories(std::string_view hhub_id) {
  blocks_->write()->init(hhub_id);
  links_->write()->init(hhub_id);
}

Result<std::vector<LogicGroup>> LogicBlockStateService::get_rooms(std::string_view hhub_id) {
  return rooms_->read()->get_all(hhub_id);
}

std::vector<LogicBlockLink> LogicBlockStateService::get_links() const { return links_->read()->get_all(); }

std::vector<LogicBlock> LogicBlockStateService::get_linked_blocks() const { return blocks_->read()->cached_blocks(); }

std::optional<LogicBlock> LogicBlockStateService::get_block(const BlockId& id) const {
  return blocks_->read()->get(id);
}

repo::descriptors::SharedDescriptorEntry LogicBlockStateService::get_descriptor_entry(
    const descriptors::block::LogicBlockDescriptorId& id) const {
  return descriptors_->read()->get_shared(id);
}

std::vector<std::shared_ptr<const LogicBlock>> LogicBlockStateService::get_shared_blocks() const {
  return blocks_->read()->shared_blocks();
}

// One read lock covers all the look-ups, so no writer can change the descriptors halfway through.
// One entry is pushed per block, which keeps the entry at position i matched to the block at
// position i.
std::vector<repo::descriptors::SharedDescriptorEntry> LogicBlockStateService::get_descriptor_entries(
    const std::vector<std::shared_ptr<const LogicBlock>>& blocks) const {
  std::vector<repo::descriptors::SharedDescriptorEntry> entries;
  entries.reserve(blocks.size());
  auto descriptors = descriptors_->read();
  for (const auto& b : blocks) entries.push_back(descriptors->get_shared(b->descriptor_id));
  return entries;
}

std::optional<std::string> LogicBlockStateService::get_script_code(
    const descriptors::block::LogicBlockDescriptorId& id) const {
  return descriptors_->read()->get_code(id);
}

std::vector<StoredDescriptor> LogicBlockStateService::list_block_descriptors() const {
  return descriptors_->read()->values();
}

// The caller must hold `history_mutex_`. The history serves one hub at a time: after three
// commands on hub A, a call for hub B clears all three, and returning to A starts from an empty
// list.
void LogicBlockStateService::bind_history(History& h, std::string_view hhub_id) {
  if (h.hhub_id && *h.hhub_id == hhub_id) return;
  h.commands.clear();
  h.hhub_id = std::string(hhub_id);
}

Status LogicBlockStateService::execute_command(std::string_view hhub_id, Command command) {
  {
    std::lock_guard lock(history_mutex_);
    bind_history(history_, hhub_id);
  }
  // Runs without the history lock, and a failed command returns here unrecorded.
  if (auto done = editor::execute(command, hhub_id, *this); !done) return done;
  // Group commands take effect but are not recorded. After a block edit followed by CreateGroup,
  // an undo therefore reverts the block edit and leaves the group.
  switch (command.cmd) {
    case editor::CommandType::CreateGroup:
    case editor::CommandType::UpdateGroup:
    case editor::CommandType::DeleteGroup:
      return {};
    default:
      break;
  }
  std::lock_guard lock(history_mutex_);
  // Bound again because the lock was released during execution: another call may have bound the
  // history to a different hub, or `replace_all` may have reset it.
  bind_history(history_, hhub_id);
  history_.commands.push_back(std::move(command));
  return {};
}

// The lock is held until the undo has finished, so no other command can be recorded or undone
// meanwhile. An empty history counts as success.
Status LogicBlockStateService::undo_command(std::string_view hhub_id) {
  std::lock_guard lock(history_mutex_);
  bind_history(history_, hhub_id);
  if (history_.commands.empty()) return {};
  Command command = std::move(history_.commands.back());
  // The command leaves the history before it is undone, so a failing undo does not put it back,
  // and the next call takes the one before it.
  history_.commands.pop_back();
  return editor::undo(std::move(command), hhub_id, *this);
}

std::size_t LogicBlockStateService::history_size() const {
  std::lock_guard lock(history_mutex_);
  return history_.commands.size();
}

// Channels count from 1 here, so 0 is refused before 1 is subtracted for the index. With two
// outputs, channel 2 reads `outputs[1]` and channel 3 fails. The source is checked before the
// destination, and of the variables only the kinds are compared.
Status LogicBlockStateService::check_link(const VirtualIOPointer& src, const VirtualIOPointer& dst) const {
  std::optional<descriptors::block::LogicBlockDescriptorId> src_id, dst_id;
  {
    auto blocks = blocks_->read();
    src_id = blocks->get_descriptor_id(src.block_id);
    if (!src_id) return commons::err("no descriptor found");
    dst_id = blocks->get_descriptor_id(dst.block_id);
    if (!dst_id) return commons::err("no descriptor found");
  }
  // This guard must outlive `src_desc` and `dst_desc`, which point into the repository.
  auto descriptors = descriptors_->read();
  const auto* src_desc = descriptors->get(*src_id);
  if (!src_desc || src.channel_id == 0 || src.channel_id > src_desc->outputs.size()) {
    return commons::err("no source type found");
  }
  const auto src_type = src_desc->outputs[src.channel_id - 1].variable.kind;
  const auto* dst_desc = descriptors->get(*dst_id);
  if (!dst_desc || dst.channel_id == 0 || dst.channel_id > dst_desc->inputs.size()) {
    return commons::err("no destination type found");
  }
  const auto dst_type = dst_desc->inputs[dst.channel_id - 1].variable.kind;
  if (src_type != dst_type) return commons::err("link terminals type mismatch");
  return {};
}

// Fills only settings that are present but empty; it adds no missing keys. A block whose
// descriptor isn't loaded stays unchanged.
void LogicBlockStateService::prepare_block(LogicBlock& block) const {
  auto descriptors = descriptors_->read();
  const auto* descriptor = descriptors->get(block.descriptor_id);
  if (!descriptor) return;
  for (auto& [key, value] : block.config) {
    if (!value.empty()) continue;
    for (const auto& variable : descriptor->config) {
      if (variable.id != key) continue;
      // An empty schedule or operation mode stays empty instead of taking the descriptor's
      // default.
      if (variable.kind != LogicBlockDescriptorVariableType::Schedule &&
          variable.kind != LogicBlockDescriptorVariableType::OperationMode) {
        value = variable.default_;
      }
      break;
    }
  }
}

Result<std::optional<LogicBlock>> LogicBlockStateService::save_block(std::string_view hhub_id, LogicBlock block) {
  prepare_block(block);
  return blocks_->write()->save(hhub_id, std::move(block));
}

Status LogicBlockStateService::replace_block(std::string_view hhub_id, LogicBlock block) {
  auto saved = save_block(hhub_id, std::move(block));
  if (!saved) return commons::err(std::move(saved).error());
  return {};
}

// Links go first, so a failure there leaves the block in place, and a removed block leaves no
// links behind that name it.
Result<std::optional<LogicBlock>> LogicBlockStateService::delete_block(std::string_view hhub_id, BlockId id) {
  if (auto links = links_->write()->delete_block_links(hhub_id, id); !links) {
    return commons::err(std::move(links).error());
  }
  return blocks_->write()->remove(hhub_id, id);
}

Result<std::optional<LogicGroup>> LogicBlockStateService::save_room(std::string_view hhub_id, LogicGroup room) {
  return rooms_->write()->save(hhub_id, std::move(room));
}

Result<std::optional<LogicGroup>> LogicBlockStateService::delete_room(std::string_view hhub_id, BlockId id) {
  return rooms_->write()->remove(hhub_id, id);
}

Result<std::optional<LogicBlockLink>> LogicBlockStateService::save_link(std::string_view hhub_id, LogicBlockLink link) {
  return links_->write()->save(hhub_id, std::move(link));
}

Result<std::optional<LogicBlockLink>> LogicBlockStateService::remove_link(std::string_view hhub_id,
                                                                          const LogicBlockLink& link) {
  return links_->write()->remove(hhub_id, link);
}

// The configuration's write lock is held for the whole synchronisation, so its other users wait
// until it ends. The caches and descriptors held here are not reloaded by this call.
Status LogicBlockStateService::pull_config() {
  auto synced = config_->write()->sync_remote_repo();
  if (!synced) {
    commons::logger::error("commons::logic::service::state", "logic:state: pull_config: {}", synced.error());
    return synced;
  }
  return {};
}

// The directory is asked for at each reload, so a changed setting takes effect without rebuilding
// the service. Without a source function, no local directory is passed. No descriptor lock is
// taken here, as `load_libraries` receives the lockable repository itself.
void LogicBlockStateService::reload_descriptors() {
  repo::descriptors::load_libraries(*descriptors_, local_blocks_dir_ ? local_blocks_dir_() : std::nullopt);
}

}  // namespace commons::logic::service::state
