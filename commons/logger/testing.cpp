/*
 * Collects log records for a test. A capture registers itself on construction and deregisters on
 * destruction, and push stores records under the same mutex the readers take, so a test may read
 * while other threads log.
 */
#include "commons/logger/testing.hpp"

namespace commons::logger::detail {
void add_capture(testing::Capture* c);
void remove_capture(testing::Capture* c);
}  // namespace commons::logger::detail

namespace commons::logger::testing {

Capture::Capture() { detail::add_capture(this); }
Capture::~Capture() { detail::remove_capture(this); }

std::vector<Record> Capture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool Capture::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r.message.find(text) != std::string::npos) return true;
  }
  return false;
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

void Capture::push(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  // Owning copies, since the views need not outlive the call.
  records_.push_back(Record{level, std::string(target), std::string(message)});
}

}  // namespace commons::logger::testing
