/*
 * Keeps a hub's blocks in the store as JSON text and in a map of shared immutable blocks. init
 * fills the map from the store, and save and remove change the store first, so a failed write
 * leaves the map as it was. Lookups read only the map, which is why init has to run before they
 * can answer for blocks stored earlier.
 */
#include "commons/logic/repo/blocks.hpp"

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/keys.hpp"

namespace commons::logic::repo::blocks {
namespace {

constexpr std::string_view kTarget = "commons::logic::repo::blocks";

// Fails both on text that is not JSON and on JSON that is not a block; init treats the two alike.
Result<LogicBlock> read_block(const std::string& text) {
  auto value = json::parse_value(text);
  if (!value) return commons::err(std::move(value).error());
  auto block = json::from_value<LogicBlock>(*value);
  if (!block) return commons::err("JSON parsing error (LogicBlock): " + block.error());
  return block;
}

}  // namespace

std::string LogicBlockRepository::key(std::string_view hhub_id, const BlockId& id) {
  return keys::hub_key(hhub_id, keys::kBlocksPart, id.view());
}

Result<std::string> LogicBlockRepository::text(const LogicBlock& block) { return json::to_json(block); }

void LogicBlockRepository::init(std::string_view hhub_id) {
  logger::debug(kTarget, "LogicBlockRepository:init");
  cache_.clear();
  logger::debug(kTarget, "LogicBlockRepository:get_all");
  for (const auto& k : store_->keys(keys::hub_key(hhub_id, keys::kBlocksPart))) {
    auto text = store_->get(k);
    // A listed key may have no value by the time it is read; it is skipped without a log entry.
    if (!text) continue;
    auto block = read_block(*text);
    if (!block) {
      logger::error(kTarget, "Unreadable logic block {}: {}", k, block.error());
      continue;
    }
    // The map key is the id inside the block, not the one in the store key; if two entries hold
    // the same id, the later one read stays. The id is copied out first because the block is moved
    // in the next statement.
    std::string id = block->id.str();
    cache_.insert_or_assign(std::move(id), std::make_shared<const LogicBlock>(std::move(block).value()));
  }
}

Result<std::optional<LogicBlock>> LogicBlockRepository::save(std::string_view hhub_id, LogicBlock block) {
  // Converted before anything is written, so a block that cannot become JSON changes neither store
  // nor cache.
  auto text_ = text(block);
  if (!text_) return commons::err(std::move(text_).error());
  auto stored = store_->set(key(hhub_id, block.id), *text_);
  if (!stored) {
    return commons::err("DB error saving logic block ID: " + block.id.str() + " , error: " + stored.error());
  }
  std::optional<LogicBlock> previous;
  auto it = cache_.find(block.id.view());
  if (it != cache_.end()) {
    // The new block takes the old one's place and the old one is copied into the answer. Whoever
    // still shares the old pointer keeps the former content.
    previous = *std::exchange(it->second, std::make_shared<const LogicBlock>(std::move(block)));
  } else {
    std::string id = block.id.str();
    cache_.emplace(std::move(id), std::make_shared<const LogicBlock>(std::move(block)));
  }
  return previous;
}

std::optional<LogicBlock> LogicBlockRepository::get(const BlockId& id) const {
  auto it = cache_.find(id.view());
  if (it == cache_.end()) return std::nullopt;
  return *it->second;
}

std::optional<LogicBlockDescriptorId> LogicBlockRepository::get_descriptor_id(const BlockId& id) const {
  auto it = cache_.find(id.view());
  if (it == cache_.end()) return std::nullopt;
  return it->second->descriptor_id;
}

std::vector<LogicBlock> LogicBlockRepository::cached_blocks() const {
  std::vector<LogicBlock> out;
  out.reserve(cache_.size());
  for (const auto& [id, block] : cache_) out.push_back(*block);
  return out;
}

// Copies pointers only, so it is much cheaper than cached_blocks when the blocks are large; the
// caller's list keeps its blocks alive after a later save or remove.
std::vector<std::shared_ptr<const LogicBlock>> LogicBlockRepository::shared_blocks() const {
  std::vector<std::shared_ptr<const LogicBlock>> out;
  out.reserve(cache_.size());
  for (const auto& [id, block] : cache_) out.push_back(block);
  return out;
}

Result<std::optional<LogicBlock>> LogicBlockRepository::remove(std::string_view hhub_id, const BlockId& id) {
  auto removed = store_->remove(key(hhub_id, id));
  if (!removed) {
    return commons::err("DB error deleting logic block ID: " + id.str() + ", error: " + removed.error());
  }
  auto it = cache_.find(id.view());
  // No cached block is still a success: the store accepted the removal, and there is just nothing
  // to answer.
  if (it == cache_.end()) return std::optional<LogicBlock>{};
  std::optional<LogicBlock> block(*it->second);
  cache_.erase(it);
  return block;
}

// Does not touch the store. If the list holds an id twice, the later block wins.
void LogicBlockRepository::replace_cache(std::vector<LogicBlock> blocks) {
  cache_.clear();
  for (auto& b : blocks) {
    std::string id = b.id.str();
    cache_.insert_or_assign(std::move(id), std::make_shared<const LogicBlock>(std::move(b)));
  }
}

}  // namespace commons::logic::repo::blocks
