/*
 * Mixes a key and a message into four 64-bit words and xors them into a hash. Both public
 * templates go through absorb, which runs C rounds per message word and D at the end; its wide
 * flag changes two constants, so the outputs of the two forms are unrelated.
 */
#include "desktop/shell/siphash.hpp"

namespace hlvn::shell {
namespace {

// b must stay within 1 to 63: at 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
  return v;
}

template <int C, int D>
State absorb(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t whole = n - n % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  // The last word holds the length modulo 256 in its top byte and the leftover bytes below it. For
  // 11 bytes, whole is 8, three bytes fill bits 0 to 23 and 11 goes into bits 56 to 63.
  const std::uint64_t b = (std::uint64_t(n & 0xff) << 56) | load_le(p + whole, n - whole);
  s.v3 ^= b;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= b;
  s.v2 ^= wide ? 0xee : 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s;
}

}  // namespace

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  State s = absorb<C, D>(k0, k1, bytes, true);
  Hash128 h{};
  h.low = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) s.round();
  h.high = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return h;
}

template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) noexcept {
  State s = absorb<C, D>(k0, k1, bytes, false);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The bodies are visible only here, so other round counts need their own line or fail to link.
template Hash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view) noexcept;
template Hash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view) noexcept;
template std::uint64_t siphash64<2, 4>(std::uint64_t, std::uint64_t, std::string_view) noexcept;

}  // namespace hlvn::shell
