/*
 * A pull reader over borrowed text: callers open a container, step through it with next_key or
 * next_element, and read each value before the next step. One cursor, p_, moves forward through
 * the bytes, while fresh_ tells whether a container was just opened and so needs no comma. The
 * first failure is kept with its byte position, and later read calls return at once. Strings are
 * returned as views, into the text when they hold no escapes and into the shared scratch_ buffer
 * otherwise. Line and column are worked out only when an error is shown.
 */
#include "commons/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"
#include "commons/json/number.hpp"
#include "commons/json/writer.hpp"

namespace commons::json {

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kBadCodePoint = "invalid unicode code point";

inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash, control characters and
// every byte of a multi-byte UTF-8 sequence.
struct StringClass {
  bool stop[256];
  constexpr StringClass() : stop() {
    for (int i = 0; i < 256; ++i) stop[i] = i < 0x20 || i == '"' || i == '\\' || i >= 0x80;
  }
};
constexpr StringClass kString;

// Eight bytes at a time: true when none of them ends the plain run.
inline bool plain8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t lt20 = x - ones * 0x20;
  const std::uint64_t q = x ^ (ones * '"');
  const std::uint64_t b = x ^ (ones * '\\');
  const std::uint64_t hit = (lt20 | (q - ones) | (b - ones) | x) & highs;
  // (v - ones) & ~v & highs is the exact zero-byte test; the cheaper form above may report a
  // false hit (never a false miss), which only sends the byte loop to look.
  return hit == 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string describe(const Number& n, bool masked) {
  // With masking on, the kind is named but no digits appear. A Wide integer counts as an integer
  // here, although scan_number also gives it a double.
  if (masked) return n.kind == Number::Kind::Float ? "a floating point number" : "an integer";
  std::string s;
  switch (n.kind) {
    case Number::Kind::Unsigned:
      s = "integer `";
      append_u64(s, n.u);
      break;
    case Number::Kind::Signed:
      s = "integer `";
      append_i64(s, n.i);
      break;
    case Number::Kind::Wide:
      s = "integer `";
      s.append(n.digits);
      break;
    case Number::Kind::Float:
      s = "floating point `";
      append_debug_double(s, n.f);
      break;
  }
  s.push_back('`');
  return s;
}

Reader::Reader(std::string_view text) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// Skips blanks and leaves the cursor on the byte it returns. The cast to unsigned char keeps bytes
// from 0x80 up positive, so -1 can stand for the end of the text alone.
int Reader::peek() noexcept {
  while (p_ < end_ && is_blank(*p_)) ++p_;
  return p_ < end_ ? static_cast<unsigned char>(*p_) : -1;
}

bool Reader::fail_consumed(std::size_t consumed, std::string_view message) {
  // Only the first failure is recorded; a caller that fails again while unwinding cannot replace
  // the original message or position. Returning false lets callers write "return fail(...)".
  if (!failed_) {
    failed_ = true;
    error_at_ = consumed;
    message_.assign(message);
  }
  return false;
}

bool Reader::fail_byte(const char* at, std::string_view message) {
  const std::size_t at_off = static_cast<std::size_t>(at - begin_);
  // The offending byte counts as consumed, so the column names that byte itself. At the end of the
  // text there is no such byte and the position is the full length.
  return fail_consumed(at >= end_ ? static_cast<std::size_t>(end_ - begin_) : at_off + 1, message);
}

bool Reader::fail(std::string_view message) { return fail_consumed(static_cast<std::size_t>(p_ - begin_), message); }

bool Reader::fail_at_key(std::string_view message) {
  // Points at the end of the key last read, even if its value has been consumed since. Before the
  // first key there is no such place, and the current position serves.
  if (key_end_ == nullptr) return fail(message);
  return fail_consumed(static_cast<std::size_t>(key_end_ - begin_), message);
}

bool Reader::fail_at_next(std::string_view message) {
  peek();
  return fail_byte(p_, message);
}

std::size_t Reader::error_line() const noexcept {
  return 1 + static_cast<std::size_t>(std::count(begin_, begin_ + error_at_, '\n'));
}

std::size_t Reader::error_column() const noexcept {
  const char* stop = begin_ + error_at_;
  const char* line_start = begin_;
  for (const char* q = stop; q > begin_; --q) {
    if (q[-1] == '\n') {
      line_start = q;
      break;
    }
  }
  return static_cast<std::size_t>(stop - line_start);
}

std::string Reader::error() const {
  std::string s = message_;
  s.append(" at line ");
  append_u64(s, error_line());
  s.append(" column ");
  append_u64(s, error_column());
  return s;
}

bool Reader::begin_object() {
  if (failed_) return false;
  if (peek() != '{') return invalid_type("a map");
  // Checked before the bracket is taken, so the error points at it. The same limit sizes the stack
  // array in skip_value; the matching decrement is in next_key.
  if (depth_ >= kMaxDepth) return fail_byte(p_, "recursion limit exceeded");
  ++depth_;
  ++p_;
  fresh_ = true;
  return true;
}

// Returns 1 with a key and the cursor behind the colon, 0 once the closing brace is taken, -1 on
// failure. The key may lie in scratch_, so it has to be used or copied before its value is read: a
// value with an escape overwrites it.
int Reader::next_key(std::string_view& key) {
  if (failed_) return -1;
  int c = peek();
  if (c == '}') {
    ++p_;
    --depth_;
    fresh_ = false;
    return 0;
  }
  // After the first member a comma is required, and a brace right behind that comma is refused.
  // The comma expressions record the error and then return -1.
  if (!fresh_) {
    if (c == ',') {
      ++p_;
      c = peek();
      if (c == '}') return fail_byte(p_, "trailing comma"), -1;
      if (c < 0) return fail_byte(p_, kEofValue), -1;
    } else if (c < 0) {
      return fail_byte(p_, kEofObject), -1;
    } else {
      return fail_byte(p_, "expected `,` or `}`"), -1;
    }
  } else if (c < 0) {
    return fail_byte(p_, kEofObject), -1;
  }
  if (c != '"') return fail_byte(p_, "key must be a string"), -1;
  ++p_;
  if (!scan_string(key)) return -1;
  key_end_ = p_;
  c = peek();
  if (c != ':') return fail_byte(p_, c < 0 ? kEofObject : std::string_view("expected `:`")), -1;
  ++p_;
  fresh_ = false;
  return 1;
}

bool Reader::begin_array() {
  if (failed_) return false;
  if (peek() != '[') return invalid_type("a sequence");
  if (depth_ >= kMaxDepth) return fail_byte(p_, "recursion limit exceeded");
  ++depth_;
  ++p_;
  fresh_ = true;
  return true;
}

int Reader::next_element() {
  if (failed_) return -1;
  int c = peek();
  if (c == ']') {
    ++p_;
    --depth_;
    fresh_ = false;
    return 0;
  }
  // The first element needs no comma. Clearing the flag here makes the next call demand one,
  // whatever kind of value is read in between.
  if (fresh_) {
    if (c < 0) return fail_byte(p_, kEofList), -1;
    fresh_ = false;
    return 1;
  }
  if (c == ',') {
    ++p_;
    c = peek();
    if (c == ']') return fail_byte(p_, "trailing comma"), -1;
    if (c < 0) return fail_byte(p_, kEofValue), -1;
    return 1;
  }
  if (c < 0) return fail_byte(p_, kEofList), -1;
  return fail_byte(p_, "expected `,` or `]`"), -1;
}

// Reads a string whose opening quote has been taken; p_ ends after the closing quote.
bool Reader::scan_string(std::string_view& out) {
  const char* start = p_;
  const char* p = p_;
  // Stays false while the string can be returned as a view of the input. The first escape switches
  // to scratch_, which then collects the plain runs and decoded characters alternately.
  bool copied = false;
  for (;;) {
    while (end_ - p >= 8 && plain8(p)) p += 8;
    while (p < end_ && !kString.stop[static_cast<unsigned char>(*p)]) ++p;
    if (p >= end_) {
      p_ = end_;
      return fail_byte(end_, kEofString);
    }
    const char c = *p;
    if (c == '"') {
      if (copied) {
        scratch_.append(start, p);
        out = scratch_;
      } else {
        out = std::string_view(start, static_cast<std::size_t>(p - start));
      }
      p_ = p + 1;
      fresh_ = false;
      return true;
    }
    if (c == '\\') {
      if (!copied) {
        scratch_.clear();
        copied = true;
      }
      // Saves the run before the backslash. After the escape is decoded, start moves behind it so
      // that the next run begins there.
      scratch_.append(start, p);
      p_ = p + 1;
      if (!scan_escape(scratch_)) return false;
      p = start = p_;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      p_ = p;
      return fail_byte(p, "control character (\\u0000-\\u001F) found while parsing a string");
    }
    const char* bad = nullptr;
    // A valid multi-byte sequence stays part of the current run. If the sequence breaks off at the
    // end of the text, the error is an unfinished string instead of a bad code point.
    const std::size_t len = base::utf8::sequence_length(p, end_, &bad);
    if (len == 0) {
      p_ = bad;
      return fail_byte(bad, bad >= end_ ? kEofString : kBadCodePoint);
    }
    p += len;
  }
}

// The escape after a backslash (taken), decoded into dst.
bool Reader::scan_escape(std::string& dst) {
  if (p_ >= end_) return fail_byte(end_, kEofString);
  const char c = *p_++;
  switch (c) {
    case '"':
      dst.push_back('"');
      return true;
    case '\\':
      dst.push_back('\\');
      return true;
    case '/':
      dst.push_back('/');
      return true;
    case 'b':
      dst.push_back('\b');
      return true;
    case 'f':
      dst.push_back('\f');
      return true;
    case 'n':
      dst.push_back('\n');
      return true;
    case 'r':
      dst.push_back('\r');
      return true;
    case 't':
      dst.push_back('\t');
      return true;
    case 'u':
      break;
    default:
      return fail_byte(p_ - 1, "invalid escape");
  }
  auto hex4 = [this](std::uint32_t& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
      if (p_ >= end_) return fail_byte(end_, kEofString);
      const int h = hex_value(*p_);
      if (h < 0) return fail_byte(p_, "invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(h);
      ++p_;
    }
    return true;
  };
  std::uint32_t cp = 0;
  if (!hex4(cp)) return false;
  // A surrogate that is not part of a pair: tolerated (see tolerate_value_faults) as U+FFFD.
  constexpr std::uint32_t kReplacement = 0xFFFD;
  // A trailing surrogate with no leading one before it. In tolerant mode value_fault notes the
  // fault and returns true, and reading continues with the replacement character.
  if (cp >= 0xDC00 && cp <= 0xDFFF) {
    if (!value_fault(kBadCodePoint)) return false;
    base::utf8::append(dst, static_cast<char32_t>(kReplacement));
    return true;
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
      // Text that stops before a second escape could be recognised is reported as an unfinished
      // string, in tolerant mode too, because no more input can complete it.
      if (p_ >= end_ || (p_[0] == '\\' && end_ - p_ < 2)) return fail_byte(end_, kEofString);
      if (!tolerant_) return fail_byte(p_, "unexpected end of hex escape");
      value_fault("unexpected end of hex escape");
      base::utf8::append(dst, static_cast<char32_t>(kReplacement));
      return true;
    }
    p_ += 2;
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) {
      if (!value_fault("lone leading surrogate in hex escape")) return false;
      // The second escape is read again on its own.
      p_ -= 6;
      base::utf8::append(dst, static_cast<char32_t>(kReplacement));
      return true;
    }
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
  }
  base::utf8::append(dst, static_cast<char32_t>(cp));
  return true;
}

bool Reader::read_string_view(std::string_view& out) {
  if (failed_) return false;
  if (peek() != '"') return invalid_type("a string");
  ++p_;
  return scan_string(out);
}

bool Reader::read_string(std::string& out) {
  std::string_view v;
  if (!read_string_view(v)) return false;
  out.assign(v.data(), v.size());
  return true;
}

// Requires the cursor on a minus sign or a digit, as its callers have checked. Grammar is checked
// first and the end found; then the kind is chosen. Integers that fit 64 bits keep their exact
// value, others get a double.
bool Reader::scan_number(Number& out) {
  const char* start = p_;
  const char* p = p_;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
    if (p >= end_) return fail_byte(end_, kEofValue);
    if (!is_digit(*p)) return fail_byte(p, kInvalidNumber);
  }
  std::uint64_t mag = 0;
  bool overflow = false;
  if (*p == '0') {
    ++p;
    if (p < end_ && is_digit(*p)) return fail_byte(p, kInvalidNumber);
  } else {
    while (p < end_ && is_digit(*p)) {
      const auto d = static_cast<std::uint64_t>(*p - '0');
      // The flag is sticky because mag holds a wrapped value after an overflow. Scanning still
      // continues, so that the end of the number is found.
      if (!overflow && (__builtin_mul_overflow(mag, std::uint64_t{10}, &mag) || __builtin_add_overflow(mag, d, &mag)))
        overflow = true;
      ++p;
    }
  }
  bool is_float = false;
  // Decimal places and exponent, for telling overflow from underflow below.
  if (p < end_ && *p == '.') {
    is_float = true;
    ++p;
    if (p >= end_) return fail_byte(end_, kEofValue);
    if (!is_digit(*p)) return fail_byte(p, kInvalidNumber);
    while (p < end_ && is_digit(*p)) ++p;
  }
  if (p < end_ && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    if (p < end_ && (*p == '+' || *p == '-')) ++p;
    if (p >= end_) return fail_byte(end_, kEofValue);
    if (!is_digit(*p)) return fail_byte(p, kInvalidNumber);
    while (p < end_ && is_digit(*p)) ++p;
  }
  p_ = p;
  fresh_ = false;
  if (!is_float && !overflow) {
    if (!negative) {
      out.kind = Number::Kind::Unsigned;
      out.u = mag;
      return true;
    }
    // A negative magnitude may reach 2^63, one more than a positive signed value; 0 - mag in
    // unsigned arithmetic then converts to the minimum. One beyond that, -9223372036854775809,
    // becomes Wide.
    if (mag <= (std::uint64_t{1} << 63)) {
      out.kind = Number::Kind::Signed;
      out.i = static_cast<std::int64_t>(0 - mag);
      return true;
    }
  }
  if (is_float) {
    out.kind = Number::Kind::Float;
  } else {
    // The digits are a view of the input, sign included, so they are valid only as long as the
    // text is.
    out.kind = Number::Kind::Wide;
    out.digits = std::string_view(start, static_cast<std::size_t>(p - start));
  }
  auto r = std::from_chars(start, p, out.f);
  // from_chars reports overflow and underflow alike and leaves out.f unset, so the text must tell
  // them apart. The sign of the first significant digit's decimal exponent decides: 1e400 gives
  // 400 and is too large, 0.001e-400 gives -3 - 400 = -403 and becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    // Too small a number reads as zero; too large a one is refused.
    const char* m = start + (negative ? 1 : 0);
    long long point = 0;  // decimal exponent of the first significant digit
    const char* q = m;
    while (q < p && *q == '0') ++q;
    if (q < p && is_digit(*q)) {
      const char* first = q;
      while (q < p && is_digit(*q)) ++q;
      point = q - first - 1;
    } else {
      if (q < p && *q == '.') ++q;
      const char* z = q;
      while (q < p && *q == '0') ++q;
      // Reached when the integer part is zero: two zeros after the point, as in 0.001, give -3.
      point = -(q - z) - 1;
    }
    const char* e = std::find_if(m, p, [](char ch) { return ch == 'e' || ch == 'E'; });
    if (e != p) {
      ++e;
      bool eneg = *e == '-';
      if (*e == '+' || *e == '-') ++e;
      long long ev = 0;
      // Accumulation stops once ev reaches 100000000, which keeps an exponent with very many
      // digits from overflowing.
      for (; e < p && ev < 100000000; ++e) ev = ev * 10 + (*e - '0');
      point += eneg ? -ev : ev;
    }
    if (point < 0) {
      out.f = negative ? -0.0 : 0.0;
      return true;
    }
    out.f = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The infinity stored above is what a tolerant reader goes on with; otherwise the read fails
    // at the end of the number.
    return value_fault("number out of range");
  }
  if (r.ec != std::errc() || r.ptr != p) return fail_byte(start, kInvalidNumber);
  return true;
}

bool Reader::read_number(Number& out) {
  if (failed_) return false;
  const int c = peek();
  if (c != '-' && !(c >= '0' && c <= '9')) return invalid_type("a number");
  return scan_number(out);
}

// A mismatch is reported at the first differing byte. What follows the word is left alone: the x
// in "truex" is refused by whichever structural call comes next.
bool Reader::scan_literal(const char* word, std::size_t len) {
  // The first byte has been checked; the rest must follow.
  for (std::size_t k = 1; k < len; ++k) {
    if (p_ + k >= end_) {
      p_ = end_;
      return fail_byte(end_, kEofValue);
    }
    if (p_[k] != word[k]) {
      p_ += k;
      return fail_byte(p_, "expected ident");
    }
  }
  p_ += len;
  fresh_ = false;
  return true;
}

bool Reader::value_fault(std::string_view message) {
  if (!tolerant_) return fail(message);
  // Keeps the first fault until take_value_fault collects it. Unlike a failure it leaves failed_
  // unset, so the surrounding structure can still be read.
  if (value_fault_.empty()) value_fault_.assign(message);
  return true;
}

bool Reader::take_value_fault(std::string& message) {
  if (value_fault_.empty()) return false;
  message = std::move(value_fault_);
  // A moved-from string has no guaranteed content, so it is cleared explicitly; otherwise the same
  // fault could be reported twice.
  value_fault_.clear();
  return true;
}

bool Reader::read_bool(bool& out) {
  if (failed_) return false;
  const int c = peek();
  if (c == 't') {
    // Set before the rest of the word is checked, so out may have changed even when the call
    // fails.
    out = true;
    return scan_literal("true", 4);
  }
  if (c == 'f') {
    out = false;
    return scan_literal("false", 5);
  }
  return invalid_type("a boolean");
}

bool Reader::read_null() {
  if (failed_) return false;
  if (peek() != 'n') return invalid_type("unit");
  return scan_literal("null", 4);
}

// Reads past a scalar to quote it, which puts the error position behind the value; for a map or
// sequence it stays at the opening bracket. If the value found is itself malformed, its syntax
// error is reported instead of the type mismatch.
bool Reader::invalid_type(std::string_view expected) {
  if (failed_) return false;
  const int c = peek();
  std::string found;
  switch (c) {
    case -1:
      return fail_byte(end_, kEofValue);
    case '{':
      return fail_byte(p_, "invalid type: map, expected " + std::string(expected));
    case '[':
      return fail_byte(p_, "invalid type: sequence, expected " + std::string(expected));
    case '"': {
      ++p_;
      std::string_view s;
      if (!scan_string(s)) return false;
      if (masked_) {
        found = "a string";
      } else {
        found = "string ";
        append_debug_string(found, s);
      }
      break;
    }
    case 't':
    case 'f': {
      bool b = false;
      if (!(c == 't' ? scan_literal("true", 4) : scan_literal("false", 5))) return false;
      b = c == 't';
      found = masked_ ? "a boolean" : (b ? "boolean `true`" : "boolean `false`");
      break;
    }
    case 'n':
      if (!scan_literal("null", 4)) return false;
      found = "null";
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!scan_number(n)) return false;
        found = describe(n, masked_);
        break;
      }
      return fail_byte(p_, kExpectedValue);
  }
  std::string msg = "invalid type: ";
  msg += found;
  msg += ", expected ";
  msg += expected;
  return fail(msg);
}

bool Reader::invalid_value(const Number& found, std::string_view expected) {
  std::string msg = "invalid value: ";
  msg += describe(found, masked_);
  msg += ", expected ";
  msg += expected;
  return fail(msg);
}

// Checks the full grammar of what it skips, using an explicit stack instead of recursion. For
// [1,{"a":2}] the stack holds the array, then the object too; after the 2 both close and the call
// returns.
bool Reader::skip_value() {
  if (failed_) return false;
  // Open containers, innermost last: true for an object. The depth limit bounds it.
  bool stack[kMaxDepth + 1];
  std::size_t top = 0;
  std::string_view key;
  for (;;) {
    // One value starts here.
    const int c = peek();
    bool opened = false;
    switch (c) {
      case '{': {
        if (!begin_object()) return false;
        const int r = next_key(key);
        if (r < 0) return false;
        // An empty container has already been closed by this call, so nothing is pushed and it
        // counts as a complete value.
        if (r == 1) {
          stack[top++] = true;
          opened = true;
        }
        break;
      }
      case '[': {
        if (!begin_array()) return false;
        const int r = next_element();
        if (r < 0) return false;
        if (r == 1) {
          stack[top++] = false;
          opened = true;
        }
        break;
      }
      case '"':
        ++p_;
        if (!scan_string(key)) return false;
        break;
      case 't':
        if (!scan_literal("true", 4)) return false;
        break;
      case 'f':
        if (!scan_literal("false", 5)) return false;
        break;
      case 'n':
        if (!scan_literal("null", 4)) return false;
        break;
      case -1:
        return fail_byte(end_, kEofValue);
      default: {
        if (c == '-' || (c >= '0' && c <= '9')) {
          Number n;
          if (!scan_number(n)) return false;
          break;
        }
        return fail_byte(p_, kExpectedValue);
      }
    }
    if (opened) continue;
    // The value is complete: close the containers it completes.
    for (;;) {
      if (top == 0) return true;
      // A result of 1 means the container has another value, so the outer loop reads it. A result
      // of 0 means it closed, which completes a value in its parent.
      const int r = stack[top - 1] ? next_key(key) : next_element();
      if (r < 0) return false;
      if (r == 1) break;
      --top;
    }
  }
}

Reader::Mark Reader::mark() noexcept {
  // Blanks are skipped first so that the mark lies on the value itself.
  peek();
  return Mark{offset(), depth_};
}

Reader Reader::resume(Mark m) const noexcept {
  // The new reader spans the whole text, not just the marked value, so its offsets, lines and
  // columns agree with this one's. The nesting depth comes along too, keeping the recursion limit
  // in force. The text must outlive both readers.
  Reader r(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)));
  r.p_ = begin_ + std::min(m.offset, static_cast<std::size_t>(end_ - begin_));
  r.depth_ = m.depth;
  r.held_ = true;
  r.masked_ = masked_;
  return r;
}

// The offset can be taken over unchanged when both readers cover the same text, as after resume().
// An error already recorded here is kept.
bool Reader::adopt_error(const Reader& other) { return fail_consumed(other.error_at_, other.message_); }

// For a caller that has read as many elements as it wants: the closing bracket must come next, and
// anything more is an error.
bool Reader::end_array_exact() {
  if (failed_) return false;
  int c = peek();
  if (c == ',') {
    ++p_;
    c = peek();
    return fail_byte(p_, c == ']' ? "trailing comma" : "trailing characters");
  }
  // With no element read yet, next_element would accept a first one and return 1 without recording
  // an error, so that case is refused here.
  if (fresh_ && c >= 0 && c != ']') return fail_byte(p_, "trailing characters");
  return next_element() == 0;
}

// Call after the outermost value; blanks may follow it, but another byte is an error.
bool Reader::finish() {
  if (failed_) return false;
  if (peek() >= 0) return fail_byte(p_, "trailing characters");
  return true;
}

}  // namespace commons::json
