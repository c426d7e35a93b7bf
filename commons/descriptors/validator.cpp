/*
 * Checks a descriptor in two layers: the structure its group requires, then the rules of the
 * variables it carries. validate_block picks the group's function, which tests the lists and
 * ioType, turns input and output entries into plain variables and hands them with state and config
 * to run_lists, so they all go through validate_variables. The first failure ends the check and
 * its message is passed back unchanged, so the order of the tests decides which message a caller
 * sees. Nothing is kept between calls.
 */
#include "commons/descriptors/validator.hpp"

#include <string_view>
#include <unordered_set>

#include "base/utf8.hpp"
#include "commons/descriptors/varval.hpp"
#include "commons/json/number.hpp"
#include "commons/json/writer.hpp"

namespace commons::descriptors::validator {

namespace {

using block::LogicBlockDescriptorVariableType;
using block::LogicBlockIOType;
using varval::Number;
using VarType = LogicBlockDescriptorVariableType;

std::string_view type_name(VarType t) {
  switch (t) {
    case VarType::Boolean:
      return "BOOLEAN";
    case VarType::Number:
      return "NUMBER";
    case VarType::String:
      return "STRING";
    case VarType::Enum:
      return "ENUM";
    case VarType::Schedule:
      return "SCHEDULE";
    case VarType::OperationMode:
      return "OPERATION_MODE";
  }
  // Reached only by a value outside the enumerators above.
  return "";
}

constexpr std::string_view kNotAllowedInRegister = "ioRegisterFilters can only be present when ioType is 'register'";
constexpr std::string_view kRequiredForRegister = "ioRegisterFilters must be present when ioType is 'register'";

Status fail(std::string_view message) { return err(std::string(message)); }

// Takes pointers so the vectors are not copied into the initializer list; they must outlive the
// call. Each list is checked on its own, so one identifier may appear in both outputs and state,
// but not twice in outputs.
Status run_lists(std::initializer_list<const std::vector<LogicBlockDescriptorVariable>*> lists) {
  for (const auto* list : lists) {
    if (auto s = validate_variables(*list); !s) return s;
  }
  return {};
}

// a < b; none when NaN takes part. Two integers compare as integers, otherwise as doubles.
std::optional<bool> less(const Number& a, const Number& b) {
  // A double is exact for integers only up to 2^53: 9007199254740992 and 9007199254740993 would
  // compare as equal.
  if (a.is_int() && b.is_int()) return std::get<std::int64_t>(a.v) < std::get<std::int64_t>(b.v);
  const auto as_double = [](const Number& n) -> double {
    if (n.is_int()) return static_cast<double>(std::get<std::int64_t>(n.v));
    if (n.is_float()) return std::get<double>(n.v);
    return std::get<bool>(n.v) ? 1.0 : 0.0;
  };
  const double x = as_double(a);
  const double y = as_double(b);
  // NaN is the only value unequal to itself. The empty answer lets callers refuse it, where a
  // plain false would pass as "not less".
  if (x != x || y != y) return std::nullopt;
  return x < y;
}

// A bound (min or max) read by the variable's type: a number, or the failure message.
Result<std::optional<Number>> read_bound(const std::optional<std::string>& text, VarType type) {
  if (!text) return std::optional<Number>{};
  auto v = varval::parse(*text, type);
  if (!v) return err(std::move(v).error());
  // Only STRING parses to a text, so a STRING variable with a min or max fails here, even when the
  // bound is "5".
  if (std::holds_alternative<std::string>(v.value())) return err("Not a number");
  return std::optional<Number>{std::get<Number>(v.value())};
}

std::string min_max_message(VarType t) {
  return "min/max properties are not valid in " + std::string(type_name(t)) + " type";
}

// The separator goes before each value but the first, so an empty list ends the message with ([]).
std::string enum_index_message(std::int64_t index, const std::vector<std::string>& values) {
  std::string out = "default value for ENUM type: (";
  json::append_i64(out, index);
  out += ") must be an index of the values attribute: ([";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    json::append_debug_string(out, values[i]);
  }
  out += "])";
  return out;
}

// Parses the default and both bounds before looking at the type, so malformed text is reported
// ahead of a bound the type does not allow. For BOOLEAN, min "5" gives the parse message, while
// min "true" gives the min/max one.
Status validate_variable(const LogicBlockDescriptorVariable& var) {
  auto parsed = varval::parse(var.default_, var.kind);
  if (!parsed) return err(std::move(parsed).error());
  auto min = read_bound(var.min, var.kind);
  if (!min) return err(std::move(min).error());
  auto max = read_bound(var.max, var.kind);
  if (!max) return err(std::move(max).error());
  const bool has_bound = min->has_value() || max->has_value();

  switch (var.kind) {
    case VarType::Boolean:
    case VarType::OperationMode:
      if (has_bound) return err(min_max_message(var.kind));
      break;
    case VarType::Number: {
      const Number& def = std::get<Number>(parsed.value());
      if (min->has_value()) {
        auto below = less(def, **min);
        // Both ends are inclusive: default 1 with min 1 is not less, so it passes. A comparison
        // with NaN has no answer and is refused.
        if (!below || *below) return fail("default value is out of range");
      }
      if (max->has_value()) {
        auto above = less(**max, def);
        if (!above || *above) return fail("default value is out of range");
      }
      break;
    }
    case VarType::String:
      break;
    case VarType::Enum: {
      if (has_bound) return err(min_max_message(var.kind));
      const std::int64_t index = std::get<std::int64_t>(std::get<Number>(parsed.value()).v);
      // The sign is tested first because the cast would turn a negative index into a huge unsigned
      // number. With two values, 0 and 1 pass and 2 fails; with no values every index fails.
      if (index < 0 || static_cast<std::uint64_t>(index) >= var.values.size())
        return err(enum_index_message(index, var.values));
      break;
    }
    case VarType::Schedule:
      if (has_bound) return err(min_max_message(var.kind));
      if (!var.subtype) return fail("subtype property is required for SCHEDULE type");
      // Returns instead of breaking, because the subtype required just above is refused after the
      // switch.
      return {};
  }
  if (var.subtype) return fail("subtype property is only valid for SCHEDULE type");
  // Only NUMBER gets here with bounds. Equal bounds pass: min 5 and max 5 allow exactly 5.
  if (min->has_value() && max->has_value()) {
    auto inverted = less(**max, **min);
    if (!inverted || *inverted) return fail("invalid min/max range");
  }
  return {};
}

// Steps by code point rather than by byte, so a character of several bytes is tested whole. The
// loop relies on next moving pos forward; an empty identifier gives false.
bool has_white_space(std::string_view id) {
  std::size_t pos = 0;
  while (pos < id.size()) {
    if (base::utf8::is_white_space(base::utf8::next(id, pos))) return true;
  }
  return false;
}

}  // namespace

std::vector<LogicBlockDescriptorVariable> io_to_variables(const std::vector<LogicBlockDescriptorIO>& entries) {
  std::vector<LogicBlockDescriptorVariable> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.variable);
  return out;
}

std::vector<std::string> collect_ids(const std::vector<LogicBlockDescriptorVariable>& variables) {
  std::vector<std::string> out;
  out.reserve(variables.size());
  for (const auto& v : variables) out.push_back(v.id);
  return out;
}

Status validate_variables(const std::vector<LogicBlockDescriptorVariable>& variables) {
  const auto ids = collect_ids(variables);
  for (const auto& id : ids) {
    if (has_white_space(id)) return fail("no white space allowed in ID");
  }
  // Holds views into the strings of ids, which must stay alive and unchanged while the set is in
  // use.
  std::unordered_set<std::string_view> seen;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) return fail("non-unique identifiers in the inputs");
  }
  for (const auto& var : variables) {
    if (auto s = validate_variable(var); !s) return s;
  }
  return {};
}

Status validate_input_block(const LogicBlockDescriptor& d) {
  if (!d.inputs.empty()) return fail("inputs not allowed");
  if (d.outputs.empty()) return fail("outputs cannot be empty");
  if (!d.io_type) return fail("input blocks must have ioType specified");
  const bool reg = *d.io_type == LogicBlockIOType::Register;
  // This test and the next keep one rule in both directions: filters are present exactly when
  // ioType is Register.
  if (!reg && !d.io_register_filters.empty()) return fail(kNotAllowedInRegister);
  if (reg && d.io_register_filters.empty()) return fail(kRequiredForRegister);
  const auto outputs = io_to_variables(d.outputs);
  return run_lists({&outputs, &d.state, &d.config});
}

Status validate_output_block(const LogicBlockDescriptor& d) {
  if (d.inputs.empty()) return fail("inputs cannot be empty");
  if (!d.outputs.empty()) return fail("outputs not allowed");
  if (!d.io_type) return fail("output blocks must have ioType specified");
  if (*d.io_type == LogicBlockIOType::Scheduler || *d.io_type == LogicBlockIOType::Constant)
    return fail("output blocks can only have ioType of 'register' or 'operation_mode'");
  const bool reg = *d.io_type == LogicBlockIOType::Register;
  if (!reg && !d.io_register_filters.empty()) return fail(kNotAllowedInRegister);
  if (reg && d.io_register_filters.empty()) return fail(kRequiredForRegister);
  const auto inputs = io_to_variables(d.inputs);
  return run_lists({&inputs, &d.state, &d.config});
}

Status validate_process_block(const LogicBlockDescriptor& d) {
  if (d.inputs.empty()) return fail("inputs cannot be empty");
  if (d.outputs.empty()) return fail("outputs cannot be empty");
  // A missing ioType is accepted here, unlike in input and output blocks. Register is refused, so
  // filters are never allowed below.
  if (d.io_type && *d.io_type != LogicBlockIOType::Scheduler)
    return fail("process blocks can only have ioType of 'scheduler' or none");
  if (!d.io_register_filters.empty()) return fail(kNotAllowedInRegister);
  const auto inputs = io_to_variables(d.inputs);
  const auto outputs = io_to_variables(d.outputs);
  return run_lists({&inputs, &outputs, &d.state, &d.config});
}

Status validate_block(const LogicBlockDescriptor& d) {
  switch (d.group) {
    case block::LogicBlockType::Input:
      return validate_input_block(d);
    case block::LogicBlockType::Output:
      return validate_output_block(d);
    case block::LogicBlockType::Process:
      return validate_process_block(d);
  }
  return {};
}

}  // namespace commons::descriptors::validator
