#pragma once
// Test hook: while a Capture lives it receives every record logged in the process, of any level
// and target, whether or not a logger is installed. Tests use it to check what was (and what was
// never) logged.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logger/log.hpp"

namespace commons::logger::testing {

struct Record {
  Level level;
  std::string target;
  std::string message;
};

class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  // True when any record's message contains the text.
  bool contains(std::string_view text) const;
  void clear();

  void push(Level level, std::string_view target, std::string_view message);

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace commons::logger::testing
