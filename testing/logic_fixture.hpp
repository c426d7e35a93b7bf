#pragma once
// A hub's logic configuration over a real store: a SQLite store in a fresh temporary data
// directory (behind a store whose writes can be made to fail), the room, block, link and descriptor
// repositories and the logic state service over them; and descriptors built in code.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.hpp"
#include "commons/descriptors/block.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/storage/sqlite.hpp"
#include "testing/failing_store.hpp"
#include "testing/temp_dir.hpp"

namespace halvane::testing {

class LogicWorld {
 public:
  LogicWorld();

  TempDir tmp;
  ScopedEnv xdg{"XDG_DATA_HOME", tmp.path().string()};
  commons::config::SharedConfig config;
  std::shared_ptr<commons::storage::Sqlite> sqlite;
  std::shared_ptr<FailingStore> store;
  commons::logic::service::state::SharedRooms rooms;
  commons::logic::service::state::SharedLinks links;
  commons::logic::service::state::SharedBlocks blocks;
  commons::logic::service::state::SharedDescriptors descriptors;
  std::shared_ptr<commons::logic::service::state::LogicBlockStateService> service;

  // The stored value, or "<absent>".
  std::string stored(std::string_view key) const;
  void put(std::string_view key, std::string_view value) const;
  // The keys that begin with the prefix, in byte order.
  std::vector<std::string> keys(std::string_view prefix) const;
  // Adds a descriptor to the repository with a script that compiles.
  void add_descriptor(commons::descriptors::block::LogicBlockDescriptor d) const;
};

using VarType = commons::descriptors::block::LogicBlockDescriptorVariableType;

// A process block acme:<name>:1 with one output and one input channel per listed type.
commons::descriptors::block::LogicBlockDescriptor make_descriptor(std::string name, std::vector<VarType> outputs,
                                                                  std::vector<VarType> inputs);
// A config variable of the descriptor.
commons::descriptors::block::LogicBlockDescriptorVariable make_variable(std::string id, VarType type,
                                                                        std::string default_text);

}  // namespace halvane::testing
