#include "desktop/modules/interface.hpp"

#include <boost/url/parse.hpp>

namespace hlvn::modules::interface {

namespace {

std::string url_host(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  return std::string(parsed->encoded_host());
}

}  // namespace

commons::Result<std::string> current_connection_info(const session::Session& session) {
  auto id = session.get_hhub_id();
  if (!id) return commons::err(std::string(kNotConnected));
  const std::string host = url_host(session.get_url());
  // The module list is not kept yet: the hub is named by its id.
  return id->str() + " (" + host + ")";
}

commons::Result<settings::HubServerInfo> current_hhub_id(const session::Session& session) {
  auto id = session.get_hhub_id();
  if (!id) return commons::err(std::string(kNotConnected));
  return settings::HubServerInfo{"", "", session.get_user().value_or(""), id->str()};
}

}  // namespace hlvn::modules::interface
