#pragma once
// The plugin commands the window "main" may call. Every page call whose name begins "plugin:"
// is checked here before it runs; the application's own commands are not in this list and pass
// without a check. The list is fixed when the executable is built.

#include <cstddef>
#include <string_view>

namespace hlvn::shell {

// Where a call comes from: the label of the calling window, and whether the call came from the
// embedded interface (the top frame of our own scheme) rather than from a remote page.
struct Caller {
  std::string_view window_label;
  bool local = false;
};

inline constexpr std::string_view kPluginPrefix = "plugin:";

// True when `key` ("plugin:window|close") is granted to the caller.
bool plugin_allowed(std::string_view key, const Caller& caller) noexcept;

// The number of granted command keys (the scope keys of the file plugin included).
std::size_t granted_key_count() noexcept;

}  // namespace hlvn::shell
