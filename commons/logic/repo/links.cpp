/*
 * Keeps a hub's links in the store and in the cache in step. init fills the cache from the store
 * and moves misplaced entries on the way. After that, save and remove write the store first and
 * touch the cache only on success, so a store failure leaves the cache as it was. Searches by
 * block go over the cache alone, so it must hold the links of the hub whose id is passed to
 * delete_block_links.
 */
#include "commons/logic/repo/links.hpp"

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/keys.hpp"

namespace commons::logic::repo::links {
namespace {

constexpr std::string_view kTarget = "commons::logic::repo::links";

// Text that is not JSON and JSON that is not a link both come back as an error, so init handles
// them in one place.
Result<LogicBlockLink> read_link(const std::string& text) {
  auto value = json::parse_value(text);
  if (!value) return commons::err(std::move(value).error());
  return LogicBlockLink::from_value(*value);
}

}  // namespace

std::string LogicBlockLinkRepository::key(std::string_view hhub_id, const BlockId& id) {
  return keys::hub_key(hhub_id, keys::kLinksPart, id.view());
}

// Leaves the hub id out, so equal link ids of two hubs would share one cache slot.
std::string LogicBlockLinkRepository::cache_key(const BlockId& id) {
  std::string k(keys::kLinksPart);
  k += id.view();
  return k;
}

std::string LogicBlockLinkRepository::text(const LogicBlockLink& link) { return json::to_json(link); }

void LogicBlockLinkRepository::init(std::string_view hhub_id) {
  logger::debug(kTarget, "LogicBlockLinkRepository:init");
  cache_.clear();
  logger::debug(kTarget, "LogicBlockLinkRepository:get_all");
  const std::string prefix = keys::hub_key(hhub_id, keys::kLinksPart);
  std::size_t count = 0;
  for (const auto& k : store_->keys(prefix)) {
    if (!k.starts_with(prefix)) continue;
    auto text_ = store_->get(k);
    if (!text_) {
      logger::error(kTarget, "Value not found for link: k");
      continue;
    }
    auto link = read_link(*text_);
    if (!link) {
      logger::error(kTarget, "Unreadable logic link {}: {}", k, link.error());
      continue;
    }
    // The id inside the value decides: a link with id b found under "hhub/h1/logic/links/a"
    // belongs under "hhub/h1/logic/links/b".
    const std::string own_key = key(hhub_id, link->id);
    if (own_key != k) {
      // Stored under a key its id does not give (typically without an id): move it, so that a
      // delete by its id removes it for good.
      auto moved = store_->set(own_key, text(*link));
      // The old entry goes only once the new one is written, so a failure at either step does not
      // lose the link; it is cached below in both cases.
      if (moved) moved = store_->remove(k);
      if (!moved) logger::error(kTarget, "Failed to move logic link {} to {}: {}", k, own_key, moved.error());
    }
    // Two entries holding the same id are both counted, though the later one takes the cache slot.
    ++count;
    cache_.insert_or_assign(cache_key(link->id), std::move(link).value());
  }
  logger::debug(kTarget, "LogicBlockLinkRepository:get_all - {}", count);
}

std::vector<LogicBlockLink> LogicBlockLinkRepository::get_all() const {
  logger::debug(kTarget, "LogicBlockLinkRepository:get_all");
  std::vector<LogicBlockLink> out;
  out.reserve(cache_.size());
  for (const auto& [k, link] : cache_) out.push_back(link);
  return out;
}

Result<std::optional<LogicBlockLink>> LogicBlockLinkRepository::save(std::string_view hhub_id, LogicBlockLink link) {
  auto stored = store_->set(key(hhub_id, link.id), text(link));
  if (!stored) return commons::err("DB error saving logic block ID: " + link.text() + ", error: " + stored.error());
  // Built before the link is moved into the cache below.
  std::string ck = cache_key(link.id);
  std::optional<LogicBlockLink> previous;
  auto it = cache_.find(ck);
  if (it != cache_.end()) {
    previous = std::exchange(it->second, std::move(link));
  } else {
    cache_.emplace(std::move(ck), std::move(link));
  }
  return previous;
}

Result<std::optional<LogicBlockLink>> LogicBlockLinkRepository::remove(std::string_view hhub_id,
                                                                       const LogicBlockLink& link) {
  auto removed = store_->remove(key(hhub_id, link.id));
  if (!removed) {
    return commons::err("DB error deleting logic block ID: " + link.text() + ", error: " + removed.error());
  }
  auto it = cache_.find(cache_key(link.id));
  if (it == cache_.end()) return std::optional<LogicBlockLink>{};
  // delete_block_links passes the cached link itself as the argument, so link must not be read
  // after this move.
  std::optional<LogicBlockLink> out(std::move(it->second));
  cache_.erase(it);
  return out;
}

std::vector<std::string> LogicBlockLinkRepository::block_link_keys(const BlockId& block_id) const {
  std::vector<std::string> out;
  for (const auto& [k, link] : cache_) {
    if (link.src.block_id == block_id || link.dst.block_id == block_id) out.push_back(k);
  }
  return out;
}

Status LogicBlockLinkRepository::delete_block_links(std::string_view hhub_id, const BlockId& block_id) {
  // The keys are a copy, which lets remove erase from the cache during the loop. Links deleted
  // before a failure stay deleted.
  for (const auto& ck : block_link_keys(block_id)) {
    auto it = cache_.find(ck);
    if (it == cache_.end()) continue;
    // Deleted from the store first: a link whose delete fails stays cached and stored.
    auto removed = remove(hhub_id, it->second);
    if (!removed) return commons::err(std::move(removed).error());
  }
  return {};
}

void LogicBlockLinkRepository::replace_cache(std::vector<LogicBlockLink> links) {
  cache_.clear();
  for (auto& l : links) {
    std::string ck = cache_key(l.id);
    // Of several links with one id, the last wins.
    cache_.insert_or_assign(std::move(ck), std::move(l));
  }
}

}  // namespace commons::logic::repo::links
