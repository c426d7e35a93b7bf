#pragma once
// A hub's blocks in the key/value store, one entry per block under
// "hhub/<hub id>/logic/blocks/<block id>", with an in-memory cache of the blocks of the hub that
// init last loaded. Reads are answered from the cache; saves and deletes write the store first
// and then the cache. The cache does not know its hub: callers keep one hub at a time. The
// repository takes no lock of its own; its one instance is shared behind a reader/writer lock.
// A cached block is never changed in place (a save caches a new one), so the shared form of a
// block stays what it was when it was handed out.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logic/block.hpp"
#include "commons/result.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::repo::blocks {

using block::BlockId;
using block::LogicBlock;
using commons::descriptors::block::LogicBlockDescriptorId;

class LogicBlockRepository {
 public:
  explicit LogicBlockRepository(std::shared_ptr<storage::Storage> store) : store_(std::move(store)) {}

  // Replaces the cache with the hub's stored blocks. A stored block that does not read is
  // logged with its key and left out; the others are cached.
  void init(std::string_view hhub_id);
  // Stores the block and caches it; answers the block the cache held under its id, or none.
  Result<std::optional<LogicBlock>> save(std::string_view hhub_id, LogicBlock block);
  std::optional<LogicBlock> get(const BlockId& id) const;
  std::optional<LogicBlockDescriptorId> get_descriptor_id(const BlockId& id) const;
  // Copies of every cached block, ordered by id.
  std::vector<LogicBlock> cached_blocks() const;
  // The cached blocks themselves, shared, in the same order.
  std::vector<std::shared_ptr<const LogicBlock>> shared_blocks() const;
  // Deletes the store entry (cached or not) and answers the block removed from the cache.
  Result<std::optional<LogicBlock>> remove(std::string_view hhub_id, const BlockId& id);

  // Makes the cache hold exactly these blocks; for a replacement already written to the store.
  void replace_cache(std::vector<LogicBlock> blocks);

  static std::string key(std::string_view hhub_id, const BlockId& id);
  static Result<std::string> text(const LogicBlock& block);

 private:
  std::shared_ptr<storage::Storage> store_;
  std::map<std::string, std::shared_ptr<const LogicBlock>, std::less<>> cache_;
};

}  // namespace commons::logic::repo::blocks
