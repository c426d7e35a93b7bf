#pragma once
// What the machine needs to carry out the simplest core natives itself (internal to the language
// core): their native table rows, and a map look-up with what the look-up is charged for. Core
// natives cannot be rebound, so the machine may do their work in place of calling them, with
// exactly their effects and charges.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "halang/core/builtins.hpp"
#include "halang/core/hash.hpp"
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

// The divisor of a map's bucket count, kept for the few counts in use on this thread (a loop
// usually looks up in one map, whose count changes only when the map grows).
extern constinit thread_local std::array<FixedDivisor, 4> t_bucket_divisors;
const FixedDivisor& new_bucket_divisor(FixedDivisor& slot, std::size_t count) noexcept;

inline const FixedDivisor& bucket_divisor(std::size_t count) noexcept {
  FixedDivisor& d = t_bucket_divisors[(count >> 1) & 3];
  if (d.divisor() != count) [[unlikely]]
    return new_bucket_divisor(d, count);
  return d;
}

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

// libstdc++'s local iterators reach the node, which keeps its key's hash code: the walk then tests
// whether the next node is still in the bucket by one multiplication instead of a division.
template <class It>
concept KeptCodeNodes = requires(It it) {
  { it._M_cur->_M_hash_code } -> std::convertible_to<std::size_t>;
  it._M_cur->_M_next();
  it._M_cur->_M_v();
};

// Inlined into each look-up: the machine's look-ups would otherwise spend about a fifth of their
// instructions on the call, saving and restoring the registers their loop keeps.
template <class Map>
[[gnu::always_inline]] inline const Value* walk_bucket(const Map& m, std::string_view key, std::size_t hash,
                                                       std::size_t& chain) noexcept {
  const FixedDivisor& count = bucket_divisor(m.bucket_count());
  const std::size_t bucket = count.remainder(hash);
  if constexpr (KeptCodeNodes<typename Map::const_local_iterator>) {
    // The nodes of one bucket follow each other; the first node of another bucket ends it.
    auto in_bucket = [&count, bucket](const auto* node) noexcept {
      return node != nullptr && node->_M_hash_code >= bucket && count.divides(node->_M_hash_code - bucket);
    };
    for (auto* node = m.begin(bucket)._M_cur; node != nullptr;
         node = in_bucket(node->_M_next()) ? node->_M_next() : nullptr) {
      ++chain;
      const auto& entry = node->_M_v();
      if (node->_M_hash_code == hash && entry.first.size() == key.size() &&
          same_bytes(entry.first.data(), key.data(), key.size())) {
        for (auto* rest = node->_M_next(); in_bucket(rest); rest = rest->_M_next()) ++chain;
        return &entry.second;
      }
    }
    return nullptr;
  } else {
    const Value* found = nullptr;
    for (auto it = m.begin(bucket); it != m.end(bucket); ++it) {
      ++chain;
      if (found == nullptr && std::string_view(it->first) == key) found = &it->second;
    }
    return found;
  }
}

}  // namespace detail

// The value a map holds under a key (a String), or null; `chain` is the number of entries in the
// key's hash bucket, which a look-up is charged for, so that no choice of keys can make look-ups
// slow beyond what the budget pays for. One walk both counts the bucket and finds the key; the
// bucket is the map's own (the key's kept hash modulo the bucket count).
[[gnu::always_inline]] inline const Value* map_lookup(const MapObject& m, const Value& key,
                                                      std::size_t& chain) noexcept {
  chain = 0;
  if (m.bucket_count() == 0) return nullptr;
  return detail::walk_bucket(m, key.as_string(), key.text_hash(), chain);
}

// The instructions `charge_work` charges for work on `bytes` bytes and `elements` elements.
constexpr std::uint64_t work_cost(std::size_t bytes, std::size_t elements = 0) noexcept {
  return bytes / 64 + elements;
}

}  // namespace halang::core
