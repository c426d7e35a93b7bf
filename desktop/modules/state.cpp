/*
 * Keeps the connected hub's modules in memory and applies changes to them. The static operations
 * work on a map the caller has already locked, while begin_connection and close_hub_connection
 * take the locks themselves. A value update finds the record by id, sets new values, then the
 * times, then deletes removed indices, and hands back a pointer into the map, or null. Both
 * begin_connection and close_hub_connection raise the connection number, so a holder of an earlier
 * one fails is_current.
 */
#include "desktop/modules/state.hpp"

#include "commons/logger/log.hpp"
#include "desktop/events/incident.hpp"

namespace hlvn::modules::state {

namespace log = commons::logger;

namespace {

constexpr std::string_view kTarget = "hlvn::modules::state";

using Values = std::map<std::uint32_t, std::int64_t>;

// Sets values with the place after the one set last as the hint: constant time for each index
// of a change that lists them in ascending order, as hubs do; any order still lands right.
class HintedSet {
 public:
  explicit HintedSet(Values& values) : values_(values), hint_(values.begin()) {}
  void operator()(std::uint32_t index, std::int64_t value) {
    // After setting 3 in {3, 4, 9} the hint stands at 4; after setting the last key it is end(),
    // which is a valid hint too.
    hint_ = std::next(values_.insert_or_assign(hint_, index, value));
  }

 private:
  Values& values_;
  Values::iterator hint_;
};

Module* find_for_update(ModuleMap& map, const ModuleId& id) {
  auto it = map.modules.find(id);
  if (it != map.modules.end()) return &it->second;
  log::error(kTarget, "Module does not exist in the repository: {}", id.view());
  return nullptr;
}

// One body for both hub messages: the member pointers choose which field of an entry is the key (i
// or k) and which map of the module changes (registers or configs).
template <class Message, class Entry>
Module* apply_entries(ModuleMap& map, const Message& message, const std::vector<Entry>& entries,
                      std::uint32_t Entry::*index, Values Module::*values) {
  Module* m = find_for_update(map, message.i);
  if (m == nullptr) return nullptr;
  HintedSet set(m->*values);
  for (const Entry& e : entries) {
    if (e.v) set(e.*index, *e.v);
  }
  m->uptime = message.up;
  m->last_seen = message.ls;
  // Removal waits until every value is set because the hint points into the same map: after
  // setting 3 it may stand at 4, and erasing 4 then would leave the next set with a dangling
  // iterator.
  for (const Entry& e : entries) {
    if (!e.v) (m->*values).erase(e.*index);
  }
  return m;
}

}  // namespace

// Replaces the whole record, register aliases included. The id is copied before the module is
// moved from, and the old entry goes first because emplace leaves an existing key untouched.
Module& ModuleRepository::upsert(ModuleMap& map, Module module) {
  ModuleId id = module.id;
  map.modules.erase(id);
  return map.modules.emplace(std::move(id), std::move(module)).first->second;
}

Module* ModuleRepository::update(ModuleMap& map, const ModuleValuesUpdate& u) {
  Module* found = find_for_update(map, u.id);
  if (found == nullptr) return nullptr;
  Module& m = *found;
  HintedSet set_register(m.registers);
  for (const auto& [index, value] : u.registers) set_register(index, value);
  HintedSet set_config(m.configs);
  for (const auto& [index, value] : u.configs) set_config(index, value);
  m.uptime = u.uptime;
  m.last_seen = u.last_seen;
  for (auto index : u.removed_registers) m.registers.erase(index);
  for (auto index : u.removed_configs) m.configs.erase(index);
  return &m;
}

Module* ModuleRepository::update(ModuleMap& map, const MbedRegistryUpdate& u) {
  return apply_entries(map, u, u.r, &commons::modules::model::MbedModuleRegister::i, &Module::registers);
}

Module* ModuleRepository::update(ModuleMap& map, const MbedConfigUpdate& u) {
  return apply_entries(map, u, u.c, &commons::modules::model::MbedModuleConfig::k, &Module::configs);
}

Module* ModuleRepository::update_register_name(ModuleMap& map, const ModuleId& id, std::uint32_t index,
                                               std::string name) {
  auto it = map.modules.find(id);
  if (it == map.modules.end()) return nullptr;
  it->second.register_aliases.insert_or_assign(index, std::move(name));
  return &it->second;
}

void ModuleRepository::update_label(ModuleMap& map, const ModuleId& id, std::string label) {
  auto it = map.modules.find(id);
  if (it != map.modules.end()) it->second.label = std::move(label);
}

std::optional<std::string> ModuleRepository::get_label(const ModuleMap& map, const ModuleId& id) {
  auto it = map.modules.find(id);
  if (it == map.modules.end()) return std::nullopt;
  return it->second.label;
}

std::optional<Module> ModuleRepository::get(const ModuleMap& map, const ModuleId& id) {
  auto it = map.modules.find(id);
  if (it == map.modules.end()) return std::nullopt;
  return it->second;
}

std::vector<Module> ModuleRepository::collect_modules(const ModuleMap& map) {
  std::vector<Module> out;
  out.reserve(map.modules.size());
  for (const auto& [id, m] : map.modules) out.push_back(m);
  return out;
}

std::vector<Module> ModuleRepository::collect_by_type(const ModuleMap& map, NodeType type) {
  std::vector<Module> out;
  for (const auto& [id, m] : map.modules) {
    if (m.ntype == type) out.push_back(m);
  }
  return out;
}

std::uint64_t ModuleRepository::begin_connection(const std::optional<ModuleId>& hub) {
  auto map = map_.write();
  // Records survive only a reconnect to the same known hub: A after A keeps them, B after A clears
  // them, and an unknown hub clears them every time.
  if (!hub || map->hub != hub) map->modules.clear();
  map->hub = hub;
  // Raised under the same write lock as the clearing: from 4 this connection gets 5, and changes
  // carrying 4 are no longer current.
  return ++map->connection;
}

ModuleRepository& module_repository() {
  static ModuleRepository repository;
  // Incidents name a module by the label stored here.
  static const bool labels_registered = [] {
    // The callback takes the map's read lock, so it must not run on a thread that holds the map's
    // write lock.
    hlvn::events::incident::set_module_labels([](const ModuleId& id) {
      auto map = repository.modules().read();
      return ModuleRepository::get_label(*map, id);
    });
    return true;
  }();
  (void)labels_registered;
  return repository;
}

void close_hub_connection(ModuleRepository& repository) {
  {
    auto slot = repository.disconnect_slot().read();
    if (*slot && !(*slot)->is_closed()) (*slot)->try_send(DisconnectCommand{});
  }
  std::optional<DisconnectSender> dropped;
  {
    auto slot = repository.disconnect_slot().write();
    dropped = std::exchange(*slot, std::nullopt);
  }
  // Destroyed only now, with the slot's lock released, so the sender's destructor does not run
  // under it.
  dropped.reset();
  auto map = repository.modules().write();
  map->modules.clear();
  map->hub.reset();
  ++map->connection;
}

}  // namespace hlvn::modules::state
