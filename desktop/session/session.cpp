/*
 * Holds who is signed in to which hub, with the token pair and the addresses in use, and keeps the
 * stored copy in step. Sign-in or a restore from storage fills the cells, and token_data bundles
 * them with a channel sender. Refreshed pairs sent through that channel reach persist_tokens_task,
 * which stores them and updates the cells. Each cell has its own lock; changes that span several
 * cells and storage also hold the identity mutex. start_token_listener must run first, since
 * token_data gives nothing without a sender.
 */
#include "desktop/session/session.hpp"

#include <utility>

#include "commons/json/json.hpp"
#include "commons/logger/log.hpp"
#include "commons/tls/hub_request.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::session {

namespace asio = boost::asio;
namespace json = commons::json;
namespace log = commons::logger;
using commons::tls::TokenData;
using commons::tls::TokenUpdate;
using hlvn::settings::EnvInfo;
using hlvn::settings::EnvInfoId;
using hlvn::settings::Settings;

namespace {

constexpr std::string_view kTarget = "hlvn::session";

// Each access takes the cell's lock for the copy or the exchange only. A replaced value is
// destroyed after the lock is released.
template <class T>
T load(const commons::RwLock<T>& cell) {
  return *cell.read();
}
template <class T>
void store(commons::RwLock<T>& cell, T value) {
  // The old value lands in the parameter, which outlives the temporary write guard of this
  // statement.
  std::swap(*cell.write(), value);
}
template <class T>
T take(commons::RwLock<T>& cell) {
  // Reading and emptying happen under one write lock, so two callers cannot both take the same
  // value.
  return std::exchange(*cell.write(), T{});
}

template <class T>
SharedCell<T> make_cell() {
  return std::make_shared<commons::RwLock<T>>();
}

// Shares ownership of the cells, storage and mutex instead of pointing at the Session, so the task
// can still finish an update after the Session is gone.
struct PersistHandles {
  SharedCell<std::optional<ModuleId>> hhub_id;
  SharedCell<std::optional<std::string>> token_user;
  SharedCell<std::optional<std::string>> refresh_token;
  SharedCell<std::optional<std::string>> access_token;
  std::shared_ptr<commons::storage::Storage> storage;
  std::shared_ptr<std::mutex> identity;
};

// Stores one refreshed token pair under the hub and user it was issued for, and makes it the
// session's pair while the session still belongs to that hub and user.
void apply_token_update(const PersistHandles& h, TokenUpdate update) {
  // Held from the storage write to the last store, so no sign-in, restore or clear can slip in
  // between the comparison below and the new tokens.
  std::lock_guard identity(*h.identity);
  if (!update.hhub_id) {
    log::error(kTarget, "no hhub_id in session");
    return;
  }
  if (!update.user) {
    log::error(kTarget, "no user in session");
    return;
  }
  // Written under the hub and user the update names, whatever the session holds now. A failure is
  // logged and the session may still take the new pair.
  auto stored = Settings::update_auth_tokens(*h.storage, *update.hhub_id, *update.user, update.refresh_token,
                                             update.access_token);
  if (!stored) log::error(kTarget, "failed to persist auth: {}", stored.error());
  // With the session now on hub B, an update for hub A has reached A's stored entry but leaves B's
  // tokens in the cells alone. After a clear the cells are empty and match no update.
  if (load(*h.hhub_id) != update.hhub_id || load(*h.token_user) != update.user) {
    log::debug(kTarget, "token update for a hub or user the session no longer holds");
    return;
  }
  store(*h.access_token, std::optional<std::string>(std::move(update.access_token)));
  store(*h.refresh_token, std::optional<std::string>(std::move(update.refresh_token)));
}

// Runs until every sender of the channel is gone.
asio::awaitable<void> persist_tokens_task(commons::runtime::Receiver<TokenUpdate> receiver, PersistHandles handles) {
  while (auto update = co_await receiver.recv()) apply_token_update(handles, std::move(*update));
}

}  // namespace

Session::Session(std::shared_ptr<commons::storage::Storage> storage,
                 std::shared_ptr<const commons::tls::HttpsClient> http_client, std::filesystem::path data_dir)
    : hhub_id_(make_cell<std::optional<ModuleId>>()),
      url_(std::string(kInitialUrl)),
      ws_url_(std::string(kInitialUrl)),
      user_(make_cell<std::optional<std::string>>()),
      token_user_(make_cell<std::optional<std::string>>()),
      refresh_token_(make_cell<std::optional<std::string>>()),
      access_token_(make_cell<std::optional<std::string>>()),
      storage_(std::move(storage)),
      http_client_(std::move(http_client)),
      data_dir_(std::move(data_dir)),
      refresh_gate_(std::make_shared<commons::tls::RefreshGate>()) {}

// Calling this again replaces the stored sender. The earlier task then ends once the copies handed
// out in TokenData are gone too, because its receiver yields nothing more.
void Session::start_token_listener(commons::runtime::Executor executor) {
  auto [sender, receiver] = commons::runtime::channel<TokenUpdate>(kTokenChannelCapacity);
  store(token_sender_, std::optional<commons::tls::TokenSender>(std::move(sender)));
  commons::runtime::spawn(executor,
                          persist_tokens_task(std::move(receiver), PersistHandles{hhub_id_, token_user_, refresh_token_,
                                                                                  access_token_, storage_, identity_}));
}

// Needs a refresh token and a sender; a missing access token is passed on as empty. Every result
// shares the session's one refresh gate.
std::optional<TokenData> Session::token_data() const {
  auto refresh = load(*refresh_token_);
  if (!refresh) return std::nullopt;
  auto sender = load(token_sender_);
  if (!sender) return std::nullopt;
  auto access = load(*access_token_);
  return TokenData{std::move(*refresh), std::move(access),  std::move(*sender),
                   load(*hhub_id_),     load(*token_user_), refresh_gate_};
}

commons::Result<TokenData, commons::hhub::problem::Error> Session::require_token_data() const {
  auto data = token_data();
  if (!data) return commons::err(commons::hhub::problem::Error::other(std::string(kNotInitialized)));
  return std::move(*data);
}

// When storage has no entry for this hub and user, returns false with the session unchanged.
bool Session::restore_environment(std::string_view hhub_id, std::string_view user) {
  const ModuleId id{std::string(hhub_id)};
  std::lock_guard identity(*identity_);
  auto env = Settings::get_auth_info(*storage_, id, user);
  if (!env) return false;
  // The name typed at sign-in stays while the session keeps that hub and token user.
  if (load(*hhub_id_) != id || load(*token_user_) != user || !load(*user_)) {
    store(*user_, std::optional<std::string>(user));
  }
  // The hub and token user are replaced only after the comparison above, which needs their former
  // values.
  store(*hhub_id_, std::optional<ModuleId>(id));
  store(*token_user_, std::optional<std::string>(user));
  store(*refresh_token_, std::optional<std::string>(std::move(env->refresh_token)));
  if (env->access_token) store(*access_token_, std::move(env->access_token));
  return true;
}

// A miss in storage is ignored, so the answer can be the tokens the session already holds;
// load_stored_auth_info answers with nothing in that case.
std::optional<TokenData> Session::load_auth_info(std::string_view hhub_id, std::string_view user) {
  (void)restore_environment(hhub_id, user);
  return token_data();
}

std::optional<TokenData> Session::load_stored_auth_info(std::string_view hhub_id, std::string_view user) {
  if (!restore_environment(hhub_id, user)) return std::nullopt;
  return token_data();
}

void Session::update_after_sign_in(std::string url, std::string refresh_token, ModuleId token_hhub_id,
                                   std::string token_user, std::string access_token, std::string address) {
  std::lock_guard identity(*identity_);
  // Copies the values before they are moved into the cells below. The address goes to storage,
  // while the url is kept in the session only.
  const EnvInfo env{EnvInfoId{token_hhub_id, token_user}, address, address, access_token, refresh_token};
  auto stored = Settings::persist_auth_session(*storage_, env);
  if (!stored) log::error(kTarget, "failed to persist auth: {}", stored.error());
  log::info(kTarget, "Updating session after sign in");
  store(*hhub_id_, std::optional<ModuleId>(std::move(token_hhub_id)));
  store(*token_user_, std::optional<std::string>(std::move(token_user)));
  store(*access_token_, std::optional<std::string>(std::move(access_token)));
  store(*refresh_token_, std::optional<std::string>(std::move(refresh_token)));
  // Takes only the url cell's lock, so the identity mutex held here is not locked a second time.
  set_url(std::move(url));
  intentional_closed_.store(false);
}

// Clears more than the access token: the hub, both user names and the refresh token leave the
// session too, while the two urls stay.
void Session::clear_access_token(bool closed_by_user) {
  std::lock_guard identity(*identity_);
  // Taken rather than just reset, because the storage call below still needs the hub and token
  // user to find the entry.
  auto id = take(*hhub_id_);
  (void)take(*user_);
  auto user = take(*token_user_);
  live_connection_.store(0);
  // Without both parts there is no stored entry to address, so only the session is cleared.
  if (id && user) {
    auto cleared = Settings::clear_access_token(*storage_, *id, *user);
    if (!cleared) log::error(kTarget, "failed to clear access token: {}", cleared.error());
  }
  store(*access_token_, std::optional<std::string>());
  store(*refresh_token_, std::optional<std::string>());
  intentional_closed_.store(closed_by_user);
}

std::optional<ModuleId> Session::get_hhub_id() const { return load(*hhub_id_); }
void Session::set_hhub_id(std::optional<ModuleId> id) { store(*hhub_id_, std::move(id)); }
std::optional<std::string> Session::get_user() const { return load(*user_); }
void Session::set_user(std::optional<std::string> user) { store(*user_, std::move(user)); }
// The user the tokens are stored under, which can differ from get_user, the name typed at sign-in.
std::optional<std::string> Session::get_token_user() const { return load(*token_user_); }
void Session::set_token_user(std::optional<std::string> user) { store(*token_user_, std::move(user)); }
// Changes the session's cell only; storage keeps what it had.
void Session::set_refresh_token(std::optional<std::string> token) { store(*refresh_token_, std::move(token)); }
void Session::set_access_token(std::optional<std::string> token) { store(*access_token_, std::move(token)); }
std::string Session::get_url() const { return load(url_); }
void Session::set_url(std::string url) { store(url_, std::move(url)); }
std::string Session::get_ws_url() const { return load(ws_url_); }
void Session::set_ws_url(std::string url) { store(ws_url_, std::move(url)); }

// The tokens appear masked and the sender only as present or absent. Values are read one after
// another under separate locks, so a change made meanwhile can show in some fields and not in
// others.
std::string Session::debug_string() const {
  const auto id = get_hhub_id();
  const bool has_sender = token_sender_.read()->has_value();
  std::string out;
  json::DebugStruct d(out, "Session");
  d.field("hhub_id", id)
      .field("url", get_url())
      .field("ws_url", get_ws_url())
      .field("user", get_user())
      .masked("refresh_token")
      .masked("access_token")
      .raw("token_sender", has_sender ? "Some(Sender { .. })" : "None")
      .raw("storage", storage_ ? storage_->debug() : std::string("None"))
      .field("intentional_closed", is_intentionally_closed())
      .field("perms", perms_)
      .raw("http_client", http_client_ ? "HttpsClient { .. }" : "None")
      .field("data_dir", data_dir_.string());
  d.finish();
  return out;
}

// The caller supplies the error text for a session without a hub.
commons::Result<ModuleId> Session::require_hhub_id(std::string_view missing) const {
  auto id = get_hhub_id();
  if (!id) return commons::err(std::string(missing));
  return std::move(*id);
}

}  // namespace hlvn::session
