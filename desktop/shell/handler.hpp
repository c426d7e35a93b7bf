#pragma once
// What the window shell offers the rest of the studio, and what it needs from the command
// dispatch. Everything here may be used from any thread unless it says otherwise.

#include <functional>
#include <memory>
#include <string>

#include "commons/result.hpp"

namespace hlvn::shell {

class Core;

// The answer to one command call of the page. Exactly one of ok() or fail() takes effect; later
// calls are ignored. Copies share the one answer. When the last copy goes away unanswered, the
// page's call fails with "command dropped without a reply". May be used from any thread: the
// answer is posted to the window's main loop and never waits for it.
class Reply {
 public:
  // The command's JSON result text ("null" for commands that return nothing).
  void ok(std::string json_result) const;
  // The command's JSON error value text (a JSON string for a plain text error).
  void fail(std::string json_error) const;
  // True once an answer was given.
  bool answered() const noexcept;

  struct State;
  explicit Reply(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// The command dispatch: called on the main thread for every call of the page whose name is not
// a plugin command. It must return promptly; long work goes elsewhere and answers through the
// reply later. `args_json` is always JSON text, normally an object (read with
// commons::json::parse_arguments).
using CommandHandler = std::function<void(std::string name, std::string args_json, Reply reply)>;

// The running application, as the core sees it. Cheap to copy; every member is safe from any
// thread and never waits for the main loop. After the window is gone calls do nothing.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::weak_ptr<Core> core) : core_(std::move(core)) {}

  // Pushes an event to the window; `json_payload` is the payload as JSON text.
  void emit(std::string event, std::string json_payload) const;
  // Ends the application; the shell's run returns `code`.
  void exit(int code) const;
  // Starts the program anew (the same executable with the same arguments) in place of this one.
  void restart() const;

 private:
  std::weak_ptr<Core> core_;
};

// Runs once on the main thread when the event loop has started and the window exists, before
// the page is loaded. An error ends the process with "Failed to setup app: " and the error.
using SetupHook = std::function<commons::Status(AppHandle app)>;

}  // namespace hlvn::shell
