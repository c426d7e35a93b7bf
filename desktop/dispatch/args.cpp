/*
 * Finds named arguments in a call's payload and reads the few kinds that have their own rules.
 * Payload faults are kept as data and surface only when lookup asks for a key. Failures from
 * lookup are complete texts, while the read functions return the bare cause.
 */
#include "desktop/dispatch/args.hpp"

#include <algorithm>
#include <initializer_list>

#include <fmt/format.h>

#include "commons/json/json.hpp"
#include "commons/json/number.hpp"
#include "commons/json/value.hpp"

namespace hlvn::dispatch::args {

namespace json = commons::json;

namespace {

// The range check comes before the narrowing cast, so the cast loses nothing. For a module type,
// 20 passes and 6 fails with "invalid value: 6, expected one of: 1, 2, 3, 4, 5, 20".
Result<std::uint8_t> read_one_of(const Value& v, std::initializer_list<std::int64_t> allowed) {
  auto n = json::from_value<std::int64_t>(v);
  if (!n) return commons::err(std::move(n).error());
  if (std::find(allowed.begin(), allowed.end(), *n) == allowed.end()) {
    return commons::err(fmt::format("invalid value: {}, expected one of: {}", *n, fmt::join(allowed, ", ")));
  }
  return static_cast<std::uint8_t>(*n);
}

}  // namespace

Payload payload_from_text(std::string_view json_text) {
  auto v = json::parse_arguments(json_text);
  if (!v) return Unreadable{std::move(v).error()};
  return std::move(v).value();
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

Result<const Value*> lookup(std::string_view command, const Payload& payload, std::string_view key, bool optional) {
  if (std::holds_alternative<Bytes>(payload)) {
    return commons::err(invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  if (const auto* bad = std::get_if<Unreadable>(&payload)) {
    return commons::err(invalid_args(key, command, bad->error));
  }
  // The two other alternatives have returned above, so this get finds its type.
  const auto& args = std::get<json::Arguments>(payload);
  const Value& object = args.value;
  const Value* found = nullptr;
  if (object.is_object()) {
    // The result points into the payload, which must outlive it unchanged.
    if (auto it = object.find(key); it != object.end()) found = &*it;
  }
  if (found == nullptr) {
    if (optional) return static_cast<const Value*>(nullptr);
    return commons::err(invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  // Checked before the null test, so an optional argument with an unreadable value is an error and
  // does not pass as absent.
  if (auto fault = args.faults.find(key); fault != args.faults.end()) {
    return commons::err(invalid_args(key, command, fault->second));
  }
  // Null means "none" for optional kinds only; for a required key it goes on to the value's
  // reader.
  if (optional && found->is_null()) return static_cast<const Value*>(nullptr);
  return found;
}

// Two steps can fail, each with its own text: taking the value as a string, then parsing that
// string, as in "42" to 42.
Result<std::int64_t> read_integer_text(const Value& v) {
  auto text = json::from_value<std::string>(v);
  if (!text) return commons::err(std::move(text).error());
  auto n = json::parse_i64(*text);
  if (!n) return commons::err(std::string(json::message(n.error())));
  return *n;
}

Result<std::uint8_t> read_module_type(const Value& v) { return read_one_of(v, {1, 2, 3, 4, 5, 20}); }

Result<std::uint8_t> read_value_format(const Value& v) { return read_one_of(v, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}); }

}  // namespace hlvn::dispatch::args
