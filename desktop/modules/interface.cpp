/*
 * Turns a password, stored tokens or a pasted token into a live hub connection, and keeps the
 * session, the connection's callbacks and the cached lists agreed on which hub is current. The
 * ways of connecting check their input, fill the session and end in connect_hub, which reads the
 * hub id and the REST base URL back from that session, so both must be set before the call. The
 * live connection reports through callbacks that may run before connect_hub resumes; a connection
 * number and a shared flag settle that order. Disconnecting goes through the session first, then
 * the connection, then the lists.
 */
#include "desktop/modules/interface.hpp"

#include <atomic>

#include <boost/algorithm/string/trim.hpp>
#include <boost/url/parse.hpp>

#include "commons/hhub/body.hpp"
#include "commons/hhub/rest.hpp"
#include "commons/hhub/token.hpp"
#include "commons/hhub/url.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/service/state.hpp"
#include "commons/tls/hub_request.hpp"
#include "desktop/modules/service.hpp"
#include "desktop/modules/state.hpp"

namespace hlvn::modules::interface {

namespace asio = boost::asio;
namespace json = commons::json;
namespace log = commons::logger;
namespace hhub = commons::hhub;
using commons::hhub::problem::ProblemDetails;
using commons::tls::TokenData;

namespace {

constexpr std::string_view kTarget = "hlvn::modules::interface";
constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kNoToken = "Unable to get session token";

std::string url_host(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return {};
  return std::string(parsed->encoded_host());
}

Error not_initialized() { return Error::other("session not initialized"); }

// Logs as well as building the error, so callers return it without a log line of their own. It is
// a problem with status 401, unlike the "other" errors for bad input, so missing tokens can be
// told apart from a mistyped address.
Error no_stored_token() {
  log::warn(kTarget, "{}", kNoToken);
  return Error::problem(ProblemDetails::make(401));
}

// Built outside the coroutines: GCC 12 miscompiles an initializer list inside a coroutine frame.
commons::Result<std::string> auth_url(const std::string& base) { return hhub::endpoint(base, {"v1", "auth"}); }
commons::Result<std::string> refresh_url(const std::string& base) {
  return hhub::endpoint(base, {"v1", "auth", "refresh"});
}

// The access token is kept decoded because hhub_signin takes the hub id and the user from its
// claims; the refresh token is passed on as plain text.
struct SignedIn {
  std::string refresh_token;
  hhub::token::DecodedToken access;
};

// POST "v1/auth" once, without a token; 200 gives the token pair.
asio::awaitable<commons::Result<SignedIn, Error>> sign_in(std::shared_ptr<const commons::tls::HttpsClient> client,
                                                          const std::string& base_url, std::string username,
                                                          std::string password) {
  auto url = auth_url(base_url);
  if (!url) co_return commons::err(Error::from_failure(url.error()));
  auto request = commons::tls::HubRequest::create(std::move(client), commons::tls::Method::post, std::move(*url));
  request.json(hhub::body::SignInRequest{std::move(username), std::move(password)});
  auto reply = hhub::rest::expect_status(co_await commons::tls::send_with_token(std::move(request)), 200);
  if (!reply) co_return commons::err(std::move(reply).error());
  // A reply that does not match Resp gives a fixed text, so nothing of a body that may hold tokens
  // gets into the error.
  auto resp = json::from_text<Resp>(reply->body);
  if (!resp) co_return commons::err(Error::other("Error reading response data"));
  auto decoded = hhub::token::decode(resp->access_token);
  if (!decoded) co_return commons::err(Error::other(decoded.error()));
  co_return SignedIn{std::move(resp->refresh_token), std::move(decoded).value()};
}

}  // namespace

const json::RecordDesc& json_record(json::Tag<Resp>) {
  // secret() marks the field named just before it, so it has to stay directly behind each of the
  // two token fields. The description is a function static, built on the first call and shared by
  // later ones.
  static const json::RecordDesc d = json::record<Resp>("Resp")
                                        .field("token_type", &Resp::token_type)
                                        .field("refresh_token", &Resp::refresh_token)
                                        .secret()
                                        .field("access_token", &Resp::access_token)
                                        .secret();
  return d;
}

void HubLists::take_over(const session::ModuleId& hub) {
  std::lock_guard lock(mutex_);
  // Reconnecting to the same hub keeps its lists, so a later fill can skip what is cached. Before
  // the first connection and after clear(), hub_ is empty and equals no id, so the lists are
  // cleared then as well.
  if (hub_ == hub) return;
  for (const auto& list : lists_) list->clear();
  hub_ = hub;
}

void HubLists::clear() {
  // The mutex is not recursive, which is why take_over has its own clearing loop instead of
  // calling this while it holds the lock. Lists and hub_ change under one lock, so the recorded
  // hub and the cached content stay in step.
  std::lock_guard lock(mutex_);
  for (const auto& list : lists_) list->clear();
  hub_.reset();
}

// The live connection's callbacks keep references to app and session after this coroutine has
// returned, so both objects must outlive the connection and not just the call.
asio::awaitable<commons::Result<void, Error>> connect_hub(app_handle::AppHandle& app, std::string ws_url,
                                                          TokenData token_data, session::Session& session,
                                                          EventsDictService& events, LogicBlockStateService& logic,
                                                          HubLists& lists) {
  // Stored before anything can fail, because hhub_reconnect reads this URL back to repeat the
  // attempt.
  session.set_ws_url(ws_url);
  const auto hub = session.get_hhub_id();
  if (!hub) {
    log::error(kTarget, "hhub_id in session is required.");
    co_return commons::err(Error::other("unexpected error"));
  }
  logic.init_repositories(hub->str());
  // The cached lists belong to the hub they were fetched for; the module map is handed over by
  // the start of the live connection.
  lists.take_over(*hub);
  // The clearing message goes into the same channel that the live connection is given below, and
  // before that connection starts, so it cannot wipe incidents the new connection reports.
  // try_send does not wait; if the message is not taken, this is logged and connecting goes on.
  if (events.sender().try_send(events::descriptor::EventsMessage{events::descriptor::Clear{}}) !=
      commons::runtime::TrySend::Sent) {
    log::error(kTarget, "channel closed");
  }

  // Built from the session's REST base URL, so a caller that changes hub must call set_url first,
  // or tokens would be refreshed at the previous address.
  auto refresh = refresh_url(session.get_url());
  if (!refresh) co_return commons::err(Error::other(refresh.error()));
  // The sending half moves into the live connection's inputs. If it is destroyed without sending,
  // the wait below ends with no value, which becomes the problem 500.
  auto [result_tx, result_rx] = commons::runtime::oneshot<service::ConnectOutcome>();
  // The session is live from this connection's success until this connection is reported
  // broken; a newer connection's state is never touched by an older one's end.
  static std::atomic<std::uint64_t> connections{0};
  // The counter is shared by all calls: the first connection gets 1, a reconnect gets 2, and a
  // late disconnect event from the first then calls mark_dropped(1), which names the old
  // connection.
  const std::uint64_t connection = ++connections;
  // Held by shared_ptr because the callback can outlive this coroutine's frame; both sides look at
  // the same flag.
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  // ws_url and the refresh URL are not needed again here, but token_data is passed as a copy since
  // the list fills at the end still use it.
  service::LiveInputs inputs{ws_url,
                             std::move(*refresh),
                             events.sender(),
                             [&app, &session, connection, dropped](std::string event, std::string payload) {
                               if (event == service::kDisconnectedEvent.name) {
                                 // The flag must be set before mark_dropped is called. If the
                                 // check after mark_live still reads false, this store comes
                                 // later, and so does the mark_dropped behind it; if it reads
                                 // true, that check repeats the mark. Swapping the two lines would
                                 // open a gap in which a broken connection stays marked live.
                                 dropped->store(true);
                                 session.mark_dropped(connection);
                               }
                               app.emit(std::move(event), std::move(payload));
                             },
                             session.http_client(),
                             token_data,
                             std::move(result_tx),
                             [&app](std::string event, std::string key, std::string payload) {
                               app.emit_latest(std::move(event), std::move(key), std::move(payload));
                             }};
  auto started = service::start(state::module_repository(), std::move(inputs));
  if (!started) co_return commons::err(Error::other(started.error()));

  // Two layers are unpacked: the outer one is empty when the sender went away without a word, the
  // inner one holds the first attempt's success or its error.
  auto outcome = co_await result_rx.recv();
  if (!outcome) {
    log::error(kTarget, "channel closed");
    co_return commons::err(Error::problem(ProblemDetails::make(500)));
  }
  if (!*outcome) {
    log::error(kTarget, "{}", outcome->error().display());
    co_return commons::err(std::move(*outcome).error());
  }
  log::info(kTarget, "Successfully connected to hhub");
  // Done only after success: a failed attempt leaves an intentional close in force, and
  // hhub_reconnect goes on returning true without trying.
  session.clear_intentionally_closed();
  session.mark_live(connection);
  // Covers a connection that broke between reporting success and mark_live. Its callback has
  // already run, so without this line the session would stay live with nothing behind it.
  if (dropped->load()) session.mark_dropped(connection);

  for (const auto& list : lists.lists()) {
    // The hub is already connected here, so a failed fill is logged, the remaining lists still get
    // their turn and the connect counts as a success.
    auto filled = co_await list->fill(session.http_client(), session.get_url(), token_data);
    if (!filled) {
      log::error(kTarget, "Failed to populate {} cache after connect: {}", list->name(), filled.error().display());
    }
  }
  co_return commons::Result<void, Error>{};
}

asio::awaitable<commons::Result<void, Error>> hhub_signin(std::string& host, std::uint16_t port, std::string& username,
                                                          std::string& password, session::Session& session,
                                                          EventsDictService& events, LogicBlockStateService& logic,
                                                          HubLists& lists, app_handle::AppHandle& app) {
  // Checked before a URL is built or a request sent, so a host name such as "hub.local" fails here
  // without touching the session.
  if (!hhub::is_ipv4(host)) co_return commons::err(Error::other(std::string(kInvalidIpv4)));
  const std::string base = hhub::base_url(host, port);
  auto signed_in = co_await sign_in(session.http_client(), base, username, password);
  if (!signed_in) co_return commons::err(std::move(signed_in).error());

  // The typed name and the token's user are stored separately, since they can differ.
  // hhub_reconnect looks tokens up by the latter, while current_hhub_id reports the session's
  // user.
  session.set_user(username);
  auto& access = signed_in->access;
  session.update_after_sign_in(base, std::move(signed_in->refresh_token), session::ModuleId{access.sub()},
                               access.user(), access.token(), hhub::hub_address_text(host, port));
  auto token_data = session.token_data();
  if (!token_data) co_return commons::err(not_initialized());
  co_return co_await connect_hub(app, hhub::ws_url(host, port), std::move(*token_data), session, events, logic, lists);
}

asio::awaitable<commons::Result<void, Error>> hhub_cloud_connect(std::optional<settings::HubServerInfo>& hhub,
                                                                 std::optional<std::string>& token,
                                                                 session::Session& session, EventsDictService& events,
                                                                 LogicBlockStateService& logic, HubLists& lists,
                                                                 commons::cloud::Relay& relay,
                                                                 app_handle::AppHandle& app) {
  log::info(kTarget, "hhub_cloud_connect");
  // A known hub takes precedence: when both arguments are given, the token is ignored.
  if (hhub) {
    // Only the hub's own stored tokens: never another hub's that the session still holds.
    if (!session.load_stored_auth_info(hhub->id, hhub->user)) co_return commons::err(no_stored_token());
  } else if (token) {
    // A pasted token may carry the blanks and line ends of where it was copied from.
    const std::string pasted = boost::algorithm::trim_copy(*token);
    // The pasted text is decoded before the session is changed, so an unreadable token leaves the
    // current session as it was. Its claims name the hub and the user, which the caller does not
    // supply.
    auto claims = hhub::token::decode_cloud(pasted);
    if (!claims) co_return commons::err(Error::other("invalid token"));
    session.set_refresh_token(pasted);
    // The access token of an earlier hub or user must not go out with the new refresh token.
    session.set_access_token(std::nullopt);
    session.set_hhub_id(session::ModuleId{claims->sub});
    session.set_user(claims->user);
    session.set_token_user(claims->user);
    if (!session.load_auth_info(claims->sub, claims->user)) co_return commons::err(no_stored_token());
  } else {
    co_return commons::err(Error::other("either token or hhub_id required"));
  }
  auto token_data = session.token_data();
  if (!token_data) co_return commons::err(not_initialized());
  // Both branches meet here. The relay's API address has to replace the session's base URL before
  // connect_hub, which uses it for the token refresh and the list fills.
  session.set_url(relay.api_url);
  co_return co_await connect_hub(app, relay.ws_url, std::move(*token_data), session, events, logic, lists);
}

asio::awaitable<commons::Result<void, Error>> hhub_connect(settings::HubServerInfo& hhub, session::Session& session,
                                                           EventsDictService& events, LogicBlockStateService& logic,
                                                           HubLists& lists, app_handle::AppHandle& app) {
  log::info(kTarget, "hhub_connect {}", json::debug_text(hhub));
  // The address is parsed before tokens are loaded, so a malformed one fails with the session
  // unchanged.
  const auto address = hhub::parse_hub_address(hhub.address);
  if (!address) co_return commons::err(Error::other(std::string(kInvalidIpv4)));
  // Only the hub's own stored tokens: never another hub's that the session still holds.
  auto token_data = session.load_stored_auth_info(hhub.id, hhub.user);
  if (!token_data) co_return commons::err(no_stored_token());
  session.set_url(hhub::base_url(address->ip, address->port));
  co_return co_await connect_hub(app, hhub::ws_url(address->ip, address->port), std::move(*token_data), session, events,
                                 logic, lists);
}

asio::awaitable<commons::Result<bool, Error>> hhub_reconnect(session::Session& session, EventsDictService& events,
                                                             LogicBlockStateService& logic, HubLists& lists,
                                                             app_handle::AppHandle& app) {
  // The result has three meanings: true asks for no further attempt, false reports a new
  // connection, and an error means the attempt was made and failed. Incomplete session data also
  // gives true, as trying again would not supply it.
  if (session.is_intentionally_closed()) co_return true;
  log::debug(kTarget, "reconnecting to hhub... {}", session.debug_string());
  const std::string ws_url = session.get_ws_url();
  const auto hub = session.get_hhub_id();
  if (!hub) {
    log::error(kTarget, "hhub_id in session is required.");
    co_return true;
  }
  // The stored environment is keyed by the tokens' user, not by the name typed at sign-in.
  const auto user = session.get_token_user();
  if (!user) {
    log::error(kTarget, "user in session is required.");
    co_return true;
  }
  auto token_data = session.load_auth_info(hub->str(), *user);
  if (!token_data) {
    log::error(kTarget, "token in session is required.");
    co_return true;
  }
  auto connected = co_await connect_hub(app, ws_url, std::move(*token_data), session, events, logic, lists);
  if (!connected) co_return commons::err(std::move(connected).error());
  co_return false;
}

void hhub_disconnect(session::Session& session, HubLists& lists) {
  // The session is marked closed before the connection is stopped, so a reconnect set off by the
  // closing finds that mark and returns at its first check.
  session.clear_access_token(true);
  state::close_hub_connection(state::module_repository());
  lists.clear();
}

commons::Result<std::string> current_connection_info(const session::Session& session) {
  auto id = session.require_hhub_id(kNotConnected);
  if (!id) return commons::err(std::move(id).error());
  // A dropped connection keeps the session for the reconnect, but names no hub.
  if (!session.is_live()) return commons::err(std::string(kNotConnected));
  const std::string host = url_host(session.get_url());
  std::optional<std::string> label;
  {
    // The inner block ends the read access to the module map once the label is copied out, before
    // the text is put together.
    auto map = state::module_repository().modules().read();
    label = state::ModuleRepository::get_label(*map, *id);
  }
  return label.value_or(id->str()) + " (" + host + ")";
}

// Unlike current_connection_info this does not ask whether the connection is live, so it still
// names the hub while a dropped connection waits to be taken up again.
commons::Result<settings::HubServerInfo> current_hhub_id(const session::Session& session) {
  auto id = session.require_hhub_id(kNotConnected);
  if (!id) return commons::err(std::move(id).error());
  return settings::HubServerInfo{"", "", session.get_user().value_or(""), id->str()};
}

}  // namespace hlvn::modules::interface
