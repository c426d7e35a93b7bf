#pragma once
// The native table: the 37 core natives the machine supplies itself and the 25 host slots into
// which the host binds its functions. Both the machine and the compiler's builtin table read
// the names from here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "halang/core/hash.hpp"
#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::core {

// Calling convention of every built-in and host function: argument count, the arguments
// (null when the count is 0; the callee may move values out of them), the result slot preset
// to the Int 0, and the entry's user data. Returns 0 or a failure status.
using NativeFn = Status (*)(std::uint8_t argc, Value* args, Value* ret, void* user);

struct NativeEntry {
  std::uint64_t hash = 0;
  NativeFn fn = nullptr;
  void* user = nullptr;
};

// Arity rule of a builtin as the compiler checks it: high 32 bits a count n, low 32 bits a mode.
enum class ArityMode : std::uint32_t { Exactly = 0, AtLeast = 1, Any = 2 };
constexpr std::uint64_t signature_word(std::uint32_t n, ArityMode mode) {
  return static_cast<std::uint64_t>(n) << 32 | static_cast<std::uint32_t>(mode);
}

struct BuiltinName {
  std::string_view name;
  std::uint64_t hash;
  std::uint64_t signature;
  int host_slot;  // -1 for core natives
};

inline constexpr std::size_t kCoreNativeCount = 37;
inline constexpr std::size_t kHostSlotCount = 25;
inline constexpr std::size_t kNativeCount = kCoreNativeCount + kHostSlotCount;

namespace detail {
constexpr BuiltinName core(std::string_view name, std::uint32_t n, ArityMode mode) {
  return {name, name_hash(name), signature_word(n, mode), -1};
}
constexpr BuiltinName host(std::string_view name, int slot, std::uint32_t n, ArityMode mode) {
  return {name, name_hash(name), signature_word(n, mode), slot};
}
}  // namespace detail

// The 62 builtins in native-table order: rows 0..36 core natives, rows 37..61 host slots.
inline constexpr std::array<BuiltinName, kNativeCount> kBuiltins = {{
    detail::core("map::new", 0, ArityMode::Exactly),
    detail::core("map::len", 1, ArityMode::Exactly),
    detail::core("map::contains", 2, ArityMode::Exactly),
    detail::core("map::keys", 1, ArityMode::Exactly),
    detail::core("map::values", 1, ArityMode::Exactly),
    detail::core("map::get", 2, ArityMode::Exactly),
    detail::core("map::put", 3, ArityMode::Exactly),
    detail::core("map::clear", 1, ArityMode::Exactly),
    detail::core("array::new", 0, ArityMode::Any),
    detail::core("array::len", 1, ArityMode::Exactly),
    detail::core("array::append", 2, ArityMode::Exactly),
    detail::core("array::get_at", 2, ArityMode::Exactly),
    detail::core("array::put_at", 3, ArityMode::Exactly),
    detail::core("array::clear", 1, ArityMode::Exactly),
    detail::core("str::len", 1, ArityMode::Exactly),
    detail::core("str::concat", 2, ArityMode::AtLeast),
    detail::core("str::count", 2, ArityMode::AtLeast),
    detail::core("str::is_number", 1, ArityMode::Exactly),
    detail::core("str::replace", 3, ArityMode::AtLeast),
    detail::core("str::number", 1, ArityMode::Exactly),
    detail::core("str::fmt", 2, ArityMode::AtLeast),
    detail::core("str::trim", 1, ArityMode::Exactly),
    detail::core("str::split", 2, ArityMode::Exactly),
    detail::core("str::split_has_next", 1, ArityMode::Exactly),
    detail::core("str::split_next", 1, ArityMode::Exactly),
    detail::core("math::round", 1, ArityMode::Exactly),
    detail::core("math::abs", 1, ArityMode::Exactly),
    detail::core("var::is_bool", 1, ArityMode::Exactly),
    detail::core("var::is_number", 1, ArityMode::Exactly),
    detail::core("var::is_string", 1, ArityMode::Exactly),
    detail::core("time::now", 0, ArityMode::Exactly),
    detail::core("http::client", 0, ArityMode::Exactly),
    detail::core("http::set_header", 3, ArityMode::Exactly),
    detail::core("http::set_body", 2, ArityMode::Exactly),
    detail::core("http::set_method", 2, ArityMode::Exactly),
    detail::core("base64::encode", 1, ArityMode::Exactly),
    detail::core("base64::url_encode", 1, ArityMode::Exactly),
    detail::host("std::test", 20, 0, ArityMode::Any),
    detail::host("config::get", 11, 1, ArityMode::Exactly),
    detail::host("callback::clear", 0, 0, ArityMode::Exactly),
    detail::host("input::channel", 1, 0, ArityMode::Exactly),
    detail::host("input::value", 2, 0, ArityMode::Exactly),
    detail::host("input::get", 3, 1, ArityMode::Exactly),
    detail::host("output::get", 4, 1, ArityMode::Exactly),
    detail::host("state::get", 5, 1, ArityMode::Exactly),
    detail::host("std::print", 6, 0, ArityMode::Any),
    detail::host("callback::set", 7, 2, ArityMode::AtLeast),
    detail::host("state::set", 10, 2, ArityMode::Exactly),
    detail::host("output::set", 8, 2, ArityMode::Exactly),
    detail::host("output::toggle", 22, 1, ArityMode::Exactly),
    detail::host("register::set", 9, 1, ArityMode::Exactly),
    detail::host("time::uptime", 12, 0, ArityMode::Exactly),
    detail::host("schedule::get_entry_type", 13, 1, ArityMode::Exactly),
    detail::host("schedule::get_entry_value", 14, 1, ArityMode::Exactly),
    detail::host("schedule::get_operation_mode", 15, 1, ArityMode::Exactly),
    detail::host("schedule::get_next_activation_ts", 18, 1, ArityMode::Exactly),
    detail::host("operation_mode::get_state", 16, 1, ArityMode::Exactly),
    detail::host("operation_mode::set_state", 17, 2, ArityMode::Exactly),
    detail::host("http::call", 19, 2, ArityMode::Exactly),
    detail::host("json::get", 21, 2, ArityMode::Exactly),
    detail::host("crypto::rs256_sign", 23, 2, ArityMode::Exactly),
    detail::host("math::random", 24, 0, ArityMode::Exactly),
}};

// The name hash of a host slot's name; none for a slot above 24.
std::optional<std::uint64_t> host_slot_hash(std::uint32_t slot) noexcept;
// The row of the native table (default_native_table) that a host slot fills; none past the last slot.
std::optional<std::size_t> host_slot_row(std::uint32_t slot) noexcept;

// The function of a host slot the host has not bound: returns 320.
Status unbound_host_slot(std::uint8_t argc, Value* args, Value* ret, void* user);

// The native table of a new machine: the core natives, then the host slots, all unbound.
const std::array<NativeEntry, kNativeCount>& default_native_table() noexcept;

// The core natives, by row (rows 14 to 24, the text natives, are in text_builtins.cpp).
namespace natives {
Status str_len(std::uint8_t, Value*, Value*, void*);
Status str_concat(std::uint8_t, Value*, Value*, void*);
Status str_count(std::uint8_t, Value*, Value*, void*);
Status str_is_number(std::uint8_t, Value*, Value*, void*);
Status str_replace(std::uint8_t, Value*, Value*, void*);
Status str_number(std::uint8_t, Value*, Value*, void*);
Status str_fmt(std::uint8_t, Value*, Value*, void*);
Status str_trim(std::uint8_t, Value*, Value*, void*);
Status str_split(std::uint8_t, Value*, Value*, void*);
Status str_split_has_next(std::uint8_t, Value*, Value*, void*);
Status str_split_next(std::uint8_t, Value*, Value*, void*);
}  // namespace natives

// The number a text holds by the number form of `str::is_number` and `str::number`.
std::optional<Value> parse_number(std::string_view text);

}  // namespace halang::core
