/*
 * Holds the fixed description of the registers and configs of each node type and answers lookups
 * in it. build_table writes compact rows, in which one set of metadata covers many indices;
 * module_definitions builds that table once and shares it. A lookup goes through find_spec to a
 * ModuleSpec, whose to_definition expands the rows into one entry per index, sorted by index. The
 * json_record functions describe the resulting types for JSON output.
 */
#include "desktop/modules/descriptors.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace hlvn::modules::descriptors {

namespace json = commons::json;
using commons::err;

namespace {

using F = ValueFormat;
using U = Unit;

// Serves both an unknown node type and an unknown register index, so callers cannot tell the two
// apart by the text.
constexpr std::string_view kNoDescriptor = "No such module descriptor";

// Every index from `first` through `last`.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
  // Both ends count: range(100, 103) gives four indices. A `last` below `first` gives none.
  std::vector<std::int64_t> out;
  for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
  return out;
}

// `count` indices from `first` with the step.
std::vector<std::int64_t> stepped(std::int64_t first, std::int64_t count, std::int64_t step) {
  // stepped(10, 20, 3) gives 10, 13 and so on up to 10 + 19 * 3 = 67.
  std::vector<std::int64_t> out;
  for (std::int64_t k = 0; k < count; ++k) out.push_back(first + k * step);
  return out;
}

std::vector<std::int64_t> join(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row of the table: access as letters R, W, D.
RegisterSpec row(std::vector<std::int64_t> indices, F format, U unit, std::string_view access,
                 std::optional<std::int64_t> min, std::optional<std::int64_t> max, bool graph) {
  // The metadata made here applies to every index of the row. enum_values and visible_when are
  // left at their defaults, to be set afterwards on the returned spec.
  RegisterSpec spec;
  spec.indices = std::move(indices);
  spec.metadata.format = static_cast<std::uint8_t>(format);
  spec.metadata.unit = static_cast<std::uint8_t>(unit);
  spec.metadata.min_value = min;
  spec.metadata.max_value = max;
  spec.metadata.has_graph = graph;
  // The modes keep the order of the letters. Any letter other than R and W counts as Delete, so a
  // mistyped one is not reported.
  for (char c : access)
    spec.metadata.access_mode.push_back(static_cast<std::uint8_t>(c == 'R'   ? AccessMode::Read
                                                                  : c == 'W' ? AccessMode::Write
                                                                             : AccessMode::Delete));
  return spec;
}

RegisterSpec visible_when(RegisterSpec spec, std::int64_t offset, std::vector<std::uint64_t> values) {
  // The offset is added to a register's own index to find the config that governs it, which lets
  // one row serve a whole run: with -40, register 60 depends on config 20 and register 67 on
  // config 27.
  spec.metadata.visible_when = VisibleWhen{offset, std::move(values)};
  return spec;
}

constexpr std::optional<std::int64_t> none = std::nullopt;

// The rows every node type lists first; node type 4 reads four supply voltages.
std::vector<RegisterSpec> shared_registers(std::vector<std::int64_t> voltages) {
  // The rows stand in no index order, which does no harm because expand sorts them. Only the
  // voltage indices vary between node types.
  return {
      row({255}, F::Decimal, U::Percent, "R", 0, 100, true),
      row({254}, F::UnsignedInteger, U::Bytes, "R", none, none, true),
      row({253}, F::Date, U::None, "R", none, none, false),
      row({0, 1, 2}, F::Bool, U::None, "R", 0, 1, false),
      row(std::move(voltages), F::Decimal, U::Volt, "R", none, none, true),
  };
}

std::vector<RegisterSpec> with(std::vector<RegisterSpec> first, std::initializer_list<RegisterSpec> more) {
  // Elements of an initializer_list are const, so the added rows are copied, not moved.
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

std::vector<ModuleSpec> build_table() {
  // Each entry gives registers first, then configs, then the node type. Registers and configs are
  // numbered separately: the hub has a register 4, a temperature, and also a config 4, a time
  // zone.
  std::vector<ModuleSpec> table;
  table.push_back(ModuleSpec{with(shared_registers({3}),
                                  {
                                      row({4}, F::Decimal, U::DegreeCelsius, "R", none, none, true),
                                      row({5}, F::Bool, U::None, "R", 0, 1, false),
                                      row({6}, F::IPv4, U::None, "R", none, none, false),
                                  }),
                             {
                                 row({0}, F::Bool, U::None, "RW", none, none, false),
                                 row({1, 2, 3}, F::IPv4, U::None, "RWD", none, none, false),
                                 row({4}, F::TimeZone, U::None, "RWD", none, none, false),
                                 row({5}, F::Bool, U::None, "RW", none, none, false),
                                 row({6, 7}, F::IPv4, U::None, "RWD", none, none, false),
                                 row({8}, F::Date, U::None, "R", none, none, false),
                             },
                             NodeType::Hub});
  // Current and power repeat at a distance of ten, at 22, 32, 42, 52 and 24, 34, 44, 54. The
  // config's bounds are in its own unit, so 400000 millivolts is 400 V.
  table.push_back(ModuleSpec{with(shared_registers({3}),
                                  {
                                      row({4}, F::Decimal, U::DegreeCelsius, "R", none, none, true),
                                      row({12}, F::Decimal, U::Volt, "R", none, none, true),
                                      row({13}, F::Integer, U::Hertz, "R", none, none, true),
                                      row({22, 32, 42, 52}, F::Decimal, U::Ampere, "R", none, none, true),
                                      row({24, 34, 44, 54}, F::Integer, U::Watt, "R", none, none, true),
                                      row(range(100, 103), F::Bool, U::None, "RW", 0, 1, false),
                                  }),
                             {row({10}, F::UnsignedInteger, U::Millivolt, "RW", 0, 400000, false)},
                             NodeType::Relay});
  // Kept in a variable because row() has no parameter for enum labels. The labels go by value: 0
  // is the digital input and 1 the frequency counter, so their order must agree with the
  // visible_when conditions below and their number with the bounds 0 to 1.
  RegisterSpec input_mode = row(range(20, 27), F::Enum, U::None, "RW", 0, 1, false);
  input_mode.metadata.enum_values =
      std::vector<std::string>{"hardware.input_mode.digital_input", "hardware.input_mode.frequency_counter"};
  // The two visible_when rows describe the same eight inputs: registers 60 and 70 both lead to
  // config 20, since 60 - 40 = 70 - 50 = 20. The values {0} and {1} exclude each other, so one
  // mode shows one of the two. Moving either register run or the config run means adapting the
  // offsets.
  table.push_back(ModuleSpec{
      with(shared_registers({3}),
           {
               row({4}, F::Decimal, U::DegreeCelsius, "R", none, none, true),
               row({12, 32}, F::Decimal, U::Volt, "R", none, none, true),
               row({13, 33}, F::Integer, U::Hertz, "R", none, none, true),
               row({22, 42}, F::Decimal, U::Ampere, "R", none, none, true),
               row({24, 44}, F::Integer, U::Watt, "R", none, none, true),
               // Digital inputs while their input mode is 0, frequency counters while it is 1.
               visible_when(row(range(60, 67), F::Bool, U::None, "R", 0, 1, false), -40, {0}),
               visible_when(row(range(70, 77), F::UnsignedInteger, U::Millihertz, "R", 0, none, true), -50, {1}),
               row(range(100, 107), F::Bool, U::None, "RW", 0, 1, false),
           }),
      {row({10, 11}, F::UnsignedInteger, U::Millivolt, "RW", 0, 400000, false), input_mode},
      NodeType::Io});
  // Twenty sensors in two runs, three registers each: two halves of the address, the temperature.
  auto sensors = [](std::int64_t offset) { return join(stepped(10 + offset, 20, 3), stepped(110 + offset, 20, 3)); };
  // Each run holds 20 index triples: the first sensor has registers 10, 11 and 12, the last of the
  // first run 67, 68 and 69, and the second run covers 110 to 169. sensors(0) therefore returns 40
  // indices, as many as the configs 20 to 59. The gap between the runs keeps the registers clear
  // of the shared ones at 253 to 255.
  table.push_back(ModuleSpec{with(shared_registers({3, 4, 5, 6}),
                                  {
                                      row(sensors(0), F::UnsignedHex, U::None, "R", none, none, false),
                                      row(sensors(1), F::UnsignedHex, U::None, "R", none, none, false),
                                      row(sensors(2), F::Decimal, U::DegreeCelsius, "R", none, none, true),
                                  }),
                             {
                                 row({18, 19}, F::Bool, U::None, "RW", 0, 1, false),
                                 row(range(20, 59), F::UnsignedHex, U::None, "RD", none, none, false),
                             },
                             NodeType::OneWire});
  // This node type has no configs, so its definition carries an empty list there.
  table.push_back(ModuleSpec{with(shared_registers({3}),
                                  {
                                      row(range(10, 13), F::Decimal, U::Volt, "R", none, none, true),
                                      row(range(20, 23), F::Decimal, U::Milliampere, "R", none, none, true),
                                  }),
                             {},
                             NodeType::AnalogIn});
  return table;
}

std::vector<RegisterDefinition> expand(const std::vector<RegisterSpec>& specs) {
  // Every index gets its own copy of the row's metadata. Sorting afterwards puts the shared rows
  // in place: 255, written first in the table, ends up last. Should two rows name the same index,
  // the stable sort keeps them in table order.
  std::vector<RegisterDefinition> out;
  for (const auto& spec : specs)
    for (std::int64_t index : spec.indices) out.push_back(RegisterDefinition{index, spec.metadata});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  return out;
}

const ModuleSpec* find_spec(std::uint8_t kind) {
  // Returns a pointer into the shared table, which lives until the program ends, so callers may
  // keep it but must not free it. A number that matches no entry gives nullptr, which both lookups
  // below turn into an error.
  for (const auto& spec : module_definitions())
    if (static_cast<std::uint32_t>(spec.kind) == kind) return &spec;
  return nullptr;
}

}  // namespace

std::string_view format_name(ValueFormat format) noexcept {
  // The position of a name is the numeric value of its enumerator, so a new format must be added
  // here at the matching place. Values beyond the list give "?".
  static constexpr std::array<std::string_view, 10> kNames = {
      "Bool", "Integer", "UnsignedInteger", "Hex", "UnsignedHex", "Decimal", "IPv4", "TimeZone", "Date", "Enum"};
  const auto i = static_cast<std::size_t>(format);
  return i < kNames.size() ? kNames[i] : std::string_view("?");
}

// Expands and sorts anew on each call; the caller owns the result and may change it without
// affecting the table.
ModuleDefinition ModuleSpec::to_definition() const {
  return ModuleDefinition{static_cast<std::uint32_t>(kind), expand(registers), expand(configs)};
}

const std::vector<ModuleSpec>& module_definitions() {
  // Built at the first call. The language makes this initialization happen once even if several
  // threads arrive together, and the table is const from then on.
  static const std::vector<ModuleSpec> table = build_table();
  return table;
}

const json::RecordDesc& json_record(json::Tag<VisibleWhen>) {
  static const json::RecordDesc d = json::record<VisibleWhen>("VisibleWhen")
                                        .field("config_index_offset", &VisibleWhen::config_index_offset)
                                        .field("values", &VisibleWhen::values);
  return d;
}

const json::RecordDesc& json_record(json::Tag<RegisterMetadata>) {
  // null_when_none() is set for the two bounds but not for enum_values and visible_when, so an
  // absent bound is treated differently from those two when absent.
  static const json::RecordDesc d = json::record<RegisterMetadata>("RegisterMetadata")
                                        .field("unit", &RegisterMetadata::unit)
                                        .field("access_mode", &RegisterMetadata::access_mode)
                                        .field("format", &RegisterMetadata::format)
                                        .field("min_value", &RegisterMetadata::min_value)
                                        .null_when_none()
                                        .field("max_value", &RegisterMetadata::max_value)
                                        .null_when_none()
                                        .field("has_graph", &RegisterMetadata::has_graph)
                                        .field("enum_values", &RegisterMetadata::enum_values)
                                        .field("visible_when", &RegisterMetadata::visible_when);
  return d;
}

const json::RecordDesc& json_record(json::Tag<RegisterDefinition>) {
  static const json::RecordDesc d = json::record<RegisterDefinition>("RegisterDefinition")
                                        .field("index", &RegisterDefinition::index)
                                        .field("metadata", &RegisterDefinition::metadata);
  return d;
}

const json::RecordDesc& json_record(json::Tag<ModuleDefinition>) {
  static const json::RecordDesc d = json::record<ModuleDefinition>("ModuleDefinition")
                                        .field("kind", &ModuleDefinition::kind)
                                        .field("registers", &ModuleDefinition::registers)
                                        .field("configs", &ModuleDefinition::configs);
  return d;
}

commons::Result<ModuleDefinition> modules_definition(std::uint8_t kind) {
  const ModuleSpec* spec = find_spec(kind);
  // An unknown number is an ordinary error result, so a caller may pass a node type it has not
  // checked.
  if (spec == nullptr) return err(std::string(kNoDescriptor));
  return spec->to_definition();
}

commons::Result<RegisterDefinition> modules_register_definition(std::uint8_t kind, std::int64_t index) {
  const ModuleSpec* spec = find_spec(kind);
  if (spec == nullptr) return err(std::string(kNoDescriptor));
  ModuleDefinition definition = spec->to_definition();
  // Looks through the registers only: for the relay type, index 10 exists as a config but not as a
  // register and gives the error. Moving the match out is fine because `definition` is a local
  // copy.
  for (auto& reg : definition.registers)
    if (reg.index == index) return std::move(reg);
  return err(std::string(kNoDescriptor));
}

}  // namespace hlvn::modules::descriptors
