/*
 * Turns date and time text into a UTC instant and back. Reading moves a cursor over the text field
 * by field, stops at the first fault with its error text, builds the wall time as if it were UTC
 * and then subtracts the offset. Writing goes through one helper that appends the wall time and
 * fraction; its callers add "Z" or a numeric offset, after shifting the seconds when another clock
 * is wanted. Both directions count whole seconds with a nanosecond part that is never negative, so
 * times before 1970 are rounded down, not toward zero.
 */
#include "commons/rfc3339.hpp"

#include <chrono>

#include "commons/clock.hpp"
#include "commons/rfc3339_local.hpp"

namespace commons::rfc3339 {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since the epoch.
constexpr std::int64_t kMinSeconds = -62167219200;
constexpr std::int64_t kMaxSeconds = 253402300799;

bool is_blank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// A read position in the text. The reading methods return nullptr on success or a pointer to the
// error text, so callers can write `if (auto e = ...) return fail(e)`. peek() does no bounds
// check: test at_end() first.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const noexcept { return pos_ >= s_.size(); }
  char peek() const noexcept { return s_[pos_]; }
  void advance(std::size_t n = 1) noexcept { pos_ += n; }
  std::string_view rest() const noexcept { return s_.substr(pos_); }

  void skip_blanks() noexcept {
    while (!at_end() && is_blank(peek())) ++pos_;
  }

  // Reads exactly `count` decimal digits.
  const std::string_view* digits(unsigned count, unsigned& out) noexcept {
    out = 0;
    for (unsigned i = 0; i < count; ++i) {
      // Text that stops early and text with a wrong character get different errors: for four
      // digits, "202" is too short and "20a4" is invalid.
      if (at_end()) return &kTooShort;
      if (!is_digit(peek())) return &kInvalid;
      out = out * 10 + static_cast<unsigned>(peek() - '0');
      ++pos_;
    }
    return nullptr;
  }

  const std::string_view* literal(char c) noexcept {
    if (at_end()) return &kTooShort;
    if (peek() != c) return &kInvalid;
    ++pos_;
    return nullptr;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Only `a` is folded to upper case, so `b` must already be upper case.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// Writes the last two decimal digits with a leading zero: 7 gives "07".
void put2(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

UtcTime UtcTime::now() noexcept {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000;
  std::int64_t rem = ns % 1'000'000'000;
  // Division truncates toward zero, so before the epoch the remainder is negative. One second is
  // borrowed: -1 ns becomes second -1 with 999999999 ns.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return UtcTime{secs, static_cast<std::uint32_t>(rem)};
}

Result<UtcTime> from_parts(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                           std::uint32_t nanos) {
  using namespace std::chrono;
  // Runs before the calendar types are built, as they store month and day in narrower integers
  // that a large value would not fit.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 || nanos > 999'999'999)
    return err(std::string(kOutOfRange));
  const year_month_day ymd{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  // Catches days that pass the range check but are missing from that month, such as 30 February.
  if (!ymd.ok()) return err(std::string(kImpossible));
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  return UtcTime{days * kSecondsPerDay + hour * 3600 + minute * 60 + second, nanos};
}

Result<UtcTime> parse(std::string_view text) {
  Cursor c(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // Copies the static error text into a failed Result.
  auto fail = [](const std::string_view* e) { return Result<UtcTime>(err(std::string(*e))); };

  if (auto e = c.digits(4, year)) return fail(e);
  if (auto e = c.literal('-')) return fail(e);
  if (auto e = c.digits(2, month)) return fail(e);
  if (month < 1 || month > 12) return err(std::string(kOutOfRange));
  if (auto e = c.literal('-')) return fail(e);
  if (auto e = c.digits(2, day)) return fail(e);
  if (day < 1 || day > 31) return err(std::string(kOutOfRange));

  // Date and time are separated by "T", "t" or blanks.
  if (c.at_end()) return err(std::string(kTooShort));
  if (c.peek() == 'T' || c.peek() == 't') {
    c.advance();
  } else if (is_blank(c.peek())) {
    c.skip_blanks();
  } else {
    return err(std::string(kInvalid));
  }

  if (auto e = c.digits(2, hour)) return fail(e);
  if (hour > 23) return err(std::string(kOutOfRange));
  if (auto e = c.literal(':')) return fail(e);
  if (auto e = c.digits(2, minute)) return fail(e);
  if (minute > 59) return err(std::string(kOutOfRange));
  if (auto e = c.literal(':')) return fail(e);
  if (auto e = c.digits(2, second)) return fail(e);
  if (second > 59) return err(std::string(kOutOfRange));

  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    if (c.at_end()) return err(std::string(kTooShort));
    if (!is_digit(c.peek())) return err(std::string(kInvalid));
    unsigned kept = 0;
    while (!c.at_end() && is_digit(c.peek())) {
      // Digits past the ninth are still consumed, or they would be taken for the start of the
      // zone.
      if (kept < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
        ++kept;
      }
      c.advance();
    }
    // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight times,
    // giving 500000000.
    for (; kept < 9; ++kept) nanos *= 10;
  }

  c.skip_blanks();
  if (c.at_end()) return err(std::string(kTooShort));
  std::int64_t offset = 0;
  const char z = c.peek();
  if (z == 'Z' || z == 'z') {
    c.advance();
  } else if (z == 'U' || z == 'u') {
    const std::string_view rest = c.rest();
    // A cut-off but matching prefix such as "ut" is reported as too short, while "ux" is invalid.
    if (rest.size() < 3) {
      return err(
          std::string(ascii_iequals(rest, std::string_view("UTC").substr(0, rest.size())) ? kTooShort : kInvalid));
    }
    if (!ascii_iequals(rest.substr(0, 3), "UTC")) return err(std::string(kInvalid));
    c.advance(3);
  } else {
    int sign = 0;
    if (z == '+') {
      sign = 1;
      c.advance();
    } else if (z == '-') {
      sign = -1;
      c.advance();
    } else if (c.rest().starts_with("\xE2\x88\x92")) {  // U+2212 MINUS SIGN
      sign = -1;
      // The sign is three bytes long in UTF-8.
      c.advance(3);
    } else {
      return err(std::string(kInvalid));
    }
    unsigned oh = 0, om = 0;
    if (auto e = c.digits(2, oh)) return fail(e);
    // The colon is optional: "+05:30" and "+0530" both give 19800 seconds.
    if (!c.at_end() && c.peek() == ':') c.advance();
    if (auto e = c.digits(2, om)) return fail(e);
    if (oh > 23 || om > 59) return err(std::string(kOutOfRange));
    // The sum is unsigned, so it is widened to a signed type before the sign is applied.
    offset = sign * static_cast<std::int64_t>(oh * 3600 + om * 60);
  }
  c.skip_blanks();
  if (!c.at_end()) return err(std::string(kTooLong));

  auto local = from_parts(static_cast<int>(year), month, day, hour, minute, second, nanos);
  if (!local) return local;
  UtcTime t = local.value();
  // A clock east of UTC is ahead of it, so 10:00+01:00 becomes 09:00Z. This can move the instant
  // out of the four-digit years even when the written date was inside them.
  t.seconds -= offset;
  // Keep the instant writable as a four-digit year.
  if (t.seconds < kMinSeconds || t.seconds > kMaxSeconds) return err(std::string(kOutOfRange));
  return t;
}

namespace {

// The wall time of `t` as "YYYY-MM-DDTHH:MM:SS" and the fraction; no zone.
void format_wall(std::string& out, UtcTime t) {
  using namespace std::chrono;
  std::int64_t days = t.seconds / kSecondsPerDay;
  std::int64_t secs = t.seconds % kSecondsPerDay;
  // Rounds down to the day's start: second -1 becomes day -1 and second 86399, which is
  // 1969-12-31T23:59:59.
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  const int y = static_cast<int>(ymd.year());
  const unsigned uy = y < 0 ? 0u : static_cast<unsigned>(y);
  out.push_back(static_cast<char>('0' + uy / 1000 % 10));
  out.push_back(static_cast<char>('0' + uy / 100 % 10));
  put2(out, uy % 100);
  out.push_back('-');
  put2(out, static_cast<unsigned>(ymd.month()));
  out.push_back('-');
  put2(out, static_cast<unsigned>(ymd.day()));
  out.push_back('T');
  put2(out, static_cast<unsigned>(secs / 3600));
  out.push_back(':');
  put2(out, static_cast<unsigned>(secs / 60 % 60));
  out.push_back(':');
  put2(out, static_cast<unsigned>(secs % 60));
  if (t.nanos != 0) {
    unsigned digits = 9;
    std::uint32_t v = t.nanos;
    // Picks the shortest exact group of digits: 500000000 ns gives ".500", 1000 gives ".000001"
    // and 1500 gives ".000001500".
    if (v % 1'000'000 == 0) {
      digits = 3;
      v /= 1'000'000;
    } else if (v % 1'000 == 0) {
      digits = 6;
      v /= 1'000;
    }
    char buf[9];
    // Filled from the right, so leading zeros of the fraction are kept.
    for (unsigned i = digits; i-- > 0;) {
      buf[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    out.push_back('.');
    out.append(buf, digits);
  }
}

}  // namespace

// Appends to `out` without clearing it.
void format_to(std::string& out, UtcTime t) {
  format_wall(out, t);
  out.push_back('Z');
}

std::string format_with_offset(UtcTime t, std::int32_t offset_seconds) {
  std::string out;
  out.reserve(32);
  // Only the seconds are shifted, so the fraction stays as it is; the shifted value serves as wall
  // time, not as an instant.
  format_wall(out, UtcTime{t.seconds + offset_seconds, t.nanos});
  const std::int32_t minutes = offset_seconds / 60;
  if (minutes == 0) {
    out.push_back('Z');
    return out;
  }
  out.push_back(minutes < 0 ? '-' : '+');
  // The sign is already written, so hours and minutes come from the absolute value: -12600 seconds
  // is -210 minutes, written "-03:30".
  const auto m = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
  put2(out, m / 60);
  out.push_back(':');
  put2(out, m % 60);
  return out;
}

std::string format_local(UtcTime t) {
  // The local wall time is also counted in seconds, so its difference from the UTC seconds is the
  // offset at that instant.
  const auto offset = clock::to_local(t.seconds).wall - t.seconds;
  return format_with_offset(t, static_cast<std::int32_t>(offset));
}

std::string format(UtcTime t) {
  std::string out;
  // The longest result has 30 characters: 19 for date and time, 10 for the point and nine digits,
  // and the "Z".
  out.reserve(30);
  format_to(out, t);
  return out;
}

}  // namespace commons::rfc3339
