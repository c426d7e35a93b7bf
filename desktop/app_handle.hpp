#pragma once
// The application handle that command bodies receive: what they may ask of the running
// application as a whole.

namespace hlvn::app_handle {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Starts the program anew with the current command-line arguments and ends this process. The
  // real handle does not return; a test double may.
  virtual void restart() = 0;
};

// The handle of the running process: restart re-executes /proc/self/exe with the arguments of
// /proc/self/cmdline.
class ProcessAppHandle final : public AppHandle {
 public:
  [[noreturn]] void restart() override;
};

}  // namespace hlvn::app_handle
