#pragma once
// The hub connection commands (sign-in, cloud connect, reconnect, disconnect).

#include <string>

#include "commons/json/json.hpp"

namespace hlvn::modules::interface {

// The hub's reply to POST "v1/auth" (sign-in). Every member is required; `token_type` is read
// and not used. The tokens never show in a diagnostic text.
struct Resp {
  std::string token_type;
  std::string refresh_token;
  std::string access_token;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<Resp>);

}  // namespace hlvn::modules::interface
