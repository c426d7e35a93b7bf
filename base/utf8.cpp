/*
 * Validates, decodes, repairs and encodes UTF-8. The three readers handle ASCII bytes themselves
 * and give any other lead byte to sequence_length, whose 0 means ill-formed; they differ in what
 * follows: valid stops, next steps one byte, and lossy skips the whole broken prefix.
 */
#include "base/utf8.hpp"

namespace base::utf8 {

bool valid(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const char* bad = nullptr;
    const std::size_t n = sequence_length(p, end, &bad);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

// Needs pos < text.size(), as the lead byte is read unchecked.
char32_t next(std::string_view text, std::size_t& pos) noexcept {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  const char* bad = nullptr;
  const std::size_t n = sequence_length(text.data() + pos, text.data() + text.size(), &bad);
  if (n == 0) {
    ++pos;
    return 0xFFFD;
  }
  // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For
  // E2 82 AC, 2 becomes 0x82 and then 0x20AC.
  char32_t cp = lead & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  pos += n;
  return cp;
}

std::string lossy(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  // Only a first guess: replacing a single bad byte writes three.
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      // Runs of ASCII are the common case: copy them in one go.
      std::size_t j = i + 1;
      while (j < n && s[j] < 0x80) ++j;
      out.append(bytes.data() + i, j - i);
      i = j;
      continue;
    }
    const char* bad = nullptr;
    const std::size_t len = sequence_length(bytes.data() + i, bytes.data() + n, &bad);
    if (len != 0) {
      out.append(bytes.data() + i, len);
      i += len;
      continue;
    }
    // The maximal prefix of a valid sequence (at least the lead byte) is replaced by one U+FFFD.
    out += kReplacement;
    const std::size_t stop = static_cast<std::size_t>(bad - bytes.data());
    // For a stray 0x80, bad is the byte itself, so i + 1 guarantees progress. For E2 82 at the
    // end, bad is the end and both bytes share one replacement.
    i = stop > i ? stop : i + 1;
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // U+20AC gives 0xE0|2, 0x80|2 and 0x80|0x2C, that is E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) noexcept {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The one contiguous run, U+2000 to U+200A, is tested as a range.
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace base::utf8
