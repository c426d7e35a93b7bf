#pragma once
// The hub connection commands (sign-in, cloud connect, connect to a known hub, reconnect,
// disconnect), the connect routine they share, and the queries of what the session is connected
// to.
//
// Every way of connecting first makes the session name the hub, its tokens and its REST base URL,
// then hands over to connect_hub with the WebSocket URL to use:
//
//   auto connected = co_await connect_hub(app, ws_url, *token_data, session, events, logic, lists);
//
// connect_hub stores the WebSocket URL, loads the hub's logic repositories, empties the incident
// list, starts the live connection and waits for its first attempt, then fills the hub's cached
// lists one after another (their failures are only logged).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commons/cloud/relay.hpp"
#include "commons/hhub/problem.hpp"
#include "commons/json/json.hpp"
#include "commons/result.hpp"
#include "commons/tls/tokens.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/session/session.hpp"
#include "desktop/settings/settings.hpp"

namespace commons::logic::service::state {
class LogicBlockStateService;
}
namespace commons::tls {
class HttpsClient;
}

namespace hlvn::modules::interface {

using commons::hhub::problem::Error;
using commons::logic::service::state::LogicBlockStateService;
using events::descriptor::EventsDictService;

inline constexpr std::string_view kNotConnected = "not connected to HHUB";

// The hub's reply to POST "v1/auth" (sign-in). Every member is required; `token_type` is read
// and not used. The tokens never show in a diagnostic text.
struct Resp {
  std::string token_type;
  std::string refresh_token;
  std::string access_token;
};

const commons::json::RecordDesc& json_record(commons::json::Tag<Resp>);

// One cached list of the connected hub (schedules, operation modes, time zones): filled after
// every connection, dropped by the disconnect.
class HubList {
 public:
  virtual ~HubList() = default;
  // How the failure line after a connect names the list: "schedules", "operation modes", ...
  virtual std::string_view name() const = 0;
  // Fetches the list unless it is cached already.
  virtual boost::asio::awaitable<commons::Result<void, Error>> fill(
      std::shared_ptr<const commons::tls::HttpsClient> client, std::string base_url, commons::tls::TokenData token) = 0;
  virtual void clear() = 0;
};

// The cached lists in the order a connect fills them, and the hub they were filled for.
class HubLists {
 public:
  explicit HubLists(std::vector<std::shared_ptr<HubList>> lists = {}) : lists_(std::move(lists)) {}

  const std::vector<std::shared_ptr<HubList>>& lists() const noexcept { return lists_; }
  // Before a connection to `hub`: lists filled for another hub are dropped.
  void take_over(const session::ModuleId& hub);
  // Drops every list (the disconnect).
  void clear();

 private:
  std::vector<std::shared_ptr<HubList>> lists_;
  std::mutex mutex_;
  std::optional<session::ModuleId> hub_;
};

// The connect routine shared by every way of connecting (see above). Fails with kind "other"
// "unexpected error" when the session names no hub, with the live connection's own error when
// its first attempt fails, and with problem 500 when that attempt ends without an outcome.
boost::asio::awaitable<commons::Result<void, Error>> connect_hub(app_handle::AppHandle& app, std::string ws_url,
                                                                 commons::tls::TokenData token_data,
                                                                 session::Session& session, EventsDictService& events,
                                                                 LogicBlockStateService& logic, HubLists& lists);

// Signs in to the hub at host:port (host strictly dotted IPv4), stores the hub as a known
// environment under the token's hub id and user, and connects.
boost::asio::awaitable<commons::Result<void, Error>> hhub_signin(std::string& host, std::uint16_t port,
                                                                 std::string& username, std::string& password,
                                                                 session::Session& session, EventsDictService& events,
                                                                 LogicBlockStateService& logic, HubLists& lists,
                                                                 app_handle::AppHandle& app);
// Connects through the cloud relay, with a known hub's stored tokens or a pasted token.
boost::asio::awaitable<commons::Result<void, Error>> hhub_cloud_connect(
    std::optional<settings::HubServerInfo>& hhub, std::optional<std::string>& token, session::Session& session,
    EventsDictService& events, LogicBlockStateService& logic, HubLists& lists, commons::cloud::Relay& relay,
    app_handle::AppHandle& app);
// Connects to a known hub on the local network with its stored tokens: at its stored address,
// port 443 unless the address names one.
boost::asio::awaitable<commons::Result<void, Error>> hhub_connect(settings::HubServerInfo& hhub,
                                                                  session::Session& session, EventsDictService& events,
                                                                  LogicBlockStateService& logic, HubLists& lists,
                                                                  app_handle::AppHandle& app);
// Takes up the connection the session describes: false when it connected again, true when it
// did not try (closed by the user, or nothing to reconnect).
boost::asio::awaitable<commons::Result<bool, Error>> hhub_reconnect(session::Session& session,
                                                                    EventsDictService& events,
                                                                    LogicBlockStateService& logic, HubLists& lists,
                                                                    app_handle::AppHandle& app);
// Forgets hub, user and tokens (the stored refresh token stays), marks the session closed by the
// user, stops the live connection, empties the module list and drops the cached lists.
void hhub_disconnect(session::Session& session, HubLists& lists);

// "<hub name> (<host>)": the hub's label when the module repository knows one, else its id; the host of
// the session's REST base URL as a URL writes it (an IPv6 address between brackets).
commons::Result<std::string> current_connection_info(const session::Session& session);
// The connected hub: address and alias empty, the session's user (empty when none) and hub id.
commons::Result<settings::HubServerInfo> current_hhub_id(const session::Session& session);

}  // namespace hlvn::modules::interface
