#pragma once
// A hub's rooms in the key/value store, one entry per room under
// "hhub/<hub id>/logic/rooms/<room id>". Nothing is kept in memory: every call reads or writes
// the store. The repository takes no lock of its own; its one instance is shared behind a
// reader/writer lock.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "commons/logic/block.hpp"
#include "commons/result.hpp"
#include "commons/storage/storage.hpp"

namespace commons::logic::repo::rooms {

using block::BlockId;
using block::LogicGroup;

class LogicRoomRepository {
 public:
  explicit LogicRoomRepository(std::shared_ptr<storage::Storage> store) : store_(std::move(store)) {}

  // Stores the room; answers the room stored before under its id, or none. A previous value
  // that no longer reads as a room is logged with its key and answered as none.
  Result<std::optional<LogicGroup>> save(std::string_view hhub_id, LogicGroup room);
  // Every room of the hub, oldest first (equal dates keep the store's key order). A hub without
  // rooms first gets the default room, which is stored. Stored rooms that do not read are
  // logged with their key and left out.
  Result<std::vector<LogicGroup>> get_all(std::string_view hhub_id) const;
  // Removes the room; answers the removed room, or none.
  Result<std::optional<LogicGroup>> remove(std::string_view hhub_id, const BlockId& id);

  // The store entry of a room: its key and its value text.
  static std::string key(std::string_view hhub_id, const BlockId& id);
  static std::string text(const LogicGroup& room);

 private:
  std::shared_ptr<storage::Storage> store_;
};

}  // namespace commons::logic::repo::rooms
