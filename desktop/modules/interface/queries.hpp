#pragma once
// The module queries of the interface: the modules of the module store (which the live connection
// keeps), the five module types and the fixed register list of each node type. Synchronous;
// nothing is sent to the hub or logged. A failure is a plain text.

#include <cstdint>
#include <string>
#include <vector>

#include "commons/modules/module.hpp"
#include "commons/result.hpp"

namespace hlvn::modules::interface {

using commons::modules::model::Module;
using commons::modules::model::ModuleType;

// Every stored module, in the store's order.
std::vector<Module> modules_find_all();
// The stored module; "no such device" when there is none.
commons::Result<Module> modules_find(const std::string& id);
// The stored modules of the node type.
std::vector<Module> modules_find_by(std::uint8_t node_type);
// The types of node types 1 to 5, in that order.
std::vector<ModuleType> modules_get_types();
// The register indices of the node type, in the node type's fixed order (none for node type 20),
// whatever the hub reports.
std::vector<std::uint64_t> modules_get_registers(std::uint8_t node_type);

}  // namespace hlvn::modules::interface
