#pragma once
// Reading the named arguments of a command call: finding a key in the payload and the texts of
// the failures. The values themselves are read by the JSON record layer (its readers and its
// descriptions of a found value); this adds only the kinds the record layer has no codec for
// (integer text, module type, value format).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "commons/json/arguments.hpp"
#include "commons/result.hpp"

namespace hlvn::dispatch::args {

using commons::Result;
using commons::json::Value;

// A call's payload: parsed JSON arguments (normally an object of named arguments; members whose
// value the reader could not take are listed with the reader's description), raw bytes, or
// text that did not parse as JSON (with the parser's error).
struct Bytes {
  std::vector<std::uint8_t> data;
};
struct Unreadable {
  std::string error;
};
using Payload = std::variant<commons::json::Arguments, Bytes, Unreadable>;

// The payload of a call whose arguments come as JSON text.
Payload payload_from_text(std::string_view json_text);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = IsOptional<T>::value;

// "invalid args `K` for command `N`: " followed by the cause.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view cause);
// "state not managed for field `K` on command `N`".
std::string state_not_managed(std::string_view key, std::string_view command);

// The value of key `key`, null for "none" (an optional kind whose key is absent or null, or a
// payload that is no object), or the whole failure text ("invalid args ..."): a bytes payload,
// an absent required key, a value the reader could not take.
Result<const Value*> lookup(std::string_view command, const Payload& payload, std::string_view key, bool optional);

// A JSON string holding a decimal signed 64-bit integer (optional sign, digits only).
Result<std::int64_t> read_integer_text(const Value& v);
// An integer 1, 2, 3, 4, 5 or 20.
Result<std::uint8_t> read_module_type(const Value& v);
// An integer 0 to 9.
Result<std::uint8_t> read_value_format(const Value& v);

}  // namespace hlvn::dispatch::args
