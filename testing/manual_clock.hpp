/*
 * Holds the time as an atomic count of nanoseconds since the epoch, so one thread can move it
 * while others read it.
 */
#pragma once
// A clock that stands still until the test moves it.

#include <atomic>
#include <chrono>

#include "commons/clock.hpp"

namespace halvane::testing {

class ManualClock final : public commons::clock::Clock {
 public:
  explicit ManualClock(commons::clock::Instant start = commons::clock::Instant{})
      : now_(start.time_since_epoch().count()) {}
  // Unix seconds.
  static commons::clock::Instant at(std::int64_t unix_seconds, std::int64_t nanos = 0) {
    return commons::clock::Instant{std::chrono::seconds(unix_seconds) + std::chrono::nanoseconds(nanos)};
  }
  commons::clock::Instant now() const override {
    // The raw count is read back as nanoseconds, so Instant itself must tick in nanoseconds.
    return commons::clock::Instant{std::chrono::nanoseconds(now_.load())};
  }
  void set(commons::clock::Instant t) { now_ = t.time_since_epoch().count(); }
  // One atomic addition, so concurrent advances add up; a negative duration moves the clock back.
  void advance(std::chrono::nanoseconds d) { now_ += d.count(); }

 private:
  std::atomic<std::int64_t> now_;
};

}  // namespace halvane::testing
