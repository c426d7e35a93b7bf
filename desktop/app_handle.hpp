#pragma once
// The application handle that command bodies receive: what they may ask of the running
// application as a whole.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace hlvn::app_handle {

// The success of a command body that restarted the application: the call is not answered.
struct Restarted {};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Starts the program anew with the current command-line arguments and ends this process. The
  // real handle does not return; a test double may.
  virtual void restart() = 0;
  // Pushes an event with its JSON payload text to the window. Posted, never waited for; safe from
  // any thread.
  virtual void emit(std::string event, std::string json_payload) = 0;
  // The same for an event of which only the newest payload per key matters ("device" per
  // module): while the window has not taken the one posted for that key, a newer payload takes
  // its place. Without a window behind it every payload is emitted.
  virtual void emit_latest(std::string event, std::string key, std::string json_payload) {
    (void)key;
    emit(std::move(event), std::move(json_payload));
  }
};

// Coalesces events by key in front of a window that takes them one at a time: each key has at
// most one delivery waiting, which carries the newest payload given for that key when it runs.
// So what waits is bounded by the number of keys, never by the number of events given; each
// key's deliveries keep their order, and the last one always carries the newest payload.
class LatestEvents {
 public:
  using Job = std::function<void()>;
  // Runs a job later, on the window's thread, in the order given.
  using Post = std::function<void(Job)>;
  using Deliver = std::function<void(const std::string& event, const std::string& json_payload)>;

  LatestEvents(Post post, Deliver deliver);

  void emit(std::string event, std::string key, std::string json_payload);
  // Deliveries waiting now, and the most that ever waited at once.
  std::size_t waiting() const;
  std::size_t peak_waiting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Re-executes /proc/self/exe with the arguments of /proc/self/cmdline, after flushing the standard
// streams; the new instance inherits no descriptor beyond the standard three. When the exec fails,
// the failure is logged and the process ends.
[[noreturn]] void restart_process();

// The handle of the running process: restart is restart_process. It has no window: events go
// nowhere.
class ProcessAppHandle final : public AppHandle {
 public:
  [[noreturn]] void restart() override;
  void emit(std::string, std::string) override {}
};

}  // namespace hlvn::app_handle
