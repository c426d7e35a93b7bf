#pragma once
// The typed reading of a descriptor variable's text (a default, a min or a max) by the
// variable's type: a text, or a number of the script language.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "commons/descriptors/block.hpp"
#include "commons/result.hpp"

namespace commons::descriptors::varval {

// The script language's number: Int (signed 64-bit), Float (double) or Bool, in that order.
struct Number {
  std::variant<std::int64_t, double, bool> v;

  static Number Int(std::int64_t i) { return Number{i}; }
  static Number Float(double f) { return Number{f}; }
  static Number Bool(bool b) { return Number{b}; }
  bool is_int() const noexcept { return v.index() == 0; }
  bool is_float() const noexcept { return v.index() == 1; }
  bool is_bool() const noexcept { return v.index() == 2; }

  friend bool operator==(const Number&, const Number&) = default;
};

// A text (STRING variables) or a number (every other type).
using VarVal = std::variant<std::string, Number>;

// BOOLEAN: exactly "true" or "false"; NUMBER: a signed 64-bit integer, else a float literal;
// STRING: the text itself; ENUM: the integer reading, 0 for anything else; SCHEDULE and
// OPERATION_MODE: Int 0 whatever the text.
Result<VarVal> parse(std::string_view text, block::LogicBlockDescriptorVariableType type);

// A float literal: optional sign, digits with an optional fraction and exponent, or inf,
// infinity or nan in any letter case. Fails with "cannot parse float from empty string" or
// "invalid float literal".
Result<double> parse_float(std::string_view text);

}  // namespace commons::descriptors::varval
