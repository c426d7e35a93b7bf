/*
 * Appends compact JSON to a string the caller owns, with text escaped by free functions, one for
 * JSON and one for diagnostics. The Writer keeps a single comma flag instead of a stack of levels:
 * a value or key first writes a comma if the flag is set, then leaves it set or clear for what
 * follows. Nesting and the alternation of keys and values are not checked, so the caller has to
 * make the calls in a valid order.
 */
#include "commons/json/writer.hpp"

#include <cstring>

#include "base/utf8.hpp"
#include "commons/json/number.hpp"

namespace commons::json {

namespace {

struct EscapeClass {
  bool stop[256];
  constexpr EscapeClass() : stop() {
    // Bytes from 0x80 up stop the scan not to be escaped but to have their UTF-8 sequence checked.
    // 0x7F is no stop and passes unchanged.
    for (int i = 0; i < 256; ++i) stop[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
constexpr EscapeClass kEscape;

constexpr char kHex[] = "0123456789abcdef";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at p, or 0 when it is not one.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const char* bad = nullptr;
  return base::utf8::sequence_length(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(end), &bad);
}

// Needs a sequence already found valid, of 2 to 4 bytes. E2 82 AC gives 0x2000 | 0x80 | 0x2C =
// 0x20AC.
std::uint32_t decode(const unsigned char* p, std::size_t len) {
  switch (len) {
    case 2:
      return (std::uint32_t{p[0]} & 0x1F) << 6 | (p[1] & 0x3F);
    case 3:
      return (std::uint32_t{p[0]} & 0x0F) << 12 | (std::uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
    default:
      return (std::uint32_t{p[0]} & 0x07) << 18 | (std::uint32_t{p[1]} & 0x3F) << 12 |
             (std::uint32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // `run` marks the first byte not yet copied, so plain stretches are appended in one piece. For
  // a"b the stop at the quote copies a, the escape follows, and the append after the loop copies
  // b.
  const auto* run = p;
  while (p < end) {
    if (!kEscape.stop[*p]) {
      ++p;
      continue;
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t len = utf8_length(p, end);
      // Only one byte is skipped, so each byte that starts no valid sequence gives its own U+FFFD
      // and reading resumes at the next: FF FE becomes two.
      if (len == 0) {
        out.append(kReplacement);
        ++p;
      } else {
        out.append(reinterpret_cast<const char*>(p), len);
        p += len;
      }
      run = p;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    run = ++p;
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
  out.push_back('"');
}

void append_debug_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto unicode_escape = [&out](std::uint32_t cp) {
    char buf[16];
    int n = 0;
    do {
      buf[n++] = kHex[cp & 0xF];
      cp >>= 4;
    } while (cp != 0);
    out.append("\\u{");
    while (n > 0) out.push_back(buf[--n]);
    out.push_back('}');
  };
  while (p < end) {
    const unsigned char c = *p;
    if (c >= 0x80) {
      const std::size_t len = utf8_length(p, end);
      if (len == 0) {
        out.append(kReplacement);
        ++p;
        continue;
      }
      const std::uint32_t cp = decode(p, len);
      if (cp >= 0x80 && cp <= 0x9F) {
        unicode_escape(cp);
      } else {
        out.append(reinterpret_cast<const char*>(p), len);
      }
      p += len;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\0':
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          unicode_escape(c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++p;
  }
  out.push_back('"');
}

void Writer::null() {
  sep();
  out_.append("null");
  comma_ = true;
}

void Writer::boolean(bool v) {
  sep();
  out_.append(v ? "true" : "false");
  comma_ = true;
}

void Writer::i64(std::int64_t v) {
  sep();
  append_i64(out_, v);
  comma_ = true;
}

void Writer::u64(std::uint64_t v) {
  sep();
  append_u64(out_, v);
  comma_ = true;
}

void Writer::f64(double v) {
  sep();
  append_json_double(out_, v);
  comma_ = true;
}

// The digits are not checked: anything but a JSON integer would spoil the output.
void Writer::integer_digits(std::string_view digits) {
  sep();
  out_.append(digits);
  comma_ = true;
}

void Writer::raw(std::string_view json) {
  sep();
  out_.append(json);
  comma_ = true;
}

void Writer::string(std::string_view v) {
  sep();
  append_json_string(out_, v);
  comma_ = true;
}

void Writer::begin_object() {
  sep();
  out_.push_back('{');
  comma_ = false;
}

void Writer::key(std::string_view k) {
  sep();
  append_json_string(out_, k);
  out_.push_back(':');
  // Cleared so that the member's value follows the colon without a comma; that value sets it again
  // for the next key.
  comma_ = false;
}

void Writer::end_object() {
  out_.push_back('}');
  // The closed object is itself a value of the level around it, so a sibling needs a comma even if
  // the object was empty.
  comma_ = true;
}

void Writer::begin_array() {
  sep();
  out_.push_back('[');
  comma_ = false;
}

void Writer::end_array() {
  out_.push_back(']');
  comma_ = true;
}

}  // namespace commons::json
