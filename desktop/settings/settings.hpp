#pragma once
// Typed access to the studio's own settings in the key/value store (every key that begins with
// "settings."), the saved hub environments with their tokens, and the export, import and
// clearing of the whole store. Nothing is cached: every read goes to the store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/json.hpp"
#include "commons/logger/log.hpp"
#include "commons/logger/logger.hpp"
#include "commons/module_id.hpp"
#include "commons/result.hpp"
#include "commons/storage/storage.hpp"

namespace hlvn::settings {

using commons::modules::ModuleId;
using commons::storage::Storage;

inline constexpr std::string_view kEnvsKey = "settings.envs";
// Where a stored environment list that cannot be read is kept when a new list replaces it.
inline constexpr std::string_view kEnvsBackupKey = "settings.envs.unreadable";
inline constexpr std::string_view kModeKey = "settings.mode";
inline constexpr std::string_view kLogVerboseKey = "settings.log.verbose";
inline constexpr std::string_view kBlocksDirKey = "settings.dir.blocks";
inline constexpr std::string_view kFontSizeKey = "settings.font.size";
inline constexpr std::string_view kLangKey = "settings.lang";
inline constexpr std::string_view kDefaultFontSize = "14px";

// The interface's colour scheme; its names are its text form.
enum class Appearance : std::uint8_t { Light, Dark, System };
std::string_view appearance_name(Appearance mode) noexcept;

// Key of a saved environment: which hub and which user. Equal when both texts are equal.
struct EnvInfoId {
  ModuleId hhub_id;
  std::string username;
  friend bool operator==(const EnvInfoId&, const EnvInfoId&) = default;
};

// A saved hub as the interface sees it: no tokens.
struct HubServerInfo {
  std::string address;
  std::string alias;
  std::string user;
  std::string id;
  friend bool operator==(const HubServerInfo&, const HubServerInfo&) = default;
};

// One saved hub environment.
struct EnvInfo {
  EnvInfoId id;
  std::string alias;
  std::string address;  // "cloud" for an environment that a token update created
  std::optional<std::string> access_token;
  std::string refresh_token;

  HubServerInfo to_hub_server_info() const;
  friend bool operator==(const EnvInfo&, const EnvInfo&) = default;
};

// One entry of a whole-store export.
struct ExportItem {
  std::string key;
  std::string value;
  friend bool operator==(const ExportItem&, const ExportItem&) = default;
};

// JSON forms of the records. The diagnostic text (json::debug_text) of an EnvInfo masks both
// tokens; that of a HubServerInfo is HubServerInfo { address: "...", alias: "...", user: "...",
// id: "..." }.
const commons::json::EnumDesc& json_enum(commons::json::Tag<Appearance>);
const commons::json::RecordDesc& json_record(commons::json::Tag<EnvInfoId>);
const commons::json::RecordDesc& json_record(commons::json::Tag<EnvInfo>);
const commons::json::RecordDesc& json_record(commons::json::Tag<HubServerInfo>);
const commons::json::RecordDesc& json_record(commons::json::Tag<ExportItem>);

// The stored forms of the records (compact JSON) and their readers.
std::string write_envs(const std::vector<EnvInfo>& envs);
commons::Result<std::vector<EnvInfo>> read_envs(std::string_view text);
std::string write_export(const std::vector<ExportItem>& items);
commons::Result<std::vector<ExportItem>> read_export(std::string_view text);
std::string write_appearance(Appearance mode);
commons::Result<Appearance> read_appearance(std::string_view text);

class Settings {
 public:
  // Without a logger handle (tests, tools) the level switch only logs.
  Settings(commons::logger::LoggerConfig logger_config, std::shared_ptr<Storage> storage,
           std::optional<commons::logger::Handle> logger);

  const std::shared_ptr<Storage>& storage() const noexcept { return storage_; }

  Appearance get_mode() const;
  commons::Status set_mode(Appearance mode);

  commons::Status set_logger_verbose(bool on);
  // At start-up: switches to Debug when the stored verbosity is exactly "true".
  void apply_logger_verbose();
  void set_logger_level(commons::logger::Level level);

  // Absent when "settings.envs" is absent or unreadable.
  std::optional<std::vector<EnvInfo>> get_envs() const;
  // Renames the first environment of that hub id and user.
  commons::Status update_env(const HubServerInfo& hub);
  // Removes every environment of that hub id and user.
  commons::Status delete_env(const HubServerInfo& hub);

  std::optional<std::string> get_blocks_dir() const;
  commons::Status set_blocks_dir(std::string_view dir);
  std::string get_font_size() const;
  commons::Status set_font_size(std::string_view size);
  std::optional<std::string> get_lang() const;
  commons::Status set_lang(std::string_view lang);
  // True exactly when "settings.log.verbose" holds "true".
  bool get_logger_verbose() const;

  // Every key of the store with its value, as a JSON array of {"key", "value"}.
  std::string export_storage() const;
  // Replaces the whole store by the items of an export text, in one transaction: a text that does
  // not read, or a store failure, leaves the store as it was.
  commons::Status import_storage(std::string_view text);
  // Removes every key of the store.
  commons::Status clear_storage();

  // Token operations on the store itself, used by the session.
  static commons::Status update_auth_tokens(Storage& storage, const ModuleId& hhub_id, std::string_view user,
                                            std::string refresh_token, std::string access_token);
  static commons::Status clear_access_token(Storage& storage, const ModuleId& hhub_id, std::string_view user);
  static commons::Status persist_auth_session(Storage& storage, const EnvInfo& env);
  static std::optional<EnvInfo> get_auth_info(Storage& storage, const ModuleId& hhub_id, std::string_view user);

 private:
  commons::logger::LoggerConfig logger_config_;
  std::shared_ptr<Storage> storage_;
  std::optional<commons::logger::Handle> logger_;
};

}  // namespace hlvn::settings
