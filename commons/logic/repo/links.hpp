#pragma once
// A hub's links in the key/value store, one entry per link under
// "hhub/<hub id>/logic/links/<link id>", with an in-memory cache keyed by "logic/links/<link id>"
// of the links of the hub that init last loaded. Reads are answered from the cache; saves and
// deletes write the store first and then the cache. The cache does not know its hub: callers
// keep one hub at a time. The repository takes no lock of its own; its one instance is shared
// behind a reader/writer lock.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logic/block.hpp"
#include "commons/result.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::repo::links {

using block::BlockId;
using block::LogicBlockLink;

class LogicBlockLinkRepository {
 public:
  explicit LogicBlockLinkRepository(std::shared_ptr<storage::Storage> store) : store_(std::move(store)) {}

  // Replaces the cache with the hub's stored links. A stored link that does not read is logged
  // with its key and left out. A link stored under another key than its id (one stored without
  // an id gets its derived id) is moved to the key of its id.
  void init(std::string_view hhub_id);
  // Copies of every cached link, ordered by cache key.
  std::vector<LogicBlockLink> get_all() const;
  // Stores the link and caches it; answers the link the cache held under its key, or none.
  Result<std::optional<LogicBlockLink>> save(std::string_view hhub_id, LogicBlockLink link);
  // Deletes the store entry of the link's id (cached or not) and answers the link removed from
  // the cache. Only the id and the text form of the argument are used.
  Result<std::optional<LogicBlockLink>> remove(std::string_view hhub_id, const LogicBlockLink& link);
  // Deletes every cached link that starts or ends at the block; stops at the first failure.
  Status delete_block_links(std::string_view hhub_id, const BlockId& block_id);
  // The cache keys of the links that start or end at the block.
  std::vector<std::string> block_link_keys(const BlockId& block_id) const;

  // Makes the cache hold exactly these links; for a replacement already written to the store.
  void replace_cache(std::vector<LogicBlockLink> links);

  static std::string key(std::string_view hhub_id, const BlockId& id);
  static std::string cache_key(const BlockId& id);
  static std::string text(const LogicBlockLink& link);

 private:
  std::shared_ptr<storage::Storage> store_;
  std::map<std::string, LogicBlockLink, std::less<>> cache_;
};

}  // namespace commons::logic::repo::links
