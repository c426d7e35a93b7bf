#include "desktop/modules/state.hpp"

#include "commons/logger/log.hpp"
#include "desktop/events/incident.hpp"

namespace hlvn::modules::state {

namespace log = commons::logger;

namespace {
constexpr std::string_view kTarget = "hlvn::modules::state";
}

Module& ModuleRepository::upsert(ModuleMap& map, Module module) {
  ModuleId id = module.id;
  map.modules.erase(id);
  return map.modules.emplace(std::move(id), std::move(module)).first->second;
}

Module* ModuleRepository::update(ModuleMap& map, const ModuleValuesUpdate& u) {
  auto it = map.modules.find(u.id);
  if (it == map.modules.end()) {
    log::error(kTarget, "Module does not exist in the repository: {}", u.id.view());
    return nullptr;
  }
  Module& m = it->second;
  for (const auto& [index, value] : u.registers) m.registers.insert_or_assign(index, value);
  for (const auto& [index, value] : u.configs) m.configs.insert_or_assign(index, value);
  m.uptime = u.uptime;
  m.last_seen = u.last_seen;
  for (auto index : u.removed_registers) m.registers.erase(index);
  for (auto index : u.removed_configs) m.configs.erase(index);
  return &m;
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
  if (!hub || map->hub != hub) map->modules.clear();
  map->hub = hub;
  return ++map->connection;
}

ModuleRepository& module_repository() {
  static ModuleRepository repository;
  // Incidents name a module by the label stored here.
  static const bool labels_registered = [] {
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
  dropped.reset();
  auto map = repository.modules().write();
  map->modules.clear();
  map->hub.reset();
  ++map->connection;
}

}  // namespace hlvn::modules::state
