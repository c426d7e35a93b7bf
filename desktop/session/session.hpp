#pragma once
// The one connection session of the studio: which hub, which user, which tokens, at which REST
// and WebSocket addresses, through which shared HTTPS client. Every field sits behind its own
// lock and no operation holds two of them at a time; readers get copies.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commons/hhub/problem.hpp"
#include "commons/module_id.hpp"
#include "commons/result.hpp"
#include "commons/runtime/runtime.hpp"
#include "commons/rwlock.hpp"
#include "commons/storage/storage.hpp"
#include "commons/tls/tokens.hpp"
#include "desktop/settings/data_dir.hpp"

namespace commons::tls {
class HttpsClient;
}

namespace hlvn::session {

using commons::modules::ModuleId;

inline constexpr std::size_t kTokenChannelCapacity = 2;
inline constexpr std::string_view kInitialUrl = "http://localhost";
inline constexpr std::string_view kNotInitialized = "session not initialized";

// A value behind its own reader/writer lock, shared by reference counting so that the
// token-persistence task holds the very cells of the session.
template <class T>
using SharedCell = std::shared_ptr<commons::RwLock<T>>;

class Session final : public settings::DataDirectory {
 public:
  Session(std::shared_ptr<commons::storage::Storage> storage,
          std::shared_ptr<const commons::tls::HttpsClient> http_client, std::filesystem::path data_dir);

  // Creates the token-update channel (capacity 2), keeps its sender and starts the
  // token-persistence task on the runtime.
  void start_token_listener(commons::runtime::Executor executor);

  // Refresh token, sender and access token, or nothing without a refresh token or a sender.
  std::optional<commons::tls::TokenData> token_data() const;
  // The token data, or the command error of a hub command without them: Other "session not
  // initialized".
  commons::Result<commons::tls::TokenData, commons::hhub::problem::Error> require_token_data() const;
  // Loads the stored environment of this hub and user into the session (when there is one) and
  // answers the token data of the session as it then stands.
  std::optional<commons::tls::TokenData> load_auth_info(std::string_view hhub_id, std::string_view user);
  // The same, but nothing (and the session unchanged) when no environment is stored for them: the
  // session's tokens of another hub or user are never answered.
  std::optional<commons::tls::TokenData> load_stored_auth_info(std::string_view hhub_id, std::string_view user);
  // After a sign-in: stores the environment and makes hub id, tokens and base URL current; clears
  // the closed-by-user flag. The user is set by the caller beforehand.
  void update_after_sign_in(std::string url, std::string refresh_token, ModuleId token_hhub_id, std::string token_user,
                            std::string access_token, std::string address);
  // Forgets hub id, user and tokens (clearing the stored access token) and records whether the
  // user asked for the disconnect.
  void clear_access_token(bool closed_by_user);
  bool is_intentionally_closed() const noexcept { return intentional_closed_.load(); }
  // After any successful connection: the reconnect may try again.
  void clear_intentionally_closed() noexcept { intentional_closed_.store(false); }

  std::optional<ModuleId> get_hhub_id() const;
  // The connected hub's id, or the failure text `missing` when the session holds none: the
  // precondition of the bodies that work on the connected hub, checked where each body checks it.
  commons::Result<ModuleId> require_hhub_id(std::string_view missing) const;
  void set_hhub_id(std::optional<ModuleId> id);
  // The user as the interface names it: typed at sign-in, else the stored environment's.
  std::optional<std::string> get_user() const;
  void set_user(std::optional<std::string> user);
  // The user the tokens were issued to (the token's user claim): the key, beside the hub id, of
  // the stored environment and of every refreshed pair. Sign-in sets it from the token; a
  // restored environment and a pasted token from their user.
  std::optional<std::string> get_token_user() const;
  void set_token_user(std::optional<std::string> user);
  // Whether the live connection is up: set by a successful connect, cleared when the connection
  // `connection` (the live connection's number) is reported broken. The rest of the session
  // stays, for the reconnect.
  void mark_live(std::uint64_t connection) noexcept { live_connection_.store(connection); }
  void mark_dropped(std::uint64_t connection) noexcept {
    auto expected = connection;
    live_connection_.compare_exchange_strong(expected, 0);
  }
  bool is_live() const noexcept { return live_connection_.load() != 0; }
  void set_refresh_token(std::optional<std::string> token);
  void set_access_token(std::optional<std::string> token);
  std::string get_url() const;
  void set_url(std::string url);
  std::string get_ws_url() const;
  void set_ws_url(std::string url);
  std::shared_ptr<const commons::tls::HttpsClient> http_client() const { return http_client_; }
  const std::filesystem::path& data_dir() const noexcept override { return data_dir_; }
  std::uint64_t perms() const noexcept { return perms_; }

  // The type name and every field in order; token values are masked.
  std::string debug_string() const;

 private:
  SharedCell<std::optional<ModuleId>> hhub_id_;
  commons::RwLock<std::string> url_;
  commons::RwLock<std::string> ws_url_;
  SharedCell<std::optional<std::string>> user_;
  SharedCell<std::optional<std::string>> token_user_;
  SharedCell<std::optional<std::string>> refresh_token_;
  SharedCell<std::optional<std::string>> access_token_;
  commons::RwLock<std::optional<commons::tls::TokenSender>> token_sender_;
  std::shared_ptr<commons::storage::Storage> storage_;
  std::atomic<bool> intentional_closed_{false};
  std::atomic<std::uint64_t> live_connection_{0};
  std::uint64_t perms_ = 0;
  std::shared_ptr<const commons::tls::HttpsClient> http_client_;
  std::filesystem::path data_dir_;
  // Serialises the operations that change which hub and user the session belongs to together
  // with its tokens (sign-in, restore, disconnect, a refreshed pair), so that a refreshed pair is
  // applied only while the session still holds the hub and user it was issued for. Taken before,
  // never while holding, a field's lock.
  std::shared_ptr<std::mutex> identity_ = std::make_shared<std::mutex>();
  // One token refresh at a time for every hub call of this session.
  std::shared_ptr<commons::tls::RefreshGate> refresh_gate_;

  // Makes the stored environment of this hub and user the session's; false when none is stored.
  bool restore_environment(std::string_view hhub_id, std::string_view user);
};

}  // namespace hlvn::session
