/*
 * Decides whether a page may call a plugin command, by looking up the full command name in a fixed
 * list. The list is written as a table of plugins and their commands, which is flattened into
 * sorted key strings on first use and then shared by the check and the count. plugin_allowed()
 * tests where the call comes from before it looks at the key, so a caller that is not the local
 * main window is refused whatever it asks for.
 */
#include "desktop/shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace hlvn::shell {
namespace {

struct Grant {
  std::string_view plugin;
  // Does not own its entries: the array behind the braces lives only as long as the `grants` table
  // below, so nothing may keep this list after the table is gone.
  std::initializer_list<std::string_view> commands;
};

// The grant of the window "main", by plugin. Core plugins are keyed by their bare name.
const std::vector<std::string>& granted_keys() {
  // Built once, on the first call from whichever thread comes first; the language makes other
  // threads wait until it is complete. It is not changed afterwards, so reading it needs no lock.
  static const std::vector<std::string> keys = [] {
    // The array size must follow the table. One plugin more than the number does not compile,
    // while one fewer leaves an empty Grant that adds no key. A key listed here only passes the
    // check: run_plugin() still answers "not found" for a command it has no branch for, such as
    // "plugin:tray|new".
    const std::array<Grant, 18> grants{{
        {"app",
         {"version", "name", "shell_version", "identifier", "bundle_type", "register_listener", "remove_listener",
          "app_hide", "app_show"}},
        {"clipboard-manager", {"read_text", "write_text"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"copy_file", "exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "remove", "rename", "write", "write_file", "write_text_file",
          // Scope permissions of the default set: keys that name no command.
          "scope-app-index", "scope-app-recursive"}},
        {"global-shortcut", {"is_registered", "register", "register_all", "unregister", "unregister_all"}},
        {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
          "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
          "register_listener", "remove_active", "request_permission", "show"}},
        {"os", {"arch", "exe_extension", "family", "hostname", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"process", {"exit", "restart"}},
        {"resources", {"close"}},
        {"shell", {"execute", "open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "print", "webview_position", "webview_size"}},
        {"window",
         {"get_all_windows",
          "scale_factor",
          "inner_position",
          "outer_position",
          "inner_size",
          "outer_size",
          "is_fullscreen",
          "is_minimized",
          "is_maximized",
          "is_focused",
          "is_decorated",
          "is_resizable",
          "is_maximizable",
          "is_minimizable",
          "is_closable",
          "is_visible",
          "is_enabled",
          "title",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "available_monitors",
          "cursor_position",
          "theme",
          "is_always_on_top",
          "internal_toggle_maximize",
          "center",
          "close",
          "create",
          "hide",
          "maximize",
          "minimize",
          "toggle_maximize",
          "request_user_attention",
          "set_always_on_top",
          "set_closable",
          "set_content_protected",
          "set_cursor_grab",
          "set_cursor_icon",
          "set_cursor_position",
          "set_cursor_visible",
          "set_decorations",
          "set_focus",
          "set_fullscreen",
          "set_icon",
          "set_ignore_cursor_events",
          "set_max_size",
          "set_maximizable",
          "set_min_size",
          "set_minimizable",
          "set_position",
          "set_resizable",
          "set_size",
          "set_skip_taskbar",
          "set_title",
          "show",
          "start_dragging",
          "unmaximize",
          "unminimize"}},
    }};
    // Each pair becomes one owned string in the form the page sends: plugin "window" and command
    // "close" give "plugin:window|close".
    std::vector<std::string> out;
    for (const Grant& g : grants)
      for (std::string_view c : g.commands)
        out.push_back(std::string(kPluginPrefix) + std::string(g.plugin) + "|" + std::string(c));
    // plugin_allowed() searches by halving, which needs this order; the comparison there must stay
    // the same as the one used here.
    std::sort(out.begin(), out.end());
    // std::unique removes only neighbouring repeats, so it has to come after the sort. Without it
    // a command listed twice would be counted twice by granted_key_count().
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }();
  return keys;
}

constexpr std::string_view kMainWindow = "main";

}  // namespace

// The key must match a list entry as a whole. "plugin:window" alone or a longer
// "plugin:window|close2" is refused, and so is any name that was never listed.
bool plugin_allowed(std::string_view key, const Caller& caller) noexcept {
  // Every grant entry is local, for the window pattern "main" and no webview pattern.
  if (!caller.local || caller.window_label != kMainWindow) return false;
  const auto& keys = granted_keys();
  // Comparing as string_view lets the stored strings be matched against `key` without building a
  // string for each lookup.
  return std::binary_search(keys.begin(), keys.end(), key,
                            [](std::string_view a, std::string_view b) { return a < b; });
}

// Counts distinct keys, and builds the list if no check has done so yet.
std::size_t granted_key_count() noexcept { return granted_keys().size(); }

}  // namespace hlvn::shell
