#pragma once
// What the machine needs to carry out the simplest core natives itself (internal to the language
// core): their native table rows, and a map look-up with what the look-up is charged for. Core
// natives cannot be rebound, so the machine may do their work in place of calling them, with
// exactly their effects and charges.

#include <cstddef>
#include <cstdint>
#include <cstring>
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
inline constexpr std::size_t kRowAppend = builtin_row("array::append");
inline constexpr std::size_t kRowMapContains = builtin_row("map::contains");
inline constexpr std::size_t kRowArrayLen = builtin_row("array::len");
inline constexpr std::size_t kRowMapLen = builtin_row("map::len");
static_assert(kRowMapGet < kCoreNativeCount && kRowGetAt < kCoreNativeCount && kRowPutAt < kCoreNativeCount &&
              kRowAppend < kCoreNativeCount && kRowMapContains < kCoreNativeCount && kRowArrayLen < kCoreNativeCount &&
              kRowMapLen < kCoreNativeCount);

namespace detail {

// Whether two texts of the same size have the same bytes; keys of up to 16 bytes are compared
// by two loads each, without a library call.
inline bool same_bytes(const char* a, const char* b, std::size_t n) noexcept {
  auto load8 = [](const char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  auto load4 = [](const char* p) noexcept {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8 && n <= 16) return load8(a) == load8(b) && load8(a + n - 8) == load8(b + n - 8);
  if (n >= 4 && n < 8) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  if (n < 4) {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

}  // namespace detail

// The value a map holds under a key (a String), or null; `chain` is the number of entries in the
// key's hash bucket, which a look-up is charged for, so that no choice of keys can make look-ups
// slow beyond what the budget pays for. The first entry of the bucket keeps that number, so the
// walk ends at the key; entries are compared by hash and size before their bytes. Inlined into each
// look-up: the machine's look-ups would otherwise spend about a fifth of their instructions on the
// call, saving and restoring the registers their loop keeps.
[[gnu::always_inline]] inline const Value* map_lookup(const MapObject& m, const Value& key,
                                                      std::size_t& chain) noexcept {
  const std::uint64_t hash = key.text_hash();
  const MapObject::Entry* e = m.bucket_of(hash);
  if (e == nullptr) {
    chain = 0;
    return nullptr;
  }
  const std::string_view text = key.as_string();
  std::uint32_t left = e->bucket_size();
  chain = left;
  do {
    if (e->hash() == hash && e->key_size() == text.size() &&
        detail::same_bytes(e->key_data(), text.data(), text.size()))
      return &e->value();
    e = e->next();
  } while (--left != 0);
  return nullptr;
}

// The instructions `charge_work` charges for work on `bytes` bytes and `elements` elements.
constexpr std::uint64_t work_cost(std::size_t bytes, std::size_t elements = 0) noexcept {
  return bytes / 64 + elements;
}

}  // namespace halang::core
