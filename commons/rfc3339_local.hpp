#pragma once
// RFC 3339 text of a UTC instant on a clock other than UTC: the wall time there and its offset,
// as the interface shows dates in the machine's time zone.
//
//   rfc3339::format_local(t);              // "2024-05-01T11:00:00+01:00", "2024-05-01T10:00:00Z"

#include <cstdint>
#include <string>

#include "commons/rfc3339.hpp"

namespace commons::rfc3339 {

// The instant on a clock `offset_seconds` east of UTC: that wall time (with the fraction as
// format() writes it), then "Z" for a zero offset, else "+HH:MM" or "-HH:MM" (seconds of an
// offset are not shown).
std::string format_with_offset(UtcTime t, std::int32_t offset_seconds);
// The same in the process's local time zone, with the offset that holds at that instant.
std::string format_local(UtcTime t);

}  // namespace commons::rfc3339
