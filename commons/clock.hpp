#pragma once
// The one clock of the logic engine: the current instant in UTC, and the desktop's local wall
// time under the process's time zone (TZ and the platform's zone rules). Everything that reads
// the time of day, a due time or an activation time takes a `Clock`, so that tests give their
// own instants and never sleep.
//
//   auto clock = commons::clock::system();
//   auto now = clock->now();                       // UTC, nanoseconds
//   auto wall = commons::clock::to_local(clock->unix_now());
//   wall.time_of_day();                            // 0 ... 86399
//   commons::clock::from_local(wall.midnight() + 86400).first;   // tomorrow 00:00 local, as Unix time
//
// Local wall times are counted like Unix times, but on the wall clock: seconds since 1970-01-01
// 00:00:00 local, so that "midnight plus N seconds" is plain arithmetic that the conversion back
// maps through the zone's rules.

#include <chrono>
#include <cstdint>
#include <memory>

namespace commons::clock {

using Instant = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  // The current instant in UTC.
  virtual Instant now() const = 0;
  // The current Unix time in whole seconds (the fraction dropped).
  std::int64_t unix_now() const;
};

// The system's clock.
std::shared_ptr<const Clock> system();

// Whole Unix seconds of an instant, rounded down.
std::int64_t unix_seconds(Instant t) noexcept;

// A wall-clock time: seconds since 1970-01-01 00:00:00 on the local wall clock.
struct LocalTime {
  std::int64_t wall = 0;

  // 0 ... 86399.
  std::uint32_t time_of_day() const noexcept;
  // The same day at 00:00:00.
  std::int64_t midnight() const noexcept { return wall - static_cast<std::int64_t>(time_of_day()); }
};

// The local wall time of a Unix time.
LocalTime to_local(std::int64_t unix_seconds);

// The Unix times that read as a local wall time. Most wall times have one (first == last); in the
// hour an autumn change repeats, the wall time happens twice (first < last); in the hour a spring
// change skips, it never happens, and both are the instant at which the skipped hour ends (the
// first instant whose wall time is not earlier).
struct LocalInstants {
  std::int64_t first = 0;
  std::int64_t last = 0;
};
LocalInstants from_local(std::int64_t wall);

}  // namespace commons::clock
