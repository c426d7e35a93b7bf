#pragma once
// The page side of the command bus and the messages it sends. Two user scripts go into the top
// frame of our own scheme only: one in the page's world that defines window.__HALVANE__
// (invoke, listen) and receives replies and events, and one in the bridge's own script world,
// the only place where the script message handler is reachable, which forwards the page's
// calls to the core. Replies and events come back as arguments of a function call, never as
// script text.

#include <cstdint>
#include <string>
#include <string_view>

#include "commons/json/value.hpp"
#include "commons/result.hpp"

namespace hlvn::shell {

inline constexpr std::string_view kScheme = "halvane";
inline constexpr std::string_view kOrigin = "halvane://localhost";
inline constexpr const char* kBridgeWorld = "halvane-bridge";
inline constexpr const char* kMessageHandler = "halvane";

extern const char* const kPageWorldScript;
extern const char* const kBridgeWorldScript;

// The function bodies the core calls in the page's world; their arguments are named
// (page, id, ok, text) and (name, text).
extern const char* const kDeliverReply;
extern const char* const kDeliverEvent;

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

// JSON text of one string value.
std::string json_string(std::string_view text);

}  // namespace hlvn::shell
