#include "halang/log.hpp"

namespace halang::log {

namespace {
// One pair, swapped whole, so that a record never sees the enabled test of one sink and the
// writer of another.
struct Sink {
  EnabledFn enabled;
  WriteFn write;
};
constinit std::atomic<const Sink*> g_sink{nullptr};
}  // namespace

void set_sink(EnabledFn enabled, WriteFn write) noexcept {
  // Sinks are installed a handful of times per process (start-up, tests); the old pair is kept
  // alive because a record may still be passing through it on another thread.
  const Sink* next = (enabled != nullptr && write != nullptr) ? new Sink{enabled, write} : nullptr;
  g_sink.store(next, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) noexcept {
  const Sink* s = g_sink.load(std::memory_order_acquire);
  return s != nullptr && s->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) noexcept {
  const Sink* s = g_sink.load(std::memory_order_acquire);
  if (s != nullptr && s->enabled(level, target)) s->write(level, target, message);
}

}  // namespace halang::log
