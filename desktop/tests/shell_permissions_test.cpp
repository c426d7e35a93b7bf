/*
 * Pins down which plugin commands a window may call. plugin_allowed() has to find the key in the
 * grant and also accept the caller, so the tests vary one of the two while the other stays good.
 * The key count catches a grant that grew or shrank unnoticed.
 */
#include <gtest/gtest.h>

#include "desktop/shell/permissions.hpp"

namespace hlvn::shell {
namespace {

const Caller kMain{"main", true};

TEST(WindowPermissions, TheGrantHoldsItsCommandKeys) {
  // 183 commands over 18 plugins, and the file plugin's two scope keys.
  EXPECT_EQ(granted_key_count(), 185u);
}

TEST(WindowPermissions, ListedPluginCommandsPassAndOthersAreRefused) {
  for (const char* key :
       {"plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close",
        "plugin:window|start_dragging", "plugin:window|internal_toggle_maximize", "plugin:os|platform",
        "plugin:os|hostname", "plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
        "plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:path|resolve_directory",
        "plugin:clipboard-manager|write_text", "plugin:process|restart", "plugin:app|app_show", "plugin:shell|execute",
        "plugin:webview|print", "plugin:event|listen"})
    EXPECT_TRUE(plugin_allowed(key, kMain)) << key;
  // Keys have to match exactly: among these are a trailing space, a capital W, an empty command,
  // an empty plugin and a key without its prefix.
  for (const char* key : {"plugin:window|set_theme", "plugin:fs|watch", "plugin:fs|truncate",
                          "plugin:webview|set_webview_zoom", "plugin:clipboard-manager|clear", "plugin:os|platform ",
                          "plugin:Window|close", "plugin:window|", "plugin:|close", "window|close", "is_prod"})
    EXPECT_FALSE(plugin_allowed(key, kMain)) << key;
}

// The key used here passes for the local main window in the test above, so the refusal can only
// come from the caller.
TEST(WindowPermissions, OnlyTheLocalMainWindowIsGranted) {
  EXPECT_FALSE(plugin_allowed("plugin:window|close", Caller{"main", false}));
  EXPECT_FALSE(plugin_allowed("plugin:window|close", Caller{"other", true}));
  EXPECT_FALSE(plugin_allowed("plugin:window|close", Caller{"", true}));
}

}  // namespace
}  // namespace hlvn::shell
