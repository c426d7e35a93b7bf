#include "desktop/users/interface.hpp"

namespace hlvn::users::interface {

namespace json = commons::json;

const json::RecordDesc& json_record(json::Tag<Resp>) {
  static const json::RecordDesc d = json::record<Resp>("Resp")
                                        .field("token_type", &Resp::token_type)
                                        .field("refresh_token", &Resp::refresh_token)
                                        .secret();
  return d;
}

}  // namespace hlvn::users::interface
