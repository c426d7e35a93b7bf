/*
 * Turns a variable's text into a typed value, with parse choosing the reading by type and
 * parse_float serving NUMBER texts that are not integers. parse_float checks the whole literal by
 * hand before std::from_chars converts it, so the accepted grammar is set here. Only BOOLEAN and
 * NUMBER can fail; the other types give a value for every text.
 */
#include "commons/descriptors/varval.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "commons/json/number.hpp"

namespace commons::descriptors::varval {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters of a only, so lower must already be in lower case.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

Result<double> parse_float(std::string_view text) {
  if (text.empty()) return err("cannot parse float from empty string");
  const std::string_view invalid = "invalid float literal";
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignore_case(body, "inf") || equals_ignore_case(body, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  // The sign is dropped for NaN: "-nan" and "nan" read the same.
  if (equals_ignore_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [ "." digits ] | "." digits, then an optional exponent
  std::size_t i = 0;
  std::size_t int_digits = 0;
  bool int_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    int_nonzero |= body[i] != '0';
    ++i, ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "e5" fail.
  if (int_digits == 0 && frac_digits == 0) return err(std::string(invalid));
  bool exp_negative = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return err(std::string(invalid));
  }
  // from_chars stops at the first character it cannot use and still reports success, so "1.5x" has
  // to be refused for its leftover text.
  if (i != body.size()) return err(std::string(invalid));

  double value = 0;
  // The sign was removed beforehand because from_chars does not accept a leading plus; it is
  // applied again to the result.
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range of a double: overflow reads as infinity, underflow as zero.
    const bool tiny = exp_negative || !int_nonzero;
    return sign * (tiny ? 0.0 : std::numeric_limits<double>::infinity());
  }
  if (ec != std::errc() || end != body.data() + body.size()) return err(std::string(invalid));
  return sign * value;
}

Result<VarVal> parse(std::string_view text, block::LogicBlockDescriptorVariableType type) {
  using T = block::LogicBlockDescriptorVariableType;
  switch (type) {
    case T::Boolean:
      if (text == "true") return VarVal{Number::Bool(true)};
      if (text == "false") return VarVal{Number::Bool(false)};
      return err("provided string was not `true` or `false`");
    case T::Number: {
      // Integers are tried first, so "5" becomes Int and "5.0" becomes Float.
      if (auto i = json::parse_i64(text)) return VarVal{Number::Int(*i)};
      auto f = parse_float(text);
      if (!f) return err(std::move(f).error());
      return VarVal{Number::Float(*f)};
    }
    case T::String:
      return VarVal{std::string(text)};
    case T::Enum: {
      // Text that is no integer becomes index 0 rather than an error, so the caller's index check
      // sees 0.
      auto i = json::parse_i64(text);
      return VarVal{Number::Int(i ? *i : 0)};
    }
    case T::Schedule:
    case T::OperationMode:
      break;
  }
  return VarVal{Number::Int(0)};
}

}  // namespace commons::descriptors::varval
