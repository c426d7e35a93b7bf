/*
 * Integers go through std::to_chars into a stack buffer and doubles through the base formatter.
 * The JSON and diagnostic forms differ only for values that are not finite, and the functions
 * returning a string yield the same text as their appending counterparts. In the other direction,
 * parse_i64 reports a failure as a ParseIntError, which message() turns into text.
 */
#include "commons/json/number.hpp"

#include <charconv>
#include <cmath>

#include "base/number.hpp"

namespace commons::json {

void append_i64(std::string& out, std::int64_t v) {
  // The longest results have 20 characters (-9223372036854775808), so 24 bytes suffice and
  // to_chars cannot run out of room. It writes no terminating zero, hence the append up to r.ptr.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_json_double(std::string& out, double v) {
  // JSON has no spelling for NaN or the infinities, so they must be caught before the formatter
  // sees them.
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  base::number::append_short(out, v);
}

void append_debug_double(std::string& out, double v) { base::number::append_short(out, v); }

void append_plain_double(std::string& out, double v) { base::number::append_plain(out, v); }

std::string json_double(double v) {
  std::string s;
  append_json_double(s, v);
  return s;
}

std::string debug_double(double v) {
  std::string s;
  append_debug_double(s, v);
  return s;
}

std::string plain_double(double v) { return base::number::plain(v); }

std::string_view message(ParseIntError e) noexcept {
  switch (e) {
    case ParseIntError::Empty:
      return "cannot parse integer from empty string";
    case ParseIntError::InvalidDigit:
      return "invalid digit found in string";
    case ParseIntError::PosOverflow:
      return "number too large to fit in target type";
    case ParseIntError::NegOverflow:
      return "number too small to fit in target type";
  }
  return "invalid digit found in string";
}

Result<std::int64_t, ParseIntError> parse_i64(std::string_view text) noexcept {
  if (text.empty()) return err(ParseIntError::Empty);
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return err(ParseIntError::InvalidDigit);
  }
  const ParseIntError overflow = negative ? ParseIntError::NegOverflow : ParseIntError::PosOverflow;
  std::int64_t n = 0;
  for (; i < text.size(); ++i) {
    // The product comes first: a non-digit that follows an overflowing product is still an
    // invalid digit, while a digit there is an overflow.
    std::int64_t product = 0;
    // A negative number is built downwards, which lets the minimum fit: -922337203685477580 times
    // 10, minus 8, gives -9223372036854775808, whose magnitude has no positive counterpart. The
    // overflow flag is kept until the character is checked.
    const bool mul_over = __builtin_mul_overflow(n, std::int64_t{10}, &product);
    const char c = text[i];
    if (c < '0' || c > '9') return err(ParseIntError::InvalidDigit);
    if (mul_over) return err(overflow);
    const std::int64_t d = c - '0';
    if (negative ? __builtin_sub_overflow(product, d, &n) : __builtin_add_overflow(product, d, &n))
      return err(overflow);
  }
  return n;
}

}  // namespace commons::json
