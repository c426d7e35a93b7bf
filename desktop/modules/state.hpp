#pragma once
// The one module store of the process: the modules of the connected hub as the live connection
// keeps them, and the sender of that connection's disconnect channel. Each part sits behind its
// own reader/writer lock; callers take the lock and call the operations on what it guards.
// Nothing holds both locks at once.
//
//   auto& repo = module_repository();
//   {
//     auto map = repo.modules().write();
//     if (auto* m = ModuleRepository::update(*map, update)) emit("device", to_json(*m));
//   }
//
// The records belong to one hub: starting a connection to another hub empties the store first,
// and a connection that is no longer the current one cannot change it any more.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/modules/module.hpp"
#include "commons/runtime/channel.hpp"
#include "commons/rwlock.hpp"

namespace hlvn::modules::state {

using commons::modules::ModuleId;
using commons::modules::model::MbedConfigUpdate;
using commons::modules::model::MbedRegistryUpdate;
using commons::modules::model::Module;
using commons::modules::model::ModuleValuesUpdate;
using commons::modules::model::NodeType;

// The stop message of a live connection.
struct DisconnectCommand {};
using DisconnectSender = commons::runtime::Sender<DisconnectCommand>;
using DisconnectReceiver = commons::runtime::Receiver<DisconnectCommand>;

struct ModuleMap {
  std::map<ModuleId, Module> modules;  // by id, so every listing has one order
  // The hub the records belong to, and the live connection that may change them.
  std::optional<ModuleId> hub;
  std::uint64_t connection = 0;
};

class ModuleRepository {
 public:
  commons::RwLock<std::optional<DisconnectSender>>& disconnect_slot() noexcept { return slot_; }
  commons::RwLock<ModuleMap>& modules() noexcept { return map_; }

  // With the map's write lock held. The returned references live as long as the lock.
  static Module& upsert(ModuleMap& map, Module module);
  // Sets the new values, replaces uptime and last seen, then deletes the removed indices. None
  // (and an error line) for an unknown module.
  static Module* update(ModuleMap& map, const ModuleValuesUpdate& update);
  // The same straight from the hub's message, without an update record: its entries with a value
  // are set in message order, then those without one removed.
  static Module* update(ModuleMap& map, const MbedRegistryUpdate& update);
  static Module* update(ModuleMap& map, const MbedConfigUpdate& update);
  static Module* update_register_name(ModuleMap& map, const ModuleId& id, std::uint32_t index, std::string name);
  static void update_label(ModuleMap& map, const ModuleId& id, std::string label);

  // With the map's read lock held. Copies.
  static std::optional<std::string> get_label(const ModuleMap& map, const ModuleId& id);
  static std::optional<Module> get(const ModuleMap& map, const ModuleId& id);
  static std::vector<Module> collect_modules(const ModuleMap& map);
  static std::vector<Module> collect_by_type(const ModuleMap& map, NodeType type);

  // A new live connection to `hub` (none: not known) takes over the map: when the records belong
  // to another hub they are removed first. Answers the connection's number, which it passes to
  // `is_current` with every change.
  std::uint64_t begin_connection(const std::optional<ModuleId>& hub);
  static bool is_current(const ModuleMap& map, std::uint64_t connection) noexcept {
    return map.connection == connection;
  }

 private:
  commons::RwLock<std::optional<DisconnectSender>> slot_;
  commons::RwLock<ModuleMap> map_;
};

// The process-wide repository, created on first use.
ModuleRepository& module_repository();

// Stops the live connection (one DisconnectCommand when a sender is stored), drops the sender,
// then removes every module; no connection started before may change the map afterwards.
void close_hub_connection(ModuleRepository& repository);

}  // namespace hlvn::modules::state
