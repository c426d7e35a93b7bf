#pragma once
// The road of the page's calls from the window's thread to where they run. The window's thread
// only takes a message's text and hands it on; reading it (UTF-8 check, JSON, arguments) happens
// off that thread, so that a large argument never stalls the window. Two serial lanes read the
// messages: one for plugin calls, which then run on the window's thread, and one for the other
// calls, which then go to the dispatch. Each lane keeps the order in which the page made its
// calls, and a plugin call never waits for a command's arguments to be read.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commons/json/arguments.hpp"
#include "commons/result.hpp"
#include "desktop/shell/handler.hpp"

namespace commons::runtime {
class Runtime;
}

namespace hlvn::shell {

// One call of the page: the page instance that made it (so that a reply never reaches a page
// loaded later), its number, the command name and the arguments read as command arguments
// (normally an object; any JSON value passes, members the reader could not take listed in
// `faults`).
struct InvokeMessage {
  std::string page;
  double id = 0;
  std::string cmd;
  commons::json::Arguments args;
  std::string error;  // set when the call itself is malformed: it is answered with this error
};

// Reads a message of the bridge script: an error when it names no page and call number (there is
// no one to answer), a message with `error` set to "invalid command message" when its command
// is not a text or its arguments are not a JSON text. Either text nests at most 128 arrays or
// objects ("recursion limit exceeded").
commons::Result<InvokeMessage> parse_invoke(std::string_view text);

// A lane on the runtime's pool for blocking work.
Lane blocking_lane(commons::runtime::Runtime& runtime);

// The text of one message with what owns it, so that the window's thread hands on the bytes it
// got without copying them (a copy of tens of MiB costs the window its time too); the bytes are
// freed where the last holder lets go, after the lane has read them.
struct MessageText {
  std::shared_ptr<const char> bytes;
  std::size_t size = 0;
  std::string_view view() const noexcept { return {bytes.get(), size}; }
};
// A message text owning the bytes of `text`.
MessageText message_text(std::string text);

class Intake {
 public:
  struct Roads {
    Lane commands;  // reads the calls for the dispatch; unset: the caller of receive() reads them
    Lane plugins;   // reads the plugin calls; unset: the caller of receive() reads them
    Lane window;    // runs a job on the window's thread
    std::function<void(InvokeMessage)> plugin;   // a plugin call, on the window's thread
    std::function<void(InvokeMessage)> command;  // any other call, on the commands lane, in order
    std::function<void(InvokeMessage)> refuse;   // a call to answer with its `error`, on a lane
  };

  explicit Intake(Roads roads);

  // One message of the bridge, in the order the page sent them (the window's thread).
  void receive(MessageText text) const;

 private:
  std::shared_ptr<const Roads> roads_;
};

// The command a bridge message names, read only from the members before its arguments (the
// bridge writes "cmd" first): empty when it does not come before them. It only picks the lane;
// the message is read in full there.
std::string peek_command(std::string_view text);

}  // namespace hlvn::shell
