#pragma once
// The studio's window shell on GTK 3 and WebKitGTK: one window, the embedded interface served
// from our own secure scheme, the command bus between page and core, the window's plugin
// commands behind its permission list, and the run loop.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commons/result.hpp"
#include "desktop/shell/context.hpp"
#include "desktop/shell/handler.hpp"

namespace hlvn::shell {

struct Options {
  // The application data directory; the webview keeps its website data (the page's local
  // storage) in "webview" below it, so the page's stored choices survive a restart.
  std::filesystem::path data_dir;
  // Let WebKitWebDriver control the window (see automation_requested).
  bool automation = false;
  // Makes a lane off the window's thread on which the page's calls are read (intake.hpp).
  // Unset: the window's thread reads them itself.
  std::function<Lane()> make_lane;
};

// Test automation is honoured only when the arguments hold "--automation" and the environment
// variable HALVANE_STUDIO_TEST_AUTOMATION is "1" (`env_value` is its value, or null).
bool automation_requested(std::span<const std::string> args, const char* env_value) noexcept;

// Settles the script engine of the window's web process, which WebKit starts with this process's
// environment: both compilers' tier-up thresholds at 50000 counts (kScriptEngineSettings). A
// variable the environment already holds is kept. Call it first in main, before any other thread
// of the process runs (it changes the environment).
void tune_script_engine();

// The website data directory below the data directory.
std::filesystem::path website_data_dir(const std::filesystem::path& data_dir);

// A modal error message with a headline and a detail text, shown before any window exists;
// returns when the user closes it. False, with nothing shown, when there is no display.
bool show_error_message(const std::string& headline, const std::string& detail);

// Runs `job` on the window's thread (the one that runs GTK's loop) later, after the jobs posted
// before it; safe from any thread, never waits.
void on_window_thread(std::function<void()> job);

class Core;

// The window and its web view, shown and loading their page before the rest of the start-up has
// run, so that WebKit starts its processes and the page its first paint meanwhile. The page's
// files are served whenever this thread's loop turns; its calls are held until Builder::run has
// run the set-up hook.
class OpenWindow {
 public:
  OpenWindow(OpenWindow&&) noexcept = default;
  OpenWindow& operator=(OpenWindow&&) noexcept = default;
  ~OpenWindow();

 private:
  friend class Builder;
  friend commons::Result<OpenWindow> open_window(Context context, Options options);
  OpenWindow() = default;
  std::shared_ptr<Core> core_;
  commons::Status made_;
};

// Initialises GTK, makes and shows the window "main" and starts loading its page; an error when
// there is no display. A window that cannot be made is reported by Builder::run.
commons::Result<OpenWindow> open_window(Context context, Options options);

class Builder {
 public:
  // Registers one of the shell's built-in services by its identifier ("process", "dialog", ...).
  // Plugin commands of a service that is not registered are not found.
  Builder& plugin(std::string id);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  const std::vector<std::string>& plugins() const noexcept { return plugins_; }

  // Runs the set-up hook, hands the page's held calls on, then takes over the calling (window's)
  // thread until the application ends and returns its exit code; at once when the window was
  // closed before.
  commons::Result<int> run(OpenWindow window);

 private:
  std::vector<std::string> plugins_;
  SetupHook setup_;
  CommandHandler handler_;
};

}  // namespace hlvn::shell
