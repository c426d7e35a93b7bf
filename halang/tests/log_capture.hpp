/*
 * Sends the language's records to the living capture through a static pointer, since the sink
 * takes plain functions that carry no object.
 */
#pragma once
// Test hook: while a LogCapture lives, it receives every record of the language, of any level.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "halang/log.hpp"

namespace halang::testing_log {

struct Record {
  log::Level level;
  std::string target;
  std::string message;
};

// Only one capture may live at a time: a second would take over the pointer, and the end of either
// clears the sink for both.
class LogCapture {
 public:
  LogCapture() {
    // Set before the sink, so that the first record already finds its capture.
    active() = this;
    log::set_sink(&all, &push);
  }
  ~LogCapture() {
    // The sink goes first, so that new records stop before the pointer is cleared.
    log::set_sink(nullptr, nullptr);
    active() = nullptr;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  static LogCapture*& active() {
    static LogCapture* a = nullptr;
    return a;
  }
  static bool all(log::Level, std::string_view) noexcept { return true; }
  static void push(log::Level level, std::string_view target, std::string_view message) noexcept {
    if (LogCapture* c = active()) {
      std::lock_guard lock(c->mutex_);
      c->records_.push_back(Record{level, std::string(target), std::string(message)});
    }
  }

  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace halang::testing_log
