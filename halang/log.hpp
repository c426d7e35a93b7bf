#pragma once
// Log records of the script language. The language cannot depend on the studio's shared library,
// so it hands its records to a sink that the process installs (the studio's start-up and test
// programs install the process logger, commons::logger::install_language_sink); without a sink
// every record is dropped. Targets name the module that writes ("halang::vm",
// "halang::stdimpl::json").

#include <atomic>
#include <cstdint>
#include <string_view>

namespace halang::log {

// Same numbering as the process logger's levels.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

using EnabledFn = bool (*)(Level level, std::string_view target) noexcept;
using WriteFn = void (*)(Level level, std::string_view target, std::string_view message) noexcept;

// Installs the sink (both null: none). Records logged afterwards go to it.
void set_sink(EnabledFn enabled, WriteFn write) noexcept;

bool enabled(Level level, std::string_view target) noexcept;
void write(Level level, std::string_view target, std::string_view message) noexcept;

inline void error(std::string_view target, std::string_view message) noexcept { write(Level::Error, target, message); }
inline void debug(std::string_view target, std::string_view message) noexcept { write(Level::Debug, target, message); }

}  // namespace halang::log
