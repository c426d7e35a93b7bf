#pragma once
// The page side of the command bus and the messages it sends. Two user scripts go into the top
// frame of our own scheme only: one in the page's world that defines window.__HALVANE__
// (invoke, listen) and receives replies and events, and one in the bridge's own script world,
// the only place where the script message handler is reachable, which forwards the page's
// calls to the core. Replies and events come back as arguments of a function call, never as
// script text.

#include <string>
#include <string_view>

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

// JSON text of one string value.
std::string json_string(std::string_view text);

}  // namespace hlvn::shell
