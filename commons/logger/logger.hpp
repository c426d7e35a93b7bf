#pragma once
// Configuration behind the logging facade (log.hpp): the logger settings, the building of a
// logging configuration from them, and its installation as the process logger.
//
// A configuration holds one appender and the module trees whose records it writes. Records go
// to the size-rolled file "halvane.log" in the configured directory (rolled to "halvane-0.log"
// ... "halvane-{file_count-1}.log", index 0 the newest) or, without a directory, to the console.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/logger/log.hpp"
#include "commons/result.hpp"

namespace commons::logger {

struct LoggerConfig {
  Level level = Level::Info;
  std::optional<std::filesystem::path> dir;
  std::uint64_t max_file_size = 52'428'800;
  std::uint32_t file_count = 5;

  LoggerConfig with_dir(std::filesystem::path d) const {
    LoggerConfig c = *this;
    c.dir = std::move(d);
    return c;
  }
};

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level) noexcept;

// Where a configuration sends its records. Implementations serialise their writers.
class Appender {
 public:
  virtual ~Appender() = default;
  virtual void append(Level level, std::string_view target, std::string_view message) noexcept = 0;
};

// A built logging configuration: one logger per module tree, all at one level, on one appender.
class Logging {
 public:
  Logging(Level level, std::vector<std::string> modules, std::shared_ptr<Appender> appender);

  Level level() const noexcept { return level_; }
  const std::vector<std::string>& modules() const noexcept { return modules_; }
  // True when the target is one of the modules or lies below one ("commons::tls" below
  // "commons"); a name matches whole path segments only.
  bool accepts(Level level, std::string_view target) const noexcept;
  // Writes the record when accepted.
  void write(Level level, std::string_view target, std::string_view message) const noexcept;

 private:
  Level level_;
  std::vector<std::string> modules_;
  std::shared_ptr<Appender> appender_;
};

using LoggingConfig = std::shared_ptr<const Logging>;

// The module trees the studio writes: "hlvn", "hlvn_app", "commons", "halang".
const std::vector<std::string>& studio_modules();

// Builds a configuration. With a directory it creates the directory (and missing parents, owner
// only) and opens "halvane.log" for appending at once; a failure there is the system error.
Result<LoggingConfig> build_config(const LoggerConfig& config, const std::vector<std::string>& modules);

// The handle of the installed process logger, through which its configuration is replaced.
class Handle {
 public:
  // Replaces the configuration for every record logged from now on. A record is handled wholly
  // by the old or wholly by the new configuration.
  void set_config(LoggingConfig config) const;

 private:
  friend Result<Handle> init(const LoggerConfig&, const std::vector<std::string>&);
  Handle() = default;
};

// Builds a configuration and installs it as the process logger. Fails when the build fails or
// when a logger is already installed.
Result<Handle> init(const LoggerConfig& config, const std::vector<std::string>& modules);

}  // namespace commons::logger
