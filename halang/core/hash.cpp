/*
 * Computes the CRC-32 eight bytes at a time from tables built at compile time, and offers the
 * run-time entry to the MurmurHash3 template of the header. Both crc32 overloads end in crc32_raw,
 * so text and byte spans with the same contents give the same sum.
 */
#include "halang/core/hash.hpp"

namespace halang::core {

namespace {

// Slicing-by-8: table 0 is the ordinary reflected table; table k maps a byte through k
// further zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight steps push one byte through the polynomial. For i = 0x80 seven plain shifts leave 1,
    // and the eighth gives 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1U) ? (0xEDB88320U ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFU];
  return t;
}

constexpr CrcTables kCrc = make_crc_tables();

std::uint32_t crc32_raw(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFU;
  while (n >= 8) {
    // The running sum is 32 bits wide, so it mixes into the first four bytes only. Bytes are
    // joined by shifts, which keeps the result independent of the host's byte order.
    const std::uint32_t lo = (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                              static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24) ^
                             c;
    const std::uint32_t hi = static_cast<std::uint32_t>(p[4]) | static_cast<std::uint32_t>(p[5]) << 8 |
                             static_cast<std::uint32_t>(p[6]) << 16 | static_cast<std::uint32_t>(p[7]) << 24;
    // The first byte has seven more after it in the block, hence table 7; the last has none, hence
    // table 0.
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = kCrc[0][(c ^ *p++) & 0xFFU] ^ (c >> 8);
  return ~c;
}

}  // namespace

Hash128 murmur3_x64_128(std::span<const std::uint8_t> bytes) {
  return detail::murmur3_x64_128_impl(bytes.data(), bytes.size());
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes) { return crc32_raw(bytes.data(), bytes.size()); }

std::uint32_t crc32(std::string_view bytes) {
  return crc32_raw(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace halang::core
