/*
 * Answers module queries from two sources. The lookups take the module map's read guard, hold it
 * until they return, and hand back modules by value, so callers keep no lock. The type and
 * register lists are built afresh from fixed tables and never touch the map.
 */
#include "desktop/modules/interface/queries.hpp"

#include "desktop/modules/state.hpp"

namespace hlvn::modules::interface {

using commons::err;
using commons::modules::model::NodeType;
using state::module_repository;
using state::ModuleRepository;

namespace {

// Both ends are included: 100 and 103 append 100, 101, 102 and 103. A first above last appends
// nothing.
void append_range(std::vector<std::uint64_t>& out, std::uint64_t first, std::uint64_t last) {
  for (std::uint64_t i = first; i <= last; ++i) out.push_back(i);
}

}  // namespace

std::vector<Module> modules_find_all() {
  auto map = module_repository().modules().read();
  return ModuleRepository::collect_modules(*map);
}

commons::Result<Module> modules_find(const std::string& id) {
  auto map = module_repository().modules().read();
  auto module = ModuleRepository::get(*map, commons::modules::ModuleId(id));
  if (!module) return err(std::string("no such device"));
  return std::move(*module);
}

std::vector<Module> modules_find_by(std::uint8_t node_type) {
  auto map = module_repository().modules().read();
  return ModuleRepository::collect_by_type(*map, static_cast<NodeType>(node_type));
}

std::vector<ModuleType> modules_get_types() {
  std::vector<ModuleType> out;
  // GenericExt is left out here, although modules_get_registers has a case for it.
  for (NodeType t : {NodeType::Hub, NodeType::Relay, NodeType::Io, NodeType::OneWire, NodeType::AnalogIn})
    out.push_back(ModuleType::from_node_type(t));
  return out;
}

std::vector<std::uint64_t> modules_get_registers(std::uint8_t node_type) {
  std::vector<std::uint64_t> out;
  switch (static_cast<NodeType>(node_type)) {
    case NodeType::Hub:
      append_range(out, 0, 6);
      break;
    case NodeType::Relay:
      // Assignment replaces the whole list, so it must come before append_range.
      out = {0, 1, 2, 3, 4, 12, 13, 22, 24, 32, 34, 42, 44, 52, 54};
      append_range(out, 100, 103);
      break;
    case NodeType::Io:
      // Eight relays, 100 to 107.
      out = {0, 1, 2, 3, 4, 12, 13, 22, 24, 32, 33, 42, 44};
      append_range(out, 60, 67);
      append_range(out, 70, 77);
      append_range(out, 100, 107);
      break;
    case NodeType::OneWire:
      append_range(out, 0, 6);
      // Two blocks of 60, the second being the first shifted by 100.
      append_range(out, 10, 69);
      append_range(out, 110, 169);
      break;
    case NodeType::AnalogIn:
      out = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
      break;
    case NodeType::GenericExt:
      return out;
  }
  // Reached by each case that breaks, and by a value matching no case, which yields just these
  // three. Hub gives 0 to 6, then 255, 254, 253.
  out.insert(out.end(), {255, 254, 253});
  return out;
}

}  // namespace hlvn::modules::interface
