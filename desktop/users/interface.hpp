#pragma once
// The users and access-management commands.

#include <string>

#include "commons/json/json.hpp"

namespace hlvn::users::interface {

// The hub's reply to POST "v1/auth/gen": the token generated for the named user. Both members
// are required; `token_type` is read and not used. The token never shows in a diagnostic text.
struct Resp {
  std::string token_type;
  std::string refresh_token;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<Resp>);

}  // namespace hlvn::users::interface
