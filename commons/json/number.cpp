#include "commons/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace commons::json {

void append_i64(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

namespace {

// The shortest round-trip digits of a finite double: sign, digits without leading zeros (a lone
// "0" for zero) and the decimal exponent of the first digit (value = d.ddd x 10^exp).
struct Shortest {
  bool negative;
  char digits[24];
  int count;
  int exp;
};

Shortest shortest(double v) {
  Shortest s{};
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    s.negative = true;
    ++p;
  }
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') s.digits[s.count++] = *p;
  }
  // p points at 'e'; the exponent follows with its sign.
  int e = 0;
  ++p;
  bool neg_exp = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::from_chars(p, r.ptr, e);
  s.exp = neg_exp ? -e : e;
  return s;
}

void append_positional(std::string& out, const Shortest& s, bool point_zero) {
  if (s.negative) out.push_back('-');
  const int k = s.exp + 1;  // digits before the decimal point
  if (k <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-k), '0');
    out.append(s.digits, s.count);
  } else if (k >= s.count) {
    out.append(s.digits, s.count);
    out.append(static_cast<std::size_t>(k - s.count), '0');
    if (point_zero) out.append(".0");
  } else {
    out.append(s.digits, k);
    out.push_back('.');
    out.append(s.digits + k, s.count - k);
  }
}

void append_exponent(std::string& out, const Shortest& s) {
  if (s.negative) out.push_back('-');
  out.push_back(s.digits[0]);
  if (s.count > 1) {
    out.push_back('.');
    out.append(s.digits + 1, s.count - 1);
  }
  out.push_back('e');
  append_i64(out, s.exp);
}

void append_finite(std::string& out, double v) {
  Shortest s = shortest(v);
  if (s.exp >= -5 && s.exp <= 20) {
    append_positional(out, s, true);
  } else {
    append_exponent(out, s);
  }
}

bool append_non_finite(std::string& out, double v) {
  if (std::isnan(v)) {
    out.append("NaN");
  } else if (std::isinf(v)) {
    out.append(v < 0 ? "-inf" : "inf");
  } else {
    return false;
  }
  return true;
}

}  // namespace

void append_json_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  append_finite(out, v);
}

void append_debug_double(std::string& out, double v) {
  if (!append_non_finite(out, v)) append_finite(out, v);
}

void append_plain_double(std::string& out, double v) {
  if (!append_non_finite(out, v)) append_positional(out, shortest(v), false);
}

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

std::string plain_double(double v) {
  std::string s;
  append_plain_double(s, v);
  return s;
}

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
