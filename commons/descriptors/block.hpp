#pragma once
// Block descriptors: the definition of one version of a logic block, as the block library's
// "definition.json" and locale files hold it, as the block editor sends it, and as the studio
// lists it to the interface.
//
// Every record and enumeration reads with json::from_value, writes with json::to_json or
// json::to_value, and shows with json::debug_text; see commons/json/json.hpp.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::block {

// The group of a block.
enum class LogicBlockType : std::uint8_t { Input, Process, Output };

// What an input or output block is bound to.
enum class LogicBlockIOType : std::uint8_t { Register, Scheduler, OperationMode, Constant };

enum class LogicBlockDescriptorVariableType : std::uint8_t {
  Boolean,
  Number,
  String,
  Enum,
  Schedule,
  OperationMode,
};

enum class ScheduleSubtype : std::uint8_t { Climate, OnOff };

enum class LogicBlockDescriptorVariableValidationType : std::uint8_t {
  Gte,
  Lte,
  Gt,
  Lt,
  Eq,
  Neq,
  Required,
};

// The identity of one block version; the key of the loaded descriptors.
struct LogicBlockDescriptorId {
  std::string provider;
  std::string name;
  std::uint32_t version = 0;

  friend bool operator==(const LogicBlockDescriptorId&, const LogicBlockDescriptorId&) = default;
  friend auto operator<=>(const LogicBlockDescriptorId&, const LogicBlockDescriptorId&) = default;
};

struct LogicBlockDescriptorVariableValidationRule {
  LogicBlockDescriptorVariableValidationType rule_type{};
  std::optional<double> value;
  std::optional<std::string> config_id;

  friend bool operator==(const LogicBlockDescriptorVariableValidationRule&,
                         const LogicBlockDescriptorVariableValidationRule&) = default;
};

struct LogicBlockDescriptorVariableValidation {
  std::vector<LogicBlockDescriptorVariableValidationRule> rules;

  friend bool operator==(const LogicBlockDescriptorVariableValidation&,
                         const LogicBlockDescriptorVariableValidation&) = default;
};

// The variable is shown only while the configuration variable `config_id` holds one of `values`.
struct LogicBlockDescriptorVariableVisibleWhen {
  std::string config_id;
  std::vector<std::string> values;

  friend bool operator==(const LogicBlockDescriptorVariableVisibleWhen&,
                         const LogicBlockDescriptorVariableVisibleWhen&) = default;
};

// One configuration or state variable; every value of it is carried as text.
struct LogicBlockDescriptorVariable {
  std::string id;
  LogicBlockDescriptorVariableType kind{};
  std::optional<ScheduleSubtype> subtype;
  std::string default_;
  std::vector<std::string> values;
  std::optional<std::string> unit;
  std::optional<std::string> min;
  std::optional<std::string> max;
  std::optional<LogicBlockDescriptorVariableVisibleWhen> visible_when;
  std::optional<LogicBlockDescriptorVariableValidation> validation;

  friend bool operator==(const LogicBlockDescriptorVariable&, const LogicBlockDescriptorVariable&) = default;
};

// One input or output channel: its short label and its variable, one JSON object together.
struct LogicBlockDescriptorIO {
  std::string abbrev;
  LogicBlockDescriptorVariable variable;

  friend bool operator==(const LogicBlockDescriptorIO&, const LogicBlockDescriptorIO&) = default;
};

// The registers of one module type that an I/O block may be bound to.
struct LogicBlockDescriptorDeviceFilter {
  std::uint32_t module_id = 0;
  std::vector<std::uint8_t> register_ids;

  friend bool operator==(const LogicBlockDescriptorDeviceFilter&, const LogicBlockDescriptorDeviceFilter&) = default;
};

// The texts of one variable or channel in one language.
struct LocaleEntry {
  std::string id;
  std::string name;
  std::string description;

  friend bool operator==(const LocaleEntry&, const LocaleEntry&) = default;
};

// The texts of a descriptor in one language (the content of one locale file).
struct LogicBlockLocales {
  std::string description;
  std::vector<LocaleEntry> inputs;
  std::vector<LocaleEntry> outputs;
  std::vector<LocaleEntry> config;
  std::vector<LocaleEntry> state;

  friend bool operator==(const LogicBlockLocales&, const LogicBlockLocales&) = default;
};

struct LogicBlockDescriptor {
  LogicBlockDescriptorId id;
  std::string name;
  LogicBlockType group{};
  std::optional<LogicBlockIOType> io_type;
  std::vector<LogicBlockDescriptorDeviceFilter> io_register_filters;
  std::vector<LogicBlockDescriptorIO> inputs;
  std::vector<LogicBlockDescriptorIO> outputs;
  std::vector<LogicBlockDescriptorVariable> config;
  std::vector<LogicBlockDescriptorVariable> state;
  // Ordered by language key, so a written descriptor is the same on every run.
  std::map<std::string, LogicBlockLocales> locales;

  friend bool operator==(const LogicBlockDescriptor&, const LogicBlockDescriptor&) = default;
};

// JSON forms (read, written, diagnostic), declared through the record layer.
const json::EnumDesc& json_enum(json::Tag<LogicBlockType>);
const json::EnumDesc& json_enum(json::Tag<LogicBlockIOType>);
const json::EnumDesc& json_enum(json::Tag<LogicBlockDescriptorVariableType>);
const json::EnumDesc& json_enum(json::Tag<ScheduleSubtype>);
const json::EnumDesc& json_enum(json::Tag<LogicBlockDescriptorVariableValidationType>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorId>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariableValidationRule>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariableValidation>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariableVisibleWhen>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorVariable>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptorDeviceFilter>);
const json::RecordDesc& json_record(json::Tag<LocaleEntry>);
const json::RecordDesc& json_record(json::Tag<LogicBlockLocales>);
const json::RecordDesc& json_record(json::Tag<LogicBlockDescriptor>);

// The text of a block's "definition.json" (or of a descriptor written with json::to_json) as a
// descriptor. The document is parsed into a value first, so a key repeated in one object keeps
// its last value; syntax errors carry their position, record errors do not.
Result<LogicBlockDescriptor> parse_definition(std::string_view text);
// The text of one locale file.
Result<LogicBlockLocales> parse_locales(std::string_view text);

// The embedded JSON Schema (draft-07) of a block definition, parsed (and compiled for
// validation) once, on first use.
const json::Value& DEFINITION_SCHEMA();

// Validates the text of a block definition and reads it: the JSON reader's message for a syntax
// error; every schema error, one line each (" at /pointer: message\n"); the record reader's
// message; or the message of the first rule of the block's group that fails.
Result<LogicBlockDescriptor> validate_definition(std::string_view text);

}  // namespace commons::descriptors::block

// An input or output entry is one JSON object: "abbrev" and the keys of its variable side by
// side. It is read in two passes (the label first, then the variable from the other keys, held
// back as buffered content) and has no positional form.
template <>
struct commons::json::Codec<commons::descriptors::block::LogicBlockDescriptorIO> {
  using IO = commons::descriptors::block::LogicBlockDescriptorIO;
  static bool read(Reader& r, IO& out);
  static bool read(const Value& v, IO& out, ValueCtx& ctx);
  static void write(Writer& w, const IO& io);
  static void to_value(Value& v, const IO& io);
  static void debug(std::string& out, const IO& io);
  // "abbrev" beside the variable's members.
  static Shape shape();
};

template <>
struct std::hash<commons::descriptors::block::LogicBlockDescriptorId> {
  std::size_t operator()(const commons::descriptors::block::LogicBlockDescriptorId& id) const noexcept;
};
