#include "commons/clock.hpp"

#include <ctime>

namespace commons::clock {

namespace {

class SystemClock final : public Clock {
 public:
  Instant now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }
};

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The zone's offset from UTC in seconds at the Unix time.
std::int64_t offset_at(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

}  // namespace

std::int64_t Clock::unix_now() const { return unix_seconds(now()); }

std::shared_ptr<const Clock> system() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

std::int64_t unix_seconds(Instant t) noexcept { return floor_div(t.time_since_epoch().count(), 1'000'000'000); }

std::uint32_t LocalTime::time_of_day() const noexcept {
  return static_cast<std::uint32_t>(wall - floor_div(wall, 86400) * 86400);
}

LocalTime to_local(std::int64_t unix_seconds) { return LocalTime{unix_seconds + offset_at(unix_seconds)}; }

LocalInstants from_local(std::int64_t wall) {
  // The offsets a day before and a day after: every instant that reads as `wall` has one of them
  // (zones change their offset at most once in two days).
  const std::int64_t before = offset_at(wall - 86400);
  const std::int64_t after = offset_at(wall + 86400);
  const std::int64_t a = wall - before;
  const std::int64_t b = wall - after;
  const bool a_reads = a + offset_at(a) == wall;
  const bool b_reads = b + offset_at(b) == wall;
  if (a_reads && b_reads) return a < b ? LocalInstants{a, b} : LocalInstants{b, a};
  if (a_reads) return {a, a};
  if (b_reads) return {b, b};
  // Skipped: the first instant whose wall time is past `wall` lies between the two candidates;
  // there the offset has changed.
  std::int64_t lo = a < b ? a : b, hi = a < b ? b : a;
  while (hi - lo > 1) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (mid + offset_at(mid) >= wall)
      hi = mid;
    else
      lo = mid;
  }
  return {hi, hi};
}

}  // namespace commons::clock
