#pragma once
// The studio's own record of one hardware module of the hub (the hub itself and every module on
// its bus), built from the hub's full module message, and the partial changes built from its
// register and configuration update messages. The `Module` JSON is the payload of "device" and of
// the module queries; it is only written.
//
//   auto m = Module::try_from_hub(std::move(mbed));      // fails for an unknown node type
//   auto u = ModuleValuesUpdate::from_registry_update(std::move(update));
//   std::string json = to_json(*m);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/modules/model.hpp"
#include "commons/result.hpp"

namespace commons::modules::model {

// The kind of a module; only these six numbers are node types.
enum class NodeType : std::uint32_t { Hub = 1, Relay = 2, Io = 3, OneWire = 4, AnalogIn = 5, GenericExt = 20 };

// The node type of a number, or none.
std::optional<NodeType> node_type_from_number(std::uint64_t number);

struct ModuleType {
  std::string name;  // display name, "Relay"
  std::string id;    // model code, "KX-210"
  NodeType t{};

  static ModuleType from_node_type(NodeType t);
};

// Packed 64-bit versions: major (bits 56-63), minor (48-55), patch (40-47), unused (37-39),
// build (24-36), hash (0-23).
namespace version {
inline constexpr std::uint64_t kUnusedBits = 0xe000000000ull;
// "major.minor.patch"
std::string text(std::uint64_t packed);
// The hash part in lower-case hexadecimal without leading zeros ("0" for zero).
std::string hash_text(std::uint64_t packed);
}  // namespace version

struct Module {
  ModuleId id;
  std::optional<std::string> label;
  std::uint64_t uptime = 0;
  std::uint64_t last_seen = 0;
  NodeType ntype = NodeType::Hub;
  std::uint64_t firmware_val = 0;
  std::string firmware_str;
  std::string firmware_hash;
  std::uint64_t firmware_load_time = 0;
  std::uint64_t hardware_val = 0;
  std::string hardware_str;
  std::uint64_t production_date = 0;
  // Sorted by index, so that every written form is the same for the same record.
  std::map<std::uint32_t, std::int64_t> registers;
  std::map<std::uint32_t, std::string> register_aliases;
  std::map<std::uint32_t, std::int64_t> configs;

  // Fails with "incorrect module type: <n>" for a number that is no node type.
  static Result<Module> try_from_hub(MbedModule hub);

  friend bool operator==(const Module&, const Module&) = default;
};

struct ModuleValuesUpdate {
  ModuleId id;
  std::map<std::uint32_t, std::int64_t> registers;
  std::map<std::uint32_t, std::int64_t> configs;
  std::uint64_t uptime = 0;
  std::uint64_t last_seen = 0;
  std::vector<std::uint32_t> removed_registers;  // in message order, duplicates kept
  std::vector<std::uint32_t> removed_configs;

  static ModuleValuesUpdate from_registry_update(MbedRegistryUpdate update);
  static ModuleValuesUpdate from_config_update(MbedConfigUpdate update);
};

// The JSON object of the record: keys "id", "label" (null when none), "uptime", "last_seen",
// "ntype", "firmware_val", "firmware_str", "firmware_hash", "firmware_load_time", "hardware_val",
// "hardware_str", "production_date", "registers", "register_aliases", "configs"; map keys are the
// decimal index, register and config values decimal texts.
void write_module(json::Writer& w, const Module& module);
std::string to_json(const Module& module);

// {"t": node type number, "name", "id"}.
void write_module_type(json::Writer& w, const ModuleType& type);

// The forms the two writers above write.
json::Shape json_shape(json::Tag<Module>);
json::Shape json_shape(json::Tag<ModuleType>);

}  // namespace commons::modules::model

// Both records are only written (command results, "device"): write-only codecs, so that lists of
// them are written by the record layer too.
template <>
struct commons::json::Codec<commons::modules::model::Module> {
  static void write(Writer& w, const commons::modules::model::Module& m) {
    commons::modules::model::write_module(w, m);
  }
};
template <>
struct commons::json::Codec<commons::modules::model::ModuleType> {
  static void write(Writer& w, const commons::modules::model::ModuleType& t) {
    commons::modules::model::write_module_type(w, t);
  }
};
