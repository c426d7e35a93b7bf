#pragma once
// The logic state service: the one owner of a hub's logic configuration, behind the logic editor
// and the logic repository commands. It holds the shared room, block, link and descriptor
// repositories (each behind its own reader/writer lock; no operation holds two of them at once)
// and the editor's undo history, and never hands the repositories out: everything that reads or
// changes rooms, blocks and links goes through its operations (the editor maps each command to
// them). Every operation that touches the store takes the connected hub's id.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.hpp"
#include "commons/logic/block.hpp"
#include "commons/logic/editor.hpp"
#include "commons/logic/repo/blocks.hpp"
#include "commons/logic/repo/descriptors.hpp"
#include "commons/logic/repo/links.hpp"
#include "commons/logic/repo/rooms.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::service::state {

using block::BlockId;
using block::LogicBlock;
using block::LogicBlockLink;
using block::LogicGroup;
using block::VirtualIOPointer;
using editor::Command;
using repo::blocks::LogicBlockRepository;
using repo::descriptors::DescriptorRepository;
using repo::descriptors::StoredDescriptor;
using repo::links::LogicBlockLinkRepository;
using repo::rooms::LogicRoomRepository;

using SharedRooms = std::shared_ptr<RwLock<LogicRoomRepository>>;
using SharedBlocks = std::shared_ptr<RwLock<LogicBlockRepository>>;
using SharedLinks = std::shared_ptr<RwLock<LogicBlockLinkRepository>>;
using SharedDescriptors = std::shared_ptr<RwLock<DescriptorRepository>>;

class LogicBlockStateService {
 public:
  // The local blocks directory as the settings give it now (none: no local library).
  using BlocksDirSource = std::function<std::optional<std::string>()>;

  // `store` is the store the three repositories write to; whole replacements of a hub's
  // configuration go to it in one transaction. `local_blocks_dir` names the local library that a
  // reload of the descriptors loads over the remote one.
  LogicBlockStateService(commons::config::SharedConfig config, std::shared_ptr<storage::Storage> store,
                         SharedRooms rooms, SharedLinks links, SharedBlocks blocks, SharedDescriptors descriptors,
                         BlocksDirSource local_blocks_dir = {});

  // Replaces the hub's whole configuration with these records in one transaction (blocks
  // completed from their descriptors first); on failure nothing changes. Empties the history.
  Status set_full_config(std::string_view hhub_id, std::vector<LogicGroup> rooms, std::vector<LogicBlock> blocks,
                         std::vector<LogicBlockLink> links);
  // Removes every room, block and link of the hub in one transaction; on failure nothing
  // changes. Empties the history.
  Status clear_configuration(std::string_view hhub_id);
  // Loads the block and link caches of the hub (after connecting to it).
  void init_repositories(std::string_view hhub_id);

  Result<std::vector<LogicGroup>> get_rooms(std::string_view hhub_id);
  std::vector<LogicBlockLink> get_links() const;
  std::vector<LogicBlock> get_linked_blocks() const;
  std::vector<StoredDescriptor> list_block_descriptors() const;
  // Reads for block runs: one cached block, and one loaded descriptor entry (shared, not copied)
  // or its script source; none when there is none.
  std::optional<LogicBlock> get_block(const BlockId& id) const;
  repo::descriptors::SharedDescriptorEntry get_descriptor_entry(
      const descriptors::block::LogicBlockDescriptorId& id) const;
  std::optional<std::string> get_script_code(const descriptors::block::LogicBlockDescriptorId& id) const;
  // For what block runs keep between runs: the cached blocks themselves (shared, in list order),
  // the loaded entry of each of their descriptors (none where it is not loaded), and a number
  // that changes with every write to the blocks, links or descriptors. What was read while the
  // number stayed the same is still current.
  std::vector<std::shared_ptr<const LogicBlock>> get_shared_blocks() const;
  std::vector<repo::descriptors::SharedDescriptorEntry> get_descriptor_entries(
      const std::vector<std::shared_ptr<const LogicBlock>>& blocks) const;
  std::uint64_t configuration_version() const noexcept {
    return blocks_->writes() + links_->writes() + descriptors_->writes();
  }

  // Runs an editor command; a successful block or link command is kept for undo. The history
  // belongs to one hub: a command or an undo for another hub empties it first.
  Status execute_command(std::string_view hhub_id, Command command);
  // Reverts the newest kept command; nothing to undo is success.
  Status undo_command(std::string_view hhub_id);
  // Number of commands that can be undone.
  std::size_t history_size() const;

  // Tests that a link may join these two channels (channels count from 1).
  Status check_link(const VirtualIOPointer& src, const VirtualIOPointer& dst) const;
  Result<std::optional<LogicBlock>> save_block(std::string_view hhub_id, LogicBlock block);
  Status replace_block(std::string_view hhub_id, LogicBlock block);
  // Removes the block and every link that starts or ends at it.
  Result<std::optional<LogicBlock>> delete_block(std::string_view hhub_id, BlockId id);
  // Stores the room (new, or replacing the one with its id); answers the room it replaced.
  Result<std::optional<LogicGroup>> save_room(std::string_view hhub_id, LogicGroup room);
  Result<std::optional<LogicGroup>> delete_room(std::string_view hhub_id, BlockId id);
  // Stores the link; answers the link it replaced, or none.
  Result<std::optional<LogicBlockLink>> save_link(std::string_view hhub_id, LogicBlockLink link);
  // Deletes the link with this link's id; answers the removed link, or none.
  Result<std::optional<LogicBlockLink>> remove_link(std::string_view hhub_id, const LogicBlockLink& link);
  // Fills the block's empty config values with the defaults of its descriptor (schedule and
  // operation-mode variables stay empty).
  void prepare_block(LogicBlock& block) const;

  // Replaces the working copy of the remote block library with a fresh copy, under the
  // configuration's write lock; a failure is logged and returned.
  Status pull_config();
  // Empties the descriptor repository and loads the remote library, then the local one, again,
  // under one hold of its write lock. Problems of single blocks are logged; it never fails.
  void reload_descriptors();

 private:
  struct History {
    std::optional<std::string> hhub_id;  // the hub of every kept command
    std::vector<Command> commands;       // oldest first
  };
  Status replace_all(std::string_view hhub_id, std::vector<LogicGroup> rooms, std::vector<LogicBlock> blocks,
                     std::vector<LogicBlockLink> links);
  // Empties the history when it belongs to another hub.
  void bind_history(History& h, std::string_view hhub_id);

  commons::config::SharedConfig config_;
  std::shared_ptr<storage::Storage> store_;
  SharedRooms rooms_;
  SharedLinks links_;
  SharedBlocks blocks_;
  SharedDescriptors descriptors_;
  BlocksDirSource local_blocks_dir_;
  mutable std::mutex history_mutex_;
  History history_;
};

}  // namespace commons::logic::service::state
