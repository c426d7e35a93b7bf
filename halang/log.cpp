#include "halang/log.hpp"

namespace halang::log {

namespace {
// One pair, swapped whole, so that a record never sees the enabled test of one sink and the
// writer of another.
struct Sink {
  EnabledFn enabled;
  WriteFn write;
  const Sink* older;
};
constinit std::atomic<const Sink*> g_sink{nullptr};
// Every pair ever installed, newest first. A record may still be passing through an old pair on
// another thread, so none is freed; the list keeps them reachable, and a pair installed again
// is taken from it rather than made anew (sinks are installed a handful of times per process).
constinit std::atomic<const Sink*> g_installed{nullptr};
}  // namespace

void set_sink(EnabledFn enabled, WriteFn write) noexcept {
  if (enabled == nullptr || write == nullptr) {
    g_sink.store(nullptr, std::memory_order_release);
    return;
  }
  const Sink* head = g_installed.load(std::memory_order_acquire);
  for (const Sink* s = head; s != nullptr; s = s->older) {
    if (s->enabled == enabled && s->write == write) {
      g_sink.store(s, std::memory_order_release);
      return;
    }
  }
  auto* next = new Sink{enabled, write, head};
  while (!g_installed.compare_exchange_weak(next->older, next, std::memory_order_acq_rel)) {
  }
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
