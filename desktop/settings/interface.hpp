#pragma once
// Bodies of the settings commands: thin functions over Settings (and the session's data
// directory) that the command table calls synchronously. Failures are texts, except for
// settings_update_logger_verbose, which fails with the command error value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/hhub/problem.hpp"
#include "commons/result.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/settings/data_dir.hpp"
#include "desktop/settings/settings.hpp"

namespace hlvn::settings::interface {

using commons::Result;
using commons::Status;
using commons::hhub::problem::Error;

Result<Appearance> settings_get_mode(const Settings& state);
Status settings_update_mode(Settings& state, Appearance mode);
Result<bool> settings_get_logger_verbose(const Settings& state);
Result<void, Error> settings_update_logger_verbose(Settings& state, bool verbose);
Result<std::string> settings_get_data_dir(const DataDirectory& state);
Result<std::vector<HubServerInfo>> settings_get_hhubs(const Settings& state);
Status settings_update_hhub(Settings& state, const HubServerInfo& hhub);
Status settings_delete_hhub(Settings& state, const HubServerInfo& hhub);
std::optional<std::string> settings_get_lang(const Settings& state);
Status settings_update_lang(Settings& state, std::string_view lang);
std::optional<std::string> settings_get_blocks_dir(const Settings& state);
// Creates "<dir>/blocks" (with missing parents) when it does not exist, then stores dir itself.
Status settings_update_blocks_dir(Settings& state, std::string_view dir);
Result<std::string> settings_get_font_size(const Settings& state);
Status settings_update_font_size(Settings& state, std::string_view size);
Result<std::string> settings_export_storage(const Settings& state);
// On success both restart the application through the handle; the real handle never returns.
Result<app_handle::Restarted> settings_import_storage(app_handle::AppHandle& app_handle, Settings& state,
                                                      std::string_view data);
Result<app_handle::Restarted> settings_clear_storage(app_handle::AppHandle& app_handle, Settings& state);

}  // namespace hlvn::settings::interface
