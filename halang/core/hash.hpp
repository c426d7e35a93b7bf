#pragma once
// Name hash (MurmurHash3 x64_128, seed 0) and CRC-32 (IEEE 802.3, as zlib computes it).
// Both are part of the program-image format: the image, the machine and the host identify
// functions and built-ins by the first 64-bit word of the name's MurmurHash3, and every image
// ends with the CRC-32 of the bytes before it.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace halang::core {

struct Hash128 {
  std::uint64_t h1;
  std::uint64_t h2;
  friend constexpr bool operator==(const Hash128&, const Hash128&) = default;
};

namespace detail {

constexpr std::uint64_t rotl64(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

constexpr std::uint64_t fmix64(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xff51afd7ed558ccdULL;
  k ^= k >> 33;
  k *= 0xc4ceb9fe1a85ec53ULL;
  k ^= k >> 33;
  return k;
}

// Reads byte i of the input as an unsigned byte, whatever the character type.
template <class Bytes>
constexpr std::uint64_t byte_at(const Bytes& data, std::size_t i) {
  return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i]));
}

template <class Bytes>
constexpr std::uint64_t load_le64(const Bytes& data, std::size_t at) {
  std::uint64_t v = 0;
  for (int b = 7; b >= 0; --b) v = (v << 8) | byte_at(data, at + static_cast<std::size_t>(b));
  return v;
}

template <class Bytes>
constexpr Hash128 murmur3_x64_128_impl(const Bytes& data, std::size_t len) {
  constexpr std::uint64_t c1 = 0x87c37b91114253d5ULL;
  constexpr std::uint64_t c2 = 0x4cf5ad432745937fULL;
  std::uint64_t h1 = 0;
  std::uint64_t h2 = 0;
  const std::size_t nblocks = len / 16;
  for (std::size_t i = 0; i < nblocks; ++i) {
    std::uint64_t k1 = load_le64(data, i * 16);
    std::uint64_t k2 = load_le64(data, i * 16 + 8);
    k1 *= c1;
    k1 = rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl64(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52dce729;
    k2 *= c2;
    k2 = rotl64(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = rotl64(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495ab5;
  }
  const std::size_t tail = nblocks * 16;
  const std::size_t rest = len & 15;
  std::uint64_t k1 = 0;
  std::uint64_t k2 = 0;
  if (rest > 8) {
    for (std::size_t i = rest; i > 8; --i) k2 ^= byte_at(data, tail + i - 1) << ((i - 9) * 8);
    k2 *= c2;
    k2 = rotl64(k2, 33);
    k2 *= c1;
    h2 ^= k2;
  }
  if (rest > 0) {
    const std::size_t low = rest > 8 ? 8 : rest;
    for (std::size_t i = low; i > 0; --i) k1 ^= byte_at(data, tail + i - 1) << ((i - 1) * 8);
    k1 *= c1;
    k1 = rotl64(k1, 31);
    k1 *= c2;
    h1 ^= k1;
  }
  h1 ^= static_cast<std::uint64_t>(len);
  h2 ^= static_cast<std::uint64_t>(len);
  h1 += h2;
  h2 += h1;
  h1 = fmix64(h1);
  h2 = fmix64(h2);
  h1 += h2;
  h2 += h1;
  return {h1, h2};
}

}  // namespace detail

// Both 64-bit words of MurmurHash3_x64_128 with seed 0.
constexpr Hash128 murmur3_x64_128(std::string_view bytes) { return detail::murmur3_x64_128_impl(bytes, bytes.size()); }
Hash128 murmur3_x64_128(std::span<const std::uint8_t> bytes);

// The name hash: the first word of MurmurHash3_x64_128. The empty name hashes to 0.
constexpr std::uint64_t name_hash(std::string_view name) {
  if (name.empty()) return 0;
  return murmur3_x64_128(name).h1;
}

// Division by one divisor fixed in advance, by multiplication: `remainder(x)` is exactly x % d for
// every 64-bit x and every divisor d >= 1. It multiplies by ceil(2^128 / d) and keeps the
// fraction's top word (Lemire, Kaser and Kurz, "Faster remainder by direct computation"). Hash
// tables place a hash code in bucket code % count. The multiplier is kept as two words, so that
// the divisor needs no more than eight-byte alignment.
class FixedDivisor {
 public:
  constexpr explicit FixedDivisor(std::uint64_t d) noexcept
      : d_(d),
        m_low_(static_cast<std::uint64_t>(multiplier(d))),
        m_high_(static_cast<std::uint64_t>(multiplier(d) >> 64)) {}

  constexpr std::uint64_t divisor() const noexcept { return d_; }

  constexpr std::uint64_t remainder(std::uint64_t x) const noexcept {
    // The fraction m * x modulo 2^128 (words f1:f0), then its product with d shifted down by 128 bits.
    const U128 product = static_cast<U128>(m_low_) * x;
    const auto f0 = static_cast<std::uint64_t>(product);
    const std::uint64_t f1 = static_cast<std::uint64_t>(product >> 64) + m_high_ * x;
    const U128 low = static_cast<U128>(f0) * d_;
    const U128 high = static_cast<U128>(f1) * d_ + (low >> 64);
    return static_cast<std::uint64_t>(high >> 64);
  }

 private:
  __extension__ using U128 = unsigned __int128;

  // ceil(2^128 / d); 0 for d = 1, whose remainders are all 0.
  static constexpr U128 multiplier(std::uint64_t d) noexcept { return ~U128{0} / d + 1; }

  std::uint64_t d_;
  std::uint64_t m_low_;
  std::uint64_t m_high_;
};

// CRC-32 of IEEE 802.3 (reflected 0xEDB88320, preset 0xFFFFFFFF, final complement).
std::uint32_t crc32(std::span<const std::uint8_t> bytes);
std::uint32_t crc32(std::string_view bytes);

}  // namespace halang::core
