/*
 * Keeps a hub's rooms as JSON text in the store and hands back the room that a save or delete
 * displaced, so that the change can be undone. The writes rely on the store answering the previous
 * text in the same call, which read_previous turns back into a room. get_all reads and sorts the
 * rooms, but it also writes when it has none to return, so a plain listing can fail with a store
 * error.
 */
#include "commons/logic/repo/rooms.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/keys.hpp"

namespace commons::logic::repo::rooms {
namespace {

constexpr std::string_view kTarget = "commons::logic::repo::rooms";

// A value that a save replaced or a delete removed, read back for the undo data.
std::optional<LogicGroup> read_previous(const std::string& key, const std::optional<std::string>& text) {
  // No text means nothing was stored. Unreadable text gives none as well, not an error, because
  // the store has already been changed by then.
  if (!text) return std::nullopt;
  auto room = json::from_text<LogicGroup>(*text);
  if (!room) {
    logger::error(kTarget, "Unreadable logic room {}: {}", key, room.error());
    return std::nullopt;
  }
  return std::move(room).value();
}

}  // namespace

std::string LogicRoomRepository::key(std::string_view hhub_id, const BlockId& id) {
  return keys::hub_key(hhub_id, keys::kRoomsPart, id.view());
}

std::string LogicRoomRepository::text(const LogicGroup& room) { return json::to_json(room); }

Result<std::optional<LogicGroup>> LogicRoomRepository::save(std::string_view hhub_id, LogicGroup room) {
  const std::string k = key(hhub_id, room.id);
  auto previous = store_->set(k, text(room));
  if (!previous) {
    return commons::err("DB error saving logic group ID: " + room.id.str() + " , error: " + previous.error());
  }
  return read_previous(k, previous.value());
}

Result<std::vector<LogicGroup>> LogicRoomRepository::get_all(std::string_view hhub_id) const {
  logger::debug(kTarget, "LogicRoomRepository:get_all");
  std::vector<LogicGroup> rooms;
  for (const auto& k : store_->keys(keys::hub_key(hhub_id, keys::kRoomsPart))) {
    auto text = store_->get(k);
    if (!text) continue;
    auto value = json::parse_value(*text);
    if (!value) {
      logger::error(kTarget, "Unreadable logic room {}: {}", k, value.error());
      continue;
    }
    auto room = LogicGroup::from_value(*value);
    if (!room) {
      logger::error(kTarget, "Unreadable logic room {}: {}", k, room.error());
      continue;
    }
    rooms.push_back(std::move(room).value());
  }
  std::stable_sort(rooms.begin(), rooms.end(),
                   [](const LogicGroup& a, const LogicGroup& b) { return a.create_date < b.create_date; });
  // Also true when rooms are stored but none of them reads: the default room is then added too.
  if (rooms.empty()) {
    LogicGroup room = LogicGroup::new_default();
    const std::string k = key(hhub_id, room.id);
    auto stored = store_->set(k, text(room));
    if (!stored) {
      return commons::err("DB error saving logic group ID: " + room.id.str() + " , error: " + stored.error());
    }
    rooms.push_back(std::move(room));
  }
  return rooms;
}

Result<std::optional<LogicGroup>> LogicRoomRepository::remove(std::string_view hhub_id, const BlockId& id) {
  const std::string k = key(hhub_id, id);
  auto removed = store_->remove(k);
  if (!removed) return commons::err("DB error deleting logic room ID: " + id.str() + ", error: " + removed.error());
  // An empty answer does not tell a missing room from one whose text no longer reads; only the log
  // does.
  return read_previous(k, removed.value());
}

}  // namespace commons::logic::repo::rooms
