/*
 * Finds the user's data directory and derives the program's other paths from it. Config::create
 * fails only when no such directory can be named. Of the paths it fills in, it tries to create the
 * logs directory alone, along with any missing parents, and merely prints a failure to do so.
 */
#include "commons/config/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace commons::config {

namespace fs = std::filesystem;

namespace {

// An unset variable and an empty one both come back as an empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

fs::path home_dir() {
  if (auto home = env("HOME"); !home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // The call also returns 0 when the user has no entry, hence the test of found. The entry's
  // strings live in buf, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

fs::path user_data_dir() {
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory convention says.
  fs::path base = env("XDG_DATA_HOME");
  if (base.empty() || !base.is_absolute()) {
    fs::path home = home_dir();
    if (home.empty() || !home.is_absolute()) return {};
    base = home / ".local" / "share";
  }
  return base / kOrganisation / kApplication / "data";
}

std::error_code create_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (dir.empty()) return std::make_error_code(std::errc::invalid_argument);
  // Walk up to the first existing ancestor, then create downwards.
  std::vector<fs::path> missing;
  fs::path p = dir;
  while (!p.empty()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
      break;
    }
    // Only a missing path lets the walk go on up; a denied permission, for instance, ends it at
    // once.
    if (errno != ENOENT) return {errno, std::generic_category()};
    missing.push_back(p);
    fs::path parent = p.parent_path();
    // The root is its own parent, so without this test the loop might not end.
    if (parent == p) break;
    p = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the directory since the walk. Mode
    // 0700 applies to new directories only; existing ancestors keep theirs.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  }
  return ec;
}

std::string error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

Result<Config> Config::create(std::optional<std::string> remote_repo_url) {
  fs::path data = user_data_dir();
  if (data.empty()) return err("Unable to create application data directory");

  Config c;
  c.data_dir_ = data;
  c.logs_dir_ = data / "logs";
  std::error_code ec;
  // The link itself is examined, so even a dangling symbolic link counts as present and is left
  // alone.
  if (!fs::exists(fs::symlink_status(c.logs_dir_, ec))) {
    if (auto e = create_private_dirs(c.logs_dir_)) {
      fmt::print(stderr, "Unable to create logs directory: {}\n", error_text(e));
    }
  }
  c.resources_dir_ = data / "resources";
  c.remote_repo_url_ = std::move(remote_repo_url);
  c.resources_tmp_dir_ = data / "resources_tmp";
  return c;
}

}  // namespace commons::config
