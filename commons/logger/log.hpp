#pragma once
// The process-wide logging facade. Every record has a level, a target (the module path of the
// code that writes it, "hlvn::settings", "commons::tls") and a message. Records below the enabled
// level, or whose target lies outside the configured module trees, are dropped before formatting.

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace commons::logger {

enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// True when a record of this level and target would be written by the installed configuration.
bool enabled(Level level, std::string_view target) noexcept;
// Writes one record (already formatted). Never throws; a failed write loses the record.
void write(Level level, std::string_view target, std::string_view message) noexcept;
// Sends the script language's records ("halang::vm", ...) to this facade. Start-up and the test
// programs call it once; until then the language drops its records.
void install_language_sink() noexcept;

template <class... A>
void log(Level level, std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(level, target)) write(level, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log(Level::Error, target, f, std::forward<A>(a)...);
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log(Level::Warn, target, f, std::forward<A>(a)...);
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log(Level::Info, target, f, std::forward<A>(a)...);
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log(Level::Debug, target, f, std::forward<A>(a)...);
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  log(Level::Trace, target, f, std::forward<A>(a)...);
}

}  // namespace commons::logger
