#pragma once
// What the machine needs to carry out the simplest core natives itself (internal to the language
// core): their native table rows, and a map look-up with what the look-up is charged for. Core
// natives cannot be rebound, so the machine may do their work in place of calling them, with
// exactly their effects and charges.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "halang/core/builtins.hpp"
#include "halang/core/value.hpp"

namespace halang::core {

// The native table row of a builtin name.
constexpr std::size_t builtin_row(std::string_view name) {
  for (std::size_t i = 0; i < kNativeCount; ++i)
    if (kBuiltins[i].name == name) return i;
  return kNativeCount;
}
inline constexpr std::size_t kRowMapGet = builtin_row("map::get");
inline constexpr std::size_t kRowGetAt = builtin_row("array::get_at");
inline constexpr std::size_t kRowPutAt = builtin_row("array::put_at");
static_assert(kRowMapGet < kCoreNativeCount && kRowGetAt < kCoreNativeCount && kRowPutAt < kCoreNativeCount);

// The value a map holds under a key (a String, whose kept hash places it), or null; `chain` is
// the number of entries in the key's hash bucket, which a look-up is charged for.
const Value* map_lookup(const MapObject& m, const Value& key, std::size_t& chain) noexcept;

// The instructions `charge_work` charges for work on `bytes` bytes and `elements` elements.
constexpr std::uint64_t work_cost(std::size_t bytes, std::size_t elements = 0) noexcept {
  return bytes / 64 + elements;
}

}  // namespace halang::core
