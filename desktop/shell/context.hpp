#pragma once
// The application context: the constant description of the application and its one window that
// the shell needs before it can open anything, with the table of embedded interface files.
// Nothing in it depends on the machine, the user or the stored settings.

#include <functional>
#include <string>
#include <vector>

#include "desktop/shell/assets.hpp"

namespace hlvn::shell {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

struct WindowConfig {
  std::string label;
  std::string url;  // an embedded file
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = false;  // drops reach the page's own handlers, never as file drops
  bool use_https_scheme = true;    // the page runs in a secure origin
  bool incognito = false;          // the page's local storage persists between runs
  bool zoom_hotkeys_enabled = false;
  bool javascript_enabled = true;
};

struct AppConfig {
  std::string product_name;
  std::string main_binary_name;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string description;
  std::string authors;
};

struct Context {
  AppConfig config;
  PackageInfo package;
  FileTable files;
};

// Builds the context around the embedded file table. Throws only when a constant does not parse
// or memory runs out; see create_context.
Context generate_context(const FileTable& files);

// Builds the context on its own thread with an 8 MiB stack and waits for it. When that thread
// cannot be started, or the build fails, a line goes to the error stream and the process ends
// at once with exit code 101.
using ContextGenerator = std::function<Context(const FileTable&)>;
Context create_context(const FileTable& files, const ContextGenerator& generate = generate_context);

// Reads "major.minor.patch"; an error for anything else.
commons::Result<Version> parse_version(std::string_view text);

}  // namespace hlvn::shell
