#pragma once
// RFC 3339 date and time text, read into and written from UTC instants with nanosecond
// resolution. The reader is lenient in the ways the logic model needs ("t" or a blank as the
// separator, "z" and "UTC" in any case, offsets without their colon, blanks before the offset);
// the writer always gives the strict form with "Z".

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "commons/result.hpp"

namespace commons::rfc3339 {

// An instant in UTC: whole seconds since 1970-01-01T00:00:00Z and the nanoseconds within that
// second (0 to 999999999). Years 0000 to 9999 are representable in both directions.
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;

  static UtcTime epoch() noexcept { return {}; }
  // The current wall-clock time.
  static UtcTime now() noexcept;

  friend bool operator==(const UtcTime&, const UtcTime&) = default;
  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// Error texts of the reader.
inline constexpr std::string_view kInvalid = "input contains invalid characters";
inline constexpr std::string_view kTooShort = "premature end of input";
inline constexpr std::string_view kTooLong = "trailing input";
inline constexpr std::string_view kOutOfRange = "input is out of range";
inline constexpr std::string_view kImpossible = "no possible date and time matching input";
inline constexpr std::string_view kNotEnough = "input is not enough for unique date and time";

// Reads one date and time. Digits after the ninth of a fraction are dropped without rounding;
// the offset is applied and not kept. Fails with one of the texts above.
Result<UtcTime> parse(std::string_view text);

// Builds an instant from calendar parts in UTC; fails when they make no valid date and time.
Result<UtcTime> from_parts(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                           std::uint32_t nanos = 0);

// "YYYY-MM-DDTHH:MM:SS" then, when the sub-second part is not zero, 3, 6 or 9 fraction digits
// (the fewest that hold it exactly), then "Z".
std::string format(UtcTime t);
void format_to(std::string& out, UtcTime t);

}  // namespace commons::rfc3339
