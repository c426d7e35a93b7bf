#pragma once
// Where the studio keeps its files for the current user. One Config per process, created first
// at start-up and shared behind a reader/writer lock (SharedConfig); readers copy the paths they
// need and let the lock go.
//
// On Linux the data directory is ${XDG_DATA_HOME:-$HOME/.local/share}/Halvane/HalvaneApp/data.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "commons/result.hpp"
#include "commons/rwlock.hpp"

namespace commons::config {

// Project words the per-user location is derived from.
inline constexpr const char* kQualifier = "com.halvane";
inline constexpr const char* kOrganisation = "Halvane";
inline constexpr const char* kApplication = "HalvaneApp";

class Config {
 public:
  // Derives the directories and creates "logs" (with its parents) when nothing exists there.
  // A failure to create it is written to the error stream and is not a failure of create().
  // Fails with "Unable to create application data directory" only when the per-user location
  // cannot be determined.
  static Result<Config> create(std::optional<std::string> remote_repo_url);

  std::filesystem::path data_dir() const { return data_dir_; }
  std::filesystem::path logs_dir() const { return logs_dir_; }
  std::filesystem::path resources_dir() const { return resources_dir_; }
  std::filesystem::path resources_tmp_dir() const { return resources_tmp_dir_; }
  std::filesystem::path events_dir() const { return resources_dir_ / "events"; }
  const std::optional<std::string>& remote_repo_url() const { return remote_repo_url_; }

  // The remote block repository: prepares resources_dir from remote_repo_url on start-up, and
  // refreshes it through resources_tmp_dir. Called with the write lock of the shared Config held.
  // Defined with the repository code in commons/config/remote_repo.cpp.
  Status init_remote_repo();
  Status sync_remote_repo();

 private:
  Config() = default;

  std::filesystem::path logs_dir_;
  std::filesystem::path resources_dir_;
  std::filesystem::path data_dir_;
  std::optional<std::string> remote_repo_url_;
  std::filesystem::path resources_tmp_dir_;
};

using SharedConfig = std::shared_ptr<RwLock<Config>>;

// The per-user data directory, or an empty path when the system cannot give one.
std::filesystem::path user_data_dir();

// Creates `dir` and every missing parent with mode 0700 (owner only). Existing directories keep
// their mode. Returns the first error; an existing non-directory at `dir` is ENOTDIR.
std::error_code create_private_dirs(const std::filesystem::path& dir);

// "Permission denied (os error 13)": the text the studio shows for a system error.
std::string error_text(const std::error_code& ec);

}  // namespace commons::config
