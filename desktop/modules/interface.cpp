#include "desktop/modules/interface.hpp"

#include <boost/url/parse.hpp>

#include "desktop/modules/state.hpp"

namespace hlvn::modules::interface {

namespace json = commons::json;

namespace {

std::string url_host(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  return std::string(parsed->encoded_host());
}

}  // namespace

const json::RecordDesc& json_record(json::Tag<Resp>) {
  static const json::RecordDesc d = json::record<Resp>("Resp")
                                        .field("token_type", &Resp::token_type)
                                        .field("refresh_token", &Resp::refresh_token)
                                        .secret()
                                        .field("access_token", &Resp::access_token)
                                        .secret();
  return d;
}

commons::Result<std::string> current_connection_info(const session::Session& session) {
  auto id = session.require_hhub_id(kNotConnected);
  if (!id) return commons::err(std::move(id).error());
  const std::string host = url_host(session.get_url());
  std::optional<std::string> label;
  {
    auto map = state::module_repository().modules().read();
    label = state::ModuleRepository::get_label(*map, *id);
  }
  return label.value_or(id->str()) + " (" + host + ")";
}

commons::Result<settings::HubServerInfo> current_hhub_id(const session::Session& session) {
  auto id = session.require_hhub_id(kNotConnected);
  if (!id) return commons::err(std::move(id).error());
  return settings::HubServerInfo{"", "", session.get_user().value_or(""), id->str()};
}

}  // namespace hlvn::modules::interface
