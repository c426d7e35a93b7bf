#pragma once
// UTF-8: the length of one well-formed sequence (used by the JSON reader and writer on their hot
// paths, hence inline), whether bytes are valid UTF-8, the code points of a text, the lossy
// conversion of any bytes and the encoding of one code point. The one place for each of these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::utf8 {

// Length (2 to 4) of the well-formed sequence whose lead byte, at p, is 0x80 or above: no
// overlong forms, no surrogates, at most U+10FFFF. 0 when it is ill-formed; then *bad is the
// first byte that breaks it (`end` when the bytes end inside the sequence).
inline std::size_t sequence_length(const char* p, const char* end, const char** bad) noexcept {
  const auto b0 = static_cast<unsigned char>(p[0]);
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *bad = p;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (p + k >= end) {
      *bad = end;
      return 0;
    }
    const auto b = static_cast<unsigned char>(p[k]);
    if (b < lo || b > hi) {
      *bad = p + k;
      return 0;
    }
    lo = 0x80;
    hi = 0xBF;
  }
  return len;
}

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool valid(std::string_view bytes) noexcept;

// Decodes the code point at `pos` and advances `pos` past it; an ill-formed byte decodes as
// U+FFFD and advances by one.
char32_t next(std::string_view text, std::size_t& pos) noexcept;

// The bytes as UTF-8: each maximal prefix of a well-formed sequence that does not complete (and
// each byte that starts none) becomes one U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 form of the code point (at most U+10FFFF; the caller keeps out surrogates).
void append(std::string& out, char32_t c);

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

}  // namespace base::utf8
