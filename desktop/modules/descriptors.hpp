#pragma once
// The static description of each module type's registers and configuration entries, from which
// the interface shows and edits them: format, unit, range, access, chart, enumerated value keys
// and the configuration value that an entry's visibility follows. The table is data, built once
// on first use; a spec is expanded into one definition per index on every request.
//
//   const auto& specs = module_definitions();          // node types 1 to 5, in that order
//   ModuleDefinition d = specs.front().to_definition();  // registers and configs by index

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/modules/module.hpp"
#include "commons/result.hpp"

namespace hlvn::modules::descriptors {

using commons::modules::model::NodeType;

// Carried as their numbers.
enum class ValueFormat : std::uint8_t {
  Bool,
  Integer,
  UnsignedInteger,
  Hex,
  UnsignedHex,
  Decimal,
  IPv4,
  TimeZone,
  Date,
  Enum
};
enum class Unit : std::uint8_t {
  None,
  Volt,
  Millivolt,
  Microvolt,
  Ampere,
  Milliampere,
  Watt,
  Milliwatt,
  Var,
  Millivar,
  VoltAmpere,
  MillivoltAmpere,
  Hertz,
  Millihertz,
  DegreeCelsius,
  MillidegreeCelsius,
  Percent,
  Bytes,
};
enum class AccessMode : std::uint8_t { Read, Write, Delete };

// "Bool", "Integer", ... "Enum".
std::string_view format_name(ValueFormat format) noexcept;

// The records carry formats, units, access modes and node types as their numbers.

// The entry is shown only while the configuration entry at its own index + config_index_offset
// holds one of the values.
struct VisibleWhen {
  std::int64_t config_index_offset = 0;
  std::vector<std::uint64_t> values;

  friend bool operator==(const VisibleWhen&, const VisibleWhen&) = default;
};

struct RegisterMetadata {
  std::optional<std::int64_t> min_value;
  std::optional<std::int64_t> max_value;
  std::vector<std::uint8_t> access_mode;                // AccessMode
  std::optional<std::vector<std::string>> enum_values;  // text keys of the values 0, 1, 2 ...
  std::optional<VisibleWhen> visible_when;
  std::uint8_t format = 0;  // ValueFormat
  std::uint8_t unit = 0;    // Unit
  bool has_graph = false;

  friend bool operator==(const RegisterMetadata&, const RegisterMetadata&) = default;
};

// Indices that share one metadata.
struct RegisterSpec {
  RegisterMetadata metadata;
  std::vector<std::int64_t> indices;
};

struct RegisterDefinition {
  std::int64_t index = 0;
  RegisterMetadata metadata;

  friend bool operator==(const RegisterDefinition&, const RegisterDefinition&) = default;
};

struct ModuleDefinition {
  std::uint32_t kind = 0;                     // NodeType
  std::vector<RegisterDefinition> registers;  // ascending by index
  std::vector<RegisterDefinition> configs;

  friend bool operator==(const ModuleDefinition&, const ModuleDefinition&) = default;
};

struct ModuleSpec {
  std::vector<RegisterSpec> registers;
  std::vector<RegisterSpec> configs;
  NodeType kind = NodeType::Hub;

  // One definition per index, in table order, then stably sorted by index.
  ModuleDefinition to_definition() const;
};

// The specs of node types 1, 2, 3, 4 and 5, in that order (none for node type 20).
const std::vector<ModuleSpec>& module_definitions();

// JSON forms (written for the interface): RegisterDefinition {"index", "metadata"}; metadata
// {"unit", "access_mode", "format", "min_value", "max_value", "has_graph"[, "enum_values"]
// [, "visible_when"]}, min and max null when none; ModuleDefinition {"kind", "registers",
// "configs"}.
const commons::json::RecordDesc& json_record(commons::json::Tag<VisibleWhen>);
const commons::json::RecordDesc& json_record(commons::json::Tag<RegisterMetadata>);
const commons::json::RecordDesc& json_record(commons::json::Tag<RegisterDefinition>);
const commons::json::RecordDesc& json_record(commons::json::Tag<ModuleDefinition>);

// The commands. Both fail with "No such module descriptor": no spec for the kind (node type
// 20), or no register (configuration entries are not searched) with the index.
commons::Result<ModuleDefinition> modules_definition(std::uint8_t kind);
commons::Result<RegisterDefinition> modules_register_definition(std::uint8_t kind, std::int64_t index);

}  // namespace hlvn::modules::descriptors
