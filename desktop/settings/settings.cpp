/*
 * Keeps the studio's settings as texts in the key/value store and turns them into typed values on
 * each read. Simple settings are one key each; the saved hub environments share a single key
 * holding a JSON list, so changing one environment means reading, editing and rewriting the whole
 * list. modify_envs does this for renames, deletions and token changes alike, under a process-wide
 * lock that import and clearing also take. The record descriptions near the top fix the JSON form,
 * and the static token operations work on a bare Storage, so the session needs no Settings object.
 */
#include "desktop/settings/settings.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace hlvn::settings {

namespace json = commons::json;
namespace log = commons::logger;
using commons::Result;
using commons::Status;

namespace {

constexpr std::string_view kTarget = "hlvn::settings";

// Every read-modify-write of "settings.envs" (token updates from the session's task, sign-in,
// disconnect, renames and deletes from the interface) and every whole-store replacement runs
// under this one lock, so no change is lost between the read and the write-back.
std::mutex& envs_lock() {
  // Local static: created on first use, in a thread-safe way, and shared by the static token
  // operations and each Settings object. It is not recursive, so code that holds it must not call
  // another function that takes it.
  static std::mutex m;
  return m;
}

// The stored list, or the empty list when the key is absent or its text does not read. An
// unreadable text is handed back in `unreadable`, so that the write-back can keep it.
std::vector<EnvInfo> load_envs(Storage& storage, std::optional<std::string>* unreadable = nullptr) {
  auto text = storage.get(kEnvsKey);
  if (!text) return {};
  auto envs = read_envs(*text);
  if (!envs) {
    log::error(kTarget, "stored {} cannot be read, treating it as empty: {}", kEnvsKey, envs.error());
    // A caller that only reads passes no pointer, and the unreadable text then simply stays in the
    // store.
    if (unreadable) *unreadable = std::move(text);
    return {};
  }
  return std::move(envs).value();
}

Status store_envs(Storage& storage, const std::vector<EnvInfo>& envs) {
  // A successful set answers the previous value, which is dropped here; only the failure is of
  // interest. The setters below follow the same pattern.
  auto previous = storage.set(kEnvsKey, write_envs(envs));
  if (!previous) return commons::err(std::move(previous).error());
  return {};
}

// Reads the list, lets `change` edit it and writes it back, all under the envs lock. A stored
// text that does not read is copied to "settings.envs.unreadable" before the new list replaces
// it, so its content stays in the store.
template <class F>
Status modify_envs(Storage& storage, F&& change) {
  // Held until the write-back is done. Otherwise two changes could both read list A, and the
  // second write would undo the first.
  std::lock_guard lock(envs_lock());
  std::optional<std::string> unreadable;
  auto envs = load_envs(storage, &unreadable);
  // Runs exactly once, so callers may move captured values into the list. It must only edit the
  // list, since the lock is held.
  change(envs);
  if (unreadable) {
    // The copy comes before the overwrite, and a failed copy ends the operation with the original
    // still in place. A later unreadable text replaces an earlier copy.
    auto kept = storage.set(kEnvsBackupKey, *unreadable);
    if (!kept) return commons::err(std::move(kept).error());
    log::error(kTarget, "unreadable {} kept as {}", kEnvsKey, kEnvsBackupKey);
  }
  // Written even when nothing matched, so an edit for an unknown environment succeeds and leaves
  // the entries as they were.
  return store_envs(storage, envs);
}

// Finds the first match or end(). The iterator is valid only until the list grows or shrinks.
auto find_env(std::vector<EnvInfo>& envs, const EnvInfoId& id) {
  return std::find_if(envs.begin(), envs.end(), [&](const EnvInfo& e) { return e.id == id; });
}

EnvInfoId id_of(const HubServerInfo& hub) { return EnvInfoId{ModuleId(hub.id), hub.user}; }

}  // namespace

const json::EnumDesc& json_enum(json::Tag<Appearance>) {
  // Built once and then shared by reference, as are the record descriptions below. The names are
  // part of the stored form: changing one makes values already in the store unreadable.
  static const json::EnumDesc d = json::enumeration<Appearance>("Appearance")
                                      .variant(Appearance::Light, "Light", "Light")
                                      .variant(Appearance::Dark, "Dark", "Dark")
                                      .variant(Appearance::System, "System", "System");
  return d;
}

const json::RecordDesc& json_record(json::Tag<EnvInfoId>) {
  static const json::RecordDesc d = json::record<EnvInfoId>("EnvInfoId")
                                        .field("hhub_id", &EnvInfoId::hhub_id)
                                        .field("username", &EnvInfoId::username);
  return d;
}

const json::RecordDesc& json_record(json::Tag<EnvInfo>) {
  // null_when_none and secret apply to the field named just before them. secret affects the
  // diagnostic text only; the stored JSON must carry the real tokens, or they could not be
  // restored.
  static const json::RecordDesc d = json::record<EnvInfo>("EnvInfo")
                                        .field("id", &EnvInfo::id)
                                        .field("alias", &EnvInfo::alias)
                                        .field("address", &EnvInfo::address)
                                        .field("access_token", &EnvInfo::access_token)
                                        .null_when_none()
                                        .secret()
                                        .field("refresh_token", &EnvInfo::refresh_token)
                                        .secret();
  return d;
}

const json::RecordDesc& json_record(json::Tag<HubServerInfo>) {
  static const json::RecordDesc d = json::record<HubServerInfo>("HubServerInfo")
                                        .field("address", &HubServerInfo::address)
                                        .field("alias", &HubServerInfo::alias)
                                        .field("user", &HubServerInfo::user)
                                        .field("id", &HubServerInfo::id);
  return d;
}

const json::RecordDesc& json_record(json::Tag<ExportItem>) {
  static const json::RecordDesc d =
      json::record<ExportItem>("ExportItem").field("key", &ExportItem::key).field("value", &ExportItem::value);
  return d;
}

std::string write_envs(const std::vector<EnvInfo>& envs) { return json::to_json(envs); }
Result<std::vector<EnvInfo>> read_envs(std::string_view text) { return json::from_text<std::vector<EnvInfo>>(text); }
std::string write_export(const std::vector<ExportItem>& items) { return json::to_json(items); }
Result<std::vector<ExportItem>> read_export(std::string_view text) {
  return json::from_text<std::vector<ExportItem>>(text);
}
// Gives JSON text, so Dark is stored with its quotes. appearance_name gives the bare name, which
// read_appearance would not accept.
std::string write_appearance(Appearance mode) { return json::to_json(mode); }
Result<Appearance> read_appearance(std::string_view text) { return json::from_text<Appearance>(text); }

std::string_view appearance_name(Appearance mode) noexcept {
  switch (mode) {
    case Appearance::Light:
      return "Light";
    case Appearance::Dark:
      return "Dark";
    case Appearance::System:
      return "System";
  }
  // Reached only by a value outside the enumeration, such as one made by a cast; it gets the same
  // name as the default mode.
  return "Light";
}

HubServerInfo EnvInfo::to_hub_server_info() const {
  // Filled by position in the order address, alias, user, id. All four are strings, so a swap
  // would still compile.
  return HubServerInfo{address, alias, id.username, id.hhub_id.str()};
}

Settings::Settings(commons::logger::LoggerConfig logger_config, std::shared_ptr<Storage> storage,
                   std::optional<commons::logger::Handle> logger)
    : logger_config_(std::move(logger_config)), storage_(std::move(storage)), logger_(std::move(logger)) {}

Appearance Settings::get_mode() const {
  const auto text = storage_->get(kModeKey);
  if (!text) return Appearance::Light;
  // A stored mode that does not read counts as unset, so a damaged value cannot fail the caller.
  return read_appearance(*text).value_or(Appearance::Light);
}

Status Settings::set_mode(Appearance mode) {
  auto previous = storage_->set(kModeKey, write_appearance(mode));
  if (!previous) return commons::err(std::move(previous).error());
  return {};
}

Status Settings::set_logger_verbose(bool on) {
  // Stored before the level changes: if the write fails, the running level still agrees with the
  // store.
  auto previous = storage_->set(kLogVerboseKey, on ? "true" : "false");
  if (!previous) return commons::err(std::move(previous).error());
  set_logger_level(on ? log::Level::Debug : log::Level::Info);
  log::info(kTarget, "Log level changed to {}", on ? "Debug" : "Info");
  return {};
}

bool Settings::get_logger_verbose() const {
  const auto text = storage_->get(kLogVerboseKey);
  // The comparison is exact: "TRUE" or "1" counts as off, as does an absent key.
  return text && *text == "true";
}

void Settings::apply_logger_verbose() {
  // Only raises the level. When the setting is off, the level the logger was started with stays,
  // even if it is not Info.
  if (get_logger_verbose()) set_logger_level(log::Level::Debug);
}

void Settings::set_logger_level(log::Level level) {
  if (level == log::Level::Debug) log::info(kTarget, "Changing logger level to debug");
  if (!logger_) return;
  // Starts from a copy of the configuration given at construction, so repeated switches change
  // nothing but the level.
  auto config = logger_config_;
  config.level = level;
  auto built = log::build_config(config, log::studio_modules());
  if (!built) return;  // the old configuration stays in force
  logger_->set_config(std::move(built).value());
}

// Keeps a list that is absent or unreadable apart from one that is empty, which load_envs does
// not. It takes no lock, as it makes a single read and writes nothing back.
std::optional<std::vector<EnvInfo>> Settings::get_envs() const {
  const auto text = storage_->get(kEnvsKey);
  if (!text) return std::nullopt;
  auto envs = read_envs(*text);
  if (!envs) {
    log::error(kTarget, "stored {} cannot be read: {}", kEnvsKey, envs.error());
    return std::nullopt;
  }
  return std::move(envs).value();
}

Status Settings::update_env(const HubServerInfo& hub) {
  return modify_envs(*storage_, [&](std::vector<EnvInfo>& envs) {
    // Only the alias is taken over; a different address in the given hub is ignored.
    if (auto it = find_env(envs, id_of(hub)); it != envs.end()) it->alias = hub.alias;
  });
}

Status Settings::delete_env(const HubServerInfo& hub) {
  const auto id = id_of(hub);
  return modify_envs(*storage_, [&](std::vector<EnvInfo>& envs) {
    std::erase_if(envs, [&](const EnvInfo& e) { return e.id == id; });
  });
}

std::optional<std::string> Settings::get_blocks_dir() const { return storage_->get(kBlocksDirKey); }

// Stores the text unchecked; settings_update_blocks_dir makes sure beforehand that it is absolute
// and that its subdirectory exists.
Status Settings::set_blocks_dir(std::string_view dir) {
  auto previous = storage_->set(kBlocksDirKey, dir);
  if (!previous) return commons::err(std::move(previous).error());
  return {};
}

std::string Settings::get_font_size() const {
  // The default stands in for an absent key only; a stored empty text is returned as it is.
  return storage_->get(kFontSizeKey).value_or(std::string(kDefaultFontSize));
}

Status Settings::set_font_size(std::string_view size) {
  auto previous = storage_->set(kFontSizeKey, size);
  if (!previous) return commons::err(std::move(previous).error());
  return {};
}

std::optional<std::string> Settings::get_lang() const { return storage_->get(kLangKey); }

Status Settings::set_lang(std::string_view lang) {
  auto previous = storage_->set(kLangKey, lang);
  if (!previous) return commons::err(std::move(previous).error());
  return {};
}

std::string Settings::export_storage() const {
  std::vector<ExportItem> items;
  for (auto& key : storage_->keys(std::nullopt)) {
    // Read before the key is moved into the item. Export takes no lock, so a key removed since the
    // listing appears with an empty value. Values go out as stored, which includes the tokens of
    // saved environments.
    auto value = storage_->get(key).value_or(std::string());
    items.push_back(ExportItem{std::move(key), std::move(value)});
  }
  return write_export(items);
}

Status Settings::import_storage(std::string_view text) {
  // The whole text is parsed before the lock is taken and the store touched, so a malformed export
  // changes nothing.
  auto items = read_export(text);
  if (!items) return commons::err(std::move(items).error());
  std::vector<commons::storage::KeyValue> pairs;
  pairs.reserve(items->size());
  for (auto& item : *items) {
    log::debug(kTarget, "LOADING {}", item.key);
    pairs.emplace_back(std::move(item.key), std::move(item.value));
  }
  // Without the lock, a token update that had read the old list could write it back over the
  // imported one.
  std::lock_guard lock(envs_lock());
  return storage_->replace(std::nullopt, pairs);
}

Status Settings::clear_storage() {
  // Keeps a running list change from writing the environments back after the store was emptied.
  std::lock_guard lock(envs_lock());
  return storage_->clear();
}

Status Settings::update_auth_tokens(Storage& storage, const ModuleId& hhub_id, std::string_view user,
                                    std::string refresh_token, std::string access_token) {
  log::debug(kTarget, "update_auth_tokens");
  const EnvInfoId id{hhub_id, std::string(user)};
  auto status = modify_envs(storage, [&](std::vector<EnvInfo>& envs) {
    // A known environment keeps its alias and address; only the token pair changes.
    if (auto it = find_env(envs, id); it != envs.end()) {
      it->refresh_token = std::move(refresh_token);
      it->access_token = std::move(access_token);
      return;
    }
    // The access token precedes the refresh token here, in the member order of EnvInfo and
    // opposite to this function's parameters. The alias starts empty.
    EnvInfo env{id, "", "cloud", std::move(access_token), std::move(refresh_token)};
    log::debug(kTarget, "update_auth_tokens {}", json::debug_text(env));
    envs.push_back(std::move(env));
  });
  if (status) log::debug(kTarget, "persisted auth session");
  return status;
}

Status Settings::clear_access_token(Storage& storage, const ModuleId& hhub_id, std::string_view user) {
  log::debug(kTarget, "clear_access_token");
  const EnvInfoId id{hhub_id, std::string(user)};
  auto status = modify_envs(storage, [&](std::vector<EnvInfo>& envs) {
    // The environment and its refresh token stay; only the access token is dropped. An unknown
    // environment is no failure.
    if (auto it = find_env(envs, id); it != envs.end()) it->access_token.reset();
  });
  if (status) log::debug(kTarget, "persisted auth session");
  return status;
}

Status Settings::persist_auth_session(Storage& storage, const EnvInfo& env) {
  auto status = modify_envs(storage, [&](std::vector<EnvInfo>& envs) {
    // A repeated sign-in refreshes address and tokens but keeps the stored alias, so a rename
    // survives it. The alias in env counts only for a new entry.
    if (auto it = find_env(envs, env.id); it != envs.end()) {
      it->address = env.address;
      it->refresh_token = env.refresh_token;
      it->access_token = env.access_token;
      return;
    }
    envs.push_back(env);
  });
  if (status) log::debug(kTarget, "persisted auth session");
  return status;
}

std::optional<EnvInfo> Settings::get_auth_info(Storage& storage, const ModuleId& hhub_id, std::string_view user) {
  std::vector<EnvInfo> envs;
  {
    // Waits for a change in progress, so the tokens read are not ones about to be replaced by it.
    // The lock ends with this block, before the logging and the search, which work on the local
    // list.
    std::lock_guard lock(envs_lock());
    envs = load_envs(storage);
  }
  log::debug(kTarget, "auth info {}", json::debug_text(envs));
  const EnvInfoId id{hhub_id, std::string(user)};
  // Returns a copy, as the list ends with this call. Later token updates do not reach it, so a
  // caller needing current tokens must ask again.
  if (auto it = find_env(envs, id); it != envs.end()) return *it;
  return std::nullopt;
}

}  // namespace hlvn::settings
