#include "base/number.hpp"

#include <charconv>
#include <cmath>

namespace base::number {
namespace {

// The shortest round-trip digits of a finite double: sign, digits without leading zeros (a lone
// "0" for zero) and the decimal exponent of the first digit (value = d.ddd x 10^exp). The
// scientific form of to_chars gives the shortest digits; the fixed form would spell out every
// integer digit of a large double (1e23 as 99999999999999991611392).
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
  const bool neg_exp = *p == '-';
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
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, s.exp);
  out.append(buf, r.ptr);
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

void append_plain(std::string& out, double v) {
  if (!append_non_finite(out, v)) append_positional(out, shortest(v), false);
}

void append_short(std::string& out, double v) {
  if (append_non_finite(out, v)) return;
  const Shortest s = shortest(v);
  if (s.exp >= -5 && s.exp <= 20) {
    append_positional(out, s, true);
  } else {
    append_exponent(out, s);
  }
}

void append_fixed(std::string& out, double v) {
  // Wide enough for 309 integer digits, the sign, the point and six fraction digits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  out.append(buf, r.ptr);
}

std::string plain(double v) {
  std::string s;
  append_plain(s, v);
  return s;
}

}  // namespace base::number
