/*
 * Checks the hashing and remainder helpers against results obtained another way: recorded hashes,
 * the language's own remainder operator, and zlib's checksum. The random inputs come from fixed
 * seeds, so a failure repeats on the next run.
 */
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/hash.hpp"

namespace halang::core {
namespace {

TEST(NameHash, MatchesKnownHashesOfBuiltinNames) {
  struct Case {
    const char* name;
    std::uint64_t hash;
  };
  // Images store function names only as these hashes, so a changed result would break lookups in
  // images already written. The empty name gives 0, the value the reference interpreter takes to
  // mean main.
  const Case cases[] = {
      {"main", 0x7C61EFD1A2115407ULL},
      {"map::new", 0xbac3afb812c204f3ULL},
      {"base64::url_encode", 0xc28b441d14d2041bULL},
      {"std::test", 0x8dcc0b892b2428ebULL},
      {"math::random", 0x16522776d171e104ULL},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(name_hash(c.name), c.hash) << c.name;
  static_assert(name_hash("main") == 0x7C61EFD1A2115407ULL, "the name hash is usable at compile time");
}

TEST(NameHash, SpanAndTextFormsAgreeOnEveryTailLength) {
  std::string s;
  // Lengths 0 to 39 cover each possible tail of a 16-byte block at least twice.
  for (int len = 0; len < 40; ++len) {
    std::vector<std::uint8_t> bytes(s.begin(), s.end());
    EXPECT_EQ(murmur3_x64_128(s), murmur3_x64_128(std::span<const std::uint8_t>(bytes))) << len;
    // The first 19 bytes run from 0x80 to 0xFE, so a char that is sign-extended in one form only
    // would make the results differ.
    s.push_back(static_cast<char>(0x80 + len * 7));
  }
}

TEST(FixedDivisor, GivesExactRemaindersForEveryKindOfDivisor) {
  // One, powers of two, odd and even divisors, bucket counts, and divisors near 2^32 and 2^64.
  std::vector<std::uint64_t> divisors = {1,
                                         2,
                                         3,
                                         8,
                                         12,
                                         13,
                                         1031,
                                         1024 * 3,
                                         0xFFFFFFFBULL,
                                         1ULL << 32,
                                         (1ULL << 32) + 15,
                                         1ULL << 63,
                                         (1ULL << 63) + 1,
                                         ~0ULL - 1,
                                         ~0ULL};
  std::mt19937_64 random(23);
  // The random shift spreads the divisors over all bit widths; without it nearly all would be
  // close to 2^64. The maximum with 1 keeps out zero.
  for (int i = 0; i < 200; ++i) divisors.push_back(std::max<std::uint64_t>(random() >> (random() % 64), 1));
  for (const std::uint64_t d : divisors) {
    const FixedDivisor by(d);
    // Remainders go wrong most easily next to a multiple, so these include the largest multiple of
    // d that fits and the number before it. For the largest d, d + 1 wraps to 0, which is still a
    // valid input.
    std::vector<std::uint64_t> xs = {0, 1, d - 1, d, d + 1, ~0ULL, ~0ULL - 1, ~0ULL / d * d, ~0ULL / d * d - 1};
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t x = random() >> (random() % 64);
      // When x is below d the multiple is 0, and one less wraps to the largest 64-bit value.
      xs.insert(xs.end(), {x, x / d * d, x / d * d - 1});
    }
    for (const std::uint64_t x : xs) ASSERT_EQ(by.remainder(x), x % d) << x << " % " << d;
  }
}

TEST(Crc32, AgreesWithZlibOnEveryLengthAndOffset) {
  std::mt19937 rng(1234);
  std::vector<std::uint8_t> buf(300);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  EXPECT_EQ(crc32(std::span<const std::uint8_t>()), 0U);
  EXPECT_EQ(crc32(std::string_view("123456789")), 0xCBF43926U);
  // Nine offsets cover every alignment within an 8-byte word.
  for (std::size_t off = 0; off < 9; ++off) {
    // Lengths go up by one as far as 8, then in growing steps: 10, 12, 14, 16, 19.
    for (std::size_t len = 0; len + off <= buf.size(); len += 1 + len / 8) {
      const auto ours = crc32(std::span<const std::uint8_t>(buf.data() + off, len));
      const auto zlib = static_cast<std::uint32_t>(::crc32(0L, buf.data() + off, static_cast<uInt>(len)));
      ASSERT_EQ(ours, zlib) << "offset " << off << " length " << len;
    }
  }
}

}  // namespace
}  // namespace halang::core
