#pragma once
// SipHash with 128-bit output, as used by the embedded-file table's perfect hash. The round
// counts are template parameters so that the round function can be checked against the
// published SipHash-2-4 vectors; the table itself uses SipHash-1-3.

#include <cstdint>
#include <string_view>

namespace hlvn::shell {

struct Hash128 {
  std::uint64_t low;   // first half of the output
  std::uint64_t high;  // second half of the output
};

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

// The 64-bit output form (for checking the round function only).
template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept;

inline Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  return siphash128<1, 3>(k0, k1, bytes);
}

}  // namespace hlvn::shell
