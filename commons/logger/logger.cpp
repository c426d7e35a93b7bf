/*
 * Builds logging configurations and writes their records to a size-limited set of files or to
 * standard output. build_config picks the appender by whether a directory is given and wraps it in
 * a Logging, which filters by level and module before it appends. init installs the first such
 * configuration for the process, and the Handle it returns can replace it later. Appenders format
 * and write each line under their own mutex, so lines from several threads do not mix within one
 * appender.
 */
#include "commons/logger/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "commons/config/config.hpp"

namespace commons::logger {

namespace detail {
// Defined in commons/logger/log.cpp and declared here by hand: a change of signature there has to
// be repeated here.
void install(std::shared_ptr<const Logging> config);
bool mark_installed();
}  // namespace detail

namespace fs = std::filesystem;

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Off:
      return "OFF";
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "OFF";
}

namespace {

// "14:05:09 03/07/25": local time, never the user's locale.
void append_time(std::string& out) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own struct, so threads do not share a buffer as they would with
  // localtime.
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S %m/%d/%y", &tm);
  out.append(buf, n);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data: if 60 of 100 bytes go out, the loop goes on with the
    // other 40. An interruption by a signal is retried; other errors give up.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// "{d(%X %x)} [{h({l}):<5}] {m}{n}", rolled by size into a fixed window of files.
class RollingFileAppender final : public Appender {
 public:
  RollingFileAppender(fs::path file, fs::path dir, std::uint64_t max_size, std::uint32_t count)
      : file_(std::move(file)), dir_(std::move(dir)), max_size_(max_size), count_(count) {}
  ~RollingFileAppender() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // fd_ is set only on success, so after a failure it stays -1 and append can try again.
  std::error_code open() {
    int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return {errno, std::generic_category()};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return ec;
    }
    fd_ = fd;
    // Text left from an earlier run counts towards the limit, since the file is appended to rather
    // than emptied.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
  }

  void append(Level level, std::string_view, std::string_view message) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      std::string line;
      line.reserve(message.size() + 32);
      append_time(line);
      line += " [";
      fmt::format_to(std::back_inserter(line), "{:<5}", level_name(level));
      line += "] ";
      line += message;
      line += '\n';
      if (fd_ < 0 && open()) return;  // the file vanished after a failed roll: try again
      if (!write_all(fd_, line)) return;
      size_ += line.size();
      // Checked after the write, so a line is not split over two files and the file may pass the
      // limit by its last line. With a limit of 100, a file of 90 takes a line of 20 and then
      // rolls at 110; at exactly 100 it would not.
      if (size_ > max_size_) roll();
    } catch (...) {
    }
  }

 private:
  fs::path rolled(std::uint32_t index) const { return dir_ / fmt::format("halvane-{}.log", index); }

  // halvane-3 -> halvane-4, ..., halvane-0 -> halvane-1, halvane.log -> halvane-0; the oldest
  // file is replaced and so dropped.
  void roll() {
    ::close(fd_);
    // If the reopening below fails, this tells append to open the file again and keeps the
    // destructor from closing the old descriptor twice.
    fd_ = -1;
    // With no rolled files to keep, the full log is deleted. The case is apart also because count_
    // - 1 would wrap around in the loop below.
    if (count_ == 0) {
      ::unlink(file_.c_str());
    } else {
      // Goes from the highest index down, so that no file is overwritten before it has moved on.
      // With a count of 3 it renames 1 to 2, then 0 to 1, and the current log then becomes 0. With
      // a count of 1 the loop does not run.
      for (std::uint32_t i = count_ - 1; i-- > 0;) {
        ::rename(rolled(i).c_str(), rolled(i + 1).c_str());  // a missing file is skipped
      }
      ::rename(file_.c_str(), rolled(0).c_str());
    }
    open();
  }

  std::mutex mutex_;
  fs::path file_;
  fs::path dir_;
  std::uint64_t max_size_;
  std::uint32_t count_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// "{d(%X %x)} [{h({l}):<5}][{t}] {m}{n}" on standard output, coloured on a terminal.
class ConsoleAppender final : public Appender {
 public:
  // Asked once, on construction: colour codes would only be noise in a pipe or a file.
  ConsoleAppender() : colour_(::isatty(STDOUT_FILENO) == 1) {}

  void append(Level level, std::string_view target, std::string_view message) noexcept override {
    try {
      std::lock_guard lock(mutex_);
      std::string line;
      append_time(line);
      line += " [";
      const char* colour = nullptr;
      if (colour_) {
        switch (level) {
          case Level::Error:
            colour = "\x1b[31m";
            break;
          case Level::Warn:
            colour = "\x1b[33m";
            break;
          case Level::Info:
            colour = "\x1b[32m";
            break;
          case Level::Debug:
            colour = "\x1b[36m";
            break;
          default:
            break;
        }
      }
      if (colour) line += colour;
      // The colour codes stand outside the padded field, so the width of 5 counts only the level's
      // name.
      fmt::format_to(std::back_inserter(line), "{:<5}", level_name(level));
      if (colour) line += "\x1b[0m";
      line += "][";
      line += target;
      line += "] ";
      line += message;
      line += '\n';
      write_all(STDOUT_FILENO, line);
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
  bool colour_;
};

}  // namespace

Logging::Logging(Level level, std::vector<std::string> modules, std::shared_ptr<Appender> appender)
    : level_(level), modules_(std::move(modules)), appender_(std::move(appender)) {}

bool Logging::accepts(Level level, std::string_view target) const noexcept {
  // Levels grow from Error to Trace, so a greater one is more detailed: with Info configured,
  // Debug is refused.
  if (level == Level::Off || level > level_) return false;
  for (const auto& m : modules_) {
    // A module covers itself and what lies below it: "commons" accepts "commons" and
    // "commons::tls" but not "commonsx". With no modules nothing is accepted.
    if (target.size() >= m.size() && target.compare(0, m.size(), m) == 0 &&
        (target.size() == m.size() || target.substr(m.size(), 2) == "::")) {
      return true;
    }
  }
  return false;
}

void Logging::write(Level level, std::string_view target, std::string_view message) const noexcept {
  if (appender_ && accepts(level, target)) appender_->append(level, target, message);
}

const std::vector<std::string>& studio_modules() {
  // "hlvn_app" needs its own entry, as "hlvn" covers only targets that continue with "::".
  static const std::vector<std::string> modules{"hlvn", "hlvn_app", "commons", "halang"};
  return modules;
}

Result<LoggingConfig> build_config(const LoggerConfig& config, const std::vector<std::string>& modules) {
  std::shared_ptr<Appender> appender;
  if (config.dir) {
    const fs::path& dir = *config.dir;
    // Used only for the check below; the appender forms the rolled names itself, so both must
    // follow the same naming.
    fs::path pattern = dir / "halvane-{}.log";
    fs::path file = dir / "halvane.log";
    if (!base::utf8::valid(pattern.native())) return err("unable to build a logger pattern");
    if (!base::utf8::valid(file.native())) return err("unable to build a log file");
    // The directory has to exist before the appender opens its file in it.
    if (auto ec = commons::config::create_private_dirs(dir)) return err(commons::config::error_text(ec));
    auto rolling = std::make_shared<RollingFileAppender>(file, dir, config.max_file_size, config.file_count);
    // Opened now so that a path that cannot be written is reported to the caller instead of
    // showing up only as lost records.
    if (auto ec = rolling->open()) return err(commons::config::error_text(ec));
    appender = std::move(rolling);
  } else {
    appender = std::make_shared<ConsoleAppender>();
  }
  std::vector<std::string> names;
  for (const auto& m : modules) {
    // Repeated names are dropped and the first place kept, so accepts compares each module once.
    if (std::find(names.begin(), names.end(), m) == names.end()) names.push_back(m);
  }
  return LoggingConfig(std::make_shared<const Logging>(config.level, std::move(names), std::move(appender)));
}

void Handle::set_config(LoggingConfig config) const { detail::install(std::move(config)); }

Result<Handle> init(const LoggerConfig& config, const std::vector<std::string>& modules) {
  // Built before the process is marked as initialized: a failure here leaves the mark unset, and
  // init can be called again with other settings.
  auto built = build_config(config, modules);
  if (!built) return err(std::move(built).error());
  // Only the caller that sets the mark goes on to install, so a second init cannot replace the
  // running configuration; that is left to Handle::set_config.
  if (!detail::mark_installed()) {
    return err("attempted to set a logger after the logging system was already initialized");
  }
  detail::install(std::move(built).value());
  return Handle();
}

}  // namespace commons::logger
