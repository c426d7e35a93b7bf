#pragma once
// What the window shell offers the rest of the studio, and what it needs from the command
// dispatch. Everything here may be used from any thread unless it says otherwise.

#include <functional>
#include <memory>
#include <string>

#include "commons/json/arguments.hpp"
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

// The command dispatch: called for every call of the page whose name is not a plugin command,
// one call at a time and in the order the page made them, off the window's thread (see
// intake.hpp). It should return promptly; long work goes elsewhere and answers through the reply
// later. `args` are the call's arguments as commons::json::parse_arguments read them: normally
// an object, but any JSON value passes.
using CommandHandler = std::function<void(std::string name, commons::json::Arguments args, Reply reply)>;

using Job = std::function<void()>;
// Runs jobs later, one at a time, in the order they were given.
using Lane = std::function<void(Job)>;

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
