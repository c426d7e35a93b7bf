#pragma once
// The credentials an authenticated hub request carries, and the message with which a token
// refresh hands a new token pair back to the session.

#include <memory>
#include <optional>
#include <string>

#include "commons/module_id.hpp"
#include "commons/runtime/channel.hpp"

namespace commons::tls {

class RefreshGate;

// A new token pair, together with the hub and user it was issued for: the session stores it under
// that pair and makes it current only while it still holds that pair.
struct TokenUpdate {
  std::optional<ModuleId> hhub_id;
  std::optional<std::string> user;
  std::string access_token;
  std::string refresh_token;
};

using TokenSender = runtime::Sender<TokenUpdate>;

struct TokenData {
  std::string refresh_token;
  std::optional<std::string> access_token;
  TokenSender token_sender;
  // The hub and user the tokens belong to, copied into every TokenUpdate a refresh sends.
  std::optional<ModuleId> hhub_id;
  std::optional<std::string> user;
  // Shared by every token data of one session, so that one refresh runs at a time; none: each
  // refresh runs on its own.
  std::shared_ptr<RefreshGate> refresh_gate;
};

}  // namespace commons::tls
