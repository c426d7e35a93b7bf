/*
 * Serves the settings commands by logging the call and passing it to the Settings object, which
 * owns the keys and their stored forms. Work beyond that sits in a few places: saved hubs are
 * stripped of their tokens, the blocks directory is checked and created before it is stored, and a
 * successful import or clearing of the store ends in a restart.
 */
#include "desktop/settings/interface.hpp"

#include <filesystem>
#include <system_error>

#include "base/utf8.hpp"
#include "commons/config/config.hpp"
#include "commons/logger/log.hpp"

namespace hlvn::settings::interface {

namespace log = commons::logger;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "hlvn::settings::interface";

}  // namespace

Result<Appearance> settings_get_mode(const Settings& state) {
  log::debug(kTarget, "settings_get_mode");
  return state.get_mode();
}

Status settings_update_mode(Settings& state, Appearance mode) {
  log::debug(kTarget, "settings_update_mode");
  return state.set_mode(mode);
}

Result<bool> settings_get_logger_verbose(const Settings& state) {
  log::debug(kTarget, "settings_get_logger_verbose");
  return state.get_logger_verbose();
}

Result<void, Error> settings_update_logger_verbose(Settings& state, bool verbose) {
  log::info(kTarget, "settings_update_logger_verbose: {}", verbose ? "true" : "false");
  // A failure here is a failed store write, and the level in force is then unchanged. Its text is
  // wrapped because this command answers an error value, not a plain text.
  auto status = state.set_logger_verbose(verbose);
  if (!status) return commons::err(Error::other("logger error: " + status.error()));
  return {};
}

Result<std::string> settings_get_data_dir(const DataDirectory& state) {
  log::debug(kTarget, "settings_get_data_dir");
  // Bytes that are not valid UTF-8 are replaced, so the answer is a text for display and may not
  // reopen such a directory.
  return base::utf8::lossy(state.data_dir().native());
}

Result<std::vector<HubServerInfo>> settings_get_hhubs(const Settings& state) {
  log::debug(kTarget, "settings_get_hhubs");
  std::vector<HubServerInfo> hubs;
  // An absent or unreadable list gives an empty answer, not a failure. value_or returns a vector
  // of its own, which the loop keeps alive.
  for (const auto& env : state.get_envs().value_or(std::vector<EnvInfo>{})) {
    hubs.push_back(env.to_hub_server_info());
  }
  log::info(kTarget, "settings_get_hhubs {}", commons::json::debug_text(hubs));
  return hubs;
}

Status settings_update_hhub(Settings& state, const HubServerInfo& hhub) {
  log::debug(kTarget, "settings_update_hhub {}", commons::json::debug_text(hhub));
  return state.update_env(hhub);
}

Status settings_delete_hhub(Settings& state, const HubServerInfo& hhub) {
  log::debug(kTarget, "settings_delete_hhub");
  return state.delete_env(hhub);
}

// A language that was never set is a normal answer, hence an optional and not a Result.
std::optional<std::string> settings_get_lang(const Settings& state) {
  log::debug(kTarget, "settings_get_lang");
  return state.get_lang();
}

Status settings_update_lang(Settings& state, std::string_view lang) {
  log::debug(kTarget, "settings_update_lang");
  return state.set_lang(lang);
}

std::optional<std::string> settings_get_blocks_dir(const Settings& state) {
  log::debug(kTarget, "settings_get_blocks_dir");
  return state.get_blocks_dir();
}

Status settings_update_blocks_dir(Settings& state, std::string_view dir) {
  log::debug(kTarget, "settings_update_blocks_dir");
  // A relative directory would resolve against whatever the process's working directory is.
  if (dir.empty()) return commons::err(std::string("blocks directory must not be empty"));
  if (!fs::path(std::string(dir)).is_absolute()) {
    return commons::err("blocks directory must be an absolute path: " + std::string(dir));
  }
  // For "/home/u/work" this is "/home/u/work/blocks", while the setting keeps "/home/u/work";
  // readers of the setting have to append "blocks" themselves.
  const fs::path blocks = fs::path(std::string(dir)) / "blocks";
  std::error_code ec;
  // Anything already at that path (directory, file, link) counts as present and is left alone.
  const auto st = fs::symlink_status(blocks, ec);
  // A failed look is treated like a missing path: creation is tried, and its own error is what the
  // caller gets.
  if (ec || !fs::exists(st)) {
    ec.clear();
    fs::create_directories(blocks, ec);
    if (ec) return commons::err(commons::config::error_text(ec));
  }
  // Stored last, so a directory that could not be created never replaces the previous setting.
  return state.set_blocks_dir(dir);
}

Result<std::string> settings_get_font_size(const Settings& state) {
  log::debug(kTarget, "settings_get_font_size");
  return state.get_font_size();
}

Status settings_update_font_size(Settings& state, std::string_view size) {
  log::debug(kTarget, "settings_update_font_size");
  return state.set_font_size(size);
}

Result<std::string> settings_export_storage(const Settings& state) { return state.export_storage(); }

Result<app_handle::Restarted> settings_import_storage(app_handle::AppHandle& app_handle, Settings& state,
                                                      std::string_view data) {
  auto status = state.import_storage(data);
  if (!status) return commons::err(std::move(status).error());
  // Reached only once the store has been replaced; a failed import returns above and the
  // application keeps running.
  app_handle.restart();
  return app_handle::Restarted{};
}

Result<app_handle::Restarted> settings_clear_storage(app_handle::AppHandle& app_handle, Settings& state) {
  auto status = state.clear_storage();
  if (!status) return commons::err(std::move(status).error());
  // As with the import, a store that could not be cleared causes no restart.
  app_handle.restart();
  return app_handle::Restarted{};
}

}  // namespace hlvn::settings::interface
