#include "desktop/session/session.hpp"

#include <utility>

#include <fmt/format.h>

#include "commons/logger/log.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::session {

namespace log = commons::logger;
using commons::tls::TokenData;
using commons::tls::TokenUpdate;
using hlvn::settings::EnvInfo;
using hlvn::settings::EnvInfoId;
using hlvn::settings::Settings;

namespace {

constexpr std::string_view kTarget = "hlvn::session";

struct PersistHandles {
  SharedCell<std::optional<ModuleId>> hhub_id;
  SharedCell<std::optional<std::string>> user;
  SharedCell<std::optional<std::string>> refresh_token;
  SharedCell<std::optional<std::string>> access_token;
  std::shared_ptr<commons::storage::Storage> storage;
};

// Stores one refreshed token pair under the hub and user it was issued for, and makes it the
// session's pair while the session still belongs to that hub and user.
void apply_token_update(const PersistHandles& h, TokenUpdate update) {
  if (!update.hhub_id) {
    log::error(kTarget, "no hhub_id in session");
    return;
  }
  if (!update.user) {
    log::error(kTarget, "no user in session");
    return;
  }
  auto stored = Settings::update_auth_tokens(*h.storage, *update.hhub_id, *update.user,
                                             update.refresh_token, update.access_token);
  if (!stored) log::error(kTarget, "failed to persist auth: {}", stored.error());
  if (h.hhub_id->get() != update.hhub_id || h.user->get() != update.user) {
    log::debug(kTarget, "token update for a hub or user the session no longer holds");
    return;
  }
  h.access_token->set(std::move(update.access_token));
  h.refresh_token->set(std::move(update.refresh_token));
}

commons::runtime::Task persist_tokens_task(commons::runtime::Receiver<TokenUpdate> receiver,
                                           PersistHandles handles) {
  // Ends when every sender is gone.
  while (auto update = co_await receiver.recv()) apply_token_update(handles, std::move(*update));
}

std::string optional_debug(const std::optional<std::string>& v) {
  return v ? fmt::format("Some(\"{}\")", *v) : "None";
}

std::string masked(const std::optional<std::string>& v) { return v ? "Some(***)" : "None"; }

}  // namespace

Session::Session(std::shared_ptr<commons::storage::Storage> storage,
                 std::shared_ptr<commons::tls::HttpsClient> http_client, std::filesystem::path data_dir)
    : hhub_id_(std::make_shared<Cell<std::optional<ModuleId>>>()),
      url_(kInitialUrl),
      ws_url_(kInitialUrl),
      user_(std::make_shared<Cell<std::optional<std::string>>>()),
      refresh_token_(std::make_shared<Cell<std::optional<std::string>>>()),
      access_token_(std::make_shared<Cell<std::optional<std::string>>>()),
      storage_(std::move(storage)),
      http_client_(std::move(http_client)),
      data_dir_(std::move(data_dir)) {}

void Session::start_token_listener(commons::runtime::Runtime& runtime) {
  auto [sender, receiver] = commons::runtime::bounded<TokenUpdate>(kTokenChannelCapacity);
  {
    std::unique_lock lock(token_sender_lock_);
    token_sender_ = std::move(sender);
  }
  runtime.spawn(persist_tokens_task(std::move(receiver),
                                    PersistHandles{hhub_id_, user_, refresh_token_, access_token_, storage_}));
}

std::optional<TokenData> Session::token_data() const {
  auto refresh = refresh_token_->get();
  if (!refresh) return std::nullopt;
  std::optional<commons::tls::TokenSender> sender;
  {
    std::shared_lock lock(token_sender_lock_);
    sender = token_sender_;
  }
  if (!sender) return std::nullopt;
  auto access = access_token_->get();
  return TokenData{std::move(*refresh), std::move(access), std::move(*sender), hhub_id_->get(), user_->get()};
}

std::optional<TokenData> Session::load_auth_info(std::string_view hhub_id, std::string_view user) {
  const ModuleId id{std::string(hhub_id)};
  auto env = Settings::get_auth_info(*storage_, id, user);
  if (env) {
    hhub_id_->set(id);
    user_->set(std::string(user));
    refresh_token_->set(std::move(env->refresh_token));
    if (env->access_token) access_token_->set(std::move(env->access_token));
  }
  return token_data();
}

void Session::update_after_sign_in(std::string url, std::string refresh_token, ModuleId token_hhub_id,
                                   std::string token_user, std::string access_token, std::string address) {
  EnvInfo env{EnvInfoId{token_hhub_id, std::move(token_user)}, address, address, access_token, refresh_token};
  auto stored = Settings::persist_auth_session(*storage_, env);
  if (!stored) log::error(kTarget, "failed to persist auth: {}", stored.error());
  log::info(kTarget, "Updating session after sign in");
  hhub_id_->set(std::move(token_hhub_id));
  access_token_->set(std::move(access_token));
  refresh_token_->set(std::move(refresh_token));
  set_url(std::move(url));
  intentional_closed_.store(false);
}

void Session::clear_access_token(bool closed_by_user) {
  auto id = hhub_id_->take();
  auto user = user_->take();
  if (id && user) {
    auto cleared = Settings::clear_access_token(*storage_, *id, *user);
    if (!cleared) log::error(kTarget, "failed to clear access token: {}", cleared.error());
  }
  access_token_->set(std::nullopt);
  refresh_token_->set(std::nullopt);
  intentional_closed_.store(closed_by_user);
}

std::string Session::get_url() const {
  std::shared_lock lock(url_lock_);
  return url_;
}

void Session::set_url(std::string url) {
  std::unique_lock lock(url_lock_);
  url_ = std::move(url);
}

std::string Session::get_ws_url() const {
  std::shared_lock lock(ws_url_lock_);
  return ws_url_;
}

void Session::set_ws_url(std::string url) {
  std::unique_lock lock(ws_url_lock_);
  ws_url_ = std::move(url);
}

std::string Session::debug_string() const {
  const auto id = get_hhub_id();
  bool has_sender;
  {
    std::shared_lock lock(token_sender_lock_);
    has_sender = token_sender_.has_value();
  }
  return fmt::format(
      "Session {{ hhub_id: {}, url: \"{}\", ws_url: \"{}\", user: {}, refresh_token: {}, "
      "access_token: {}, token_sender: {}, storage: {}, intentional_closed: {}, perms: {}, "
      "http_client: {}, data_dir: \"{}\" }}",
      id ? fmt::format("Some(\"{}\")", id->view()) : std::string("None"), get_url(), get_ws_url(),
      optional_debug(get_user()), masked(refresh_token_->get()), masked(access_token_->get()),
      has_sender ? "Some(Sender)" : "None", storage_ ? "Storage" : "None", is_intentionally_closed(),
      perms_, http_client_ ? "HttpsClient" : "None", data_dir_.string());
}

}  // namespace hlvn::session
