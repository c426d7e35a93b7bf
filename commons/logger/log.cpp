/*
 * Decides whether a record is wanted and passes it to the installed configuration and to the
 * registered captures. All of it works on one process-wide State, whose atomics let a record be
 * refused without taking a lock. Installing a configuration replaces the shared pointer as a
 * whole; the mutex guards only the list of captures.
 */
#include "commons/logger/log.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "commons/logger/logger.hpp"
#include "commons/logger/testing.hpp"
#include "halang/log.hpp"

namespace commons::logger {

namespace detail {

struct State {
  // Each record takes its own reference on loading, so a configuration replaced meanwhile lives
  // until the writes using it are done.
  std::atomic<std::shared_ptr<const Logging>> config;
  // The installed configuration's level: the cheap first test of every record.
  std::atomic<std::uint8_t> max_level{static_cast<std::uint8_t>(Level::Off)};
  std::atomic<bool> installed{false};
  // Counts the registered captures, so that records skip the mutex while there are none.
  std::atomic<int> captures{0};
  std::mutex capture_mutex;
  std::vector<testing::Capture*> capture_list;
};

State& state() {
  static State* s = new State();  // never destroyed: records may be written during exit
  return *s;
}

void install(std::shared_ptr<const Logging> config) {
  auto level = static_cast<std::uint8_t>(config ? config->level() : Level::Off);
  state().config.store(std::move(config));
  state().max_level.store(level, std::memory_order_relaxed);
}

bool mark_installed() {
  bool expected = false;
  // Only the first caller gets true, even when several threads call at once.
  return state().installed.compare_exchange_strong(expected, true);
}

void add_capture(testing::Capture* c) {
  auto& s = state();
  std::lock_guard lock(s.capture_mutex);
  s.capture_list.push_back(c);
  s.captures.fetch_add(1);
}

void remove_capture(testing::Capture* c) {
  auto& s = state();
  // write() pushes under this same lock, so once this returns no push to `c` is running or will
  // start.
  std::lock_guard lock(s.capture_mutex);
  s.capture_list.erase(std::remove(s.capture_list.begin(), s.capture_list.end(), c), s.capture_list.end());
  s.captures.fetch_sub(1);
}

}  // namespace detail

namespace {

// The script language cannot include this library: start-up and the test programs hand it this
// facade as its sink.
static_assert(static_cast<int>(Level::Error) == static_cast<int>(halang::log::Level::Error) &&
              static_cast<int>(Level::Trace) == static_cast<int>(halang::log::Level::Trace));
bool halang_enabled(halang::log::Level level, std::string_view target) noexcept {
  // The cast keeps the number, so both enumerations must number their levels alike.
  return enabled(static_cast<Level>(level), target);
}
void halang_write(halang::log::Level level, std::string_view target, std::string_view message) noexcept {
  write(static_cast<Level>(level), target, message);
}

}  // namespace

void install_language_sink() noexcept { halang::log::set_sink(&halang_enabled, &halang_write); }

bool enabled(Level level, std::string_view target) noexcept {
  if (level == Level::Off) return false;
  auto& s = detail::state();
  // A capture takes every level and target, so this comes before the configuration's tests.
  if (s.captures.load(std::memory_order_relaxed) > 0) return true;
  if (static_cast<std::uint8_t>(level) > s.max_level.load(std::memory_order_relaxed)) return false;
  auto config = s.config.load();
  return config && config->accepts(level, target);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  if (level == Level::Off) return;
  auto& s = detail::state();
  // The configuration filters again by itself: a record let through for a capture alone does not
  // reach its appender.
  if (auto config = s.config.load()) config->write(level, target, message);
  if (s.captures.load(std::memory_order_relaxed) > 0) {
    std::lock_guard lock(s.capture_mutex);
    for (auto* c : s.capture_list) {
      // Caught per capture, so that one failing push does not keep the record from the others.
      try {
        c->push(level, target, message);
      } catch (...) {
      }
    }
  }
}

}  // namespace commons::logger
