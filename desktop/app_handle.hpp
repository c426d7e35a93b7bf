#pragma once
// The application handle that command bodies receive: what they may ask of the running
// application as a whole.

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
