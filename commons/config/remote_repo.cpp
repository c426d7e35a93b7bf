/*
 * Clones a git repository with libgit2 and puts the result in place by renaming directories.
 * init_remote_repo clones straight into an absent resources directory, after first trying to bring
 * back a backup, while sync_remote_repo clones into a temporary directory and leaves the exchange
 * to detail::swap_in. Both hold REPO_LOCK from their first look at the disk to the end; clone_repo
 * and swap_in take no lock themselves. The Config members at the end supply the stored URL and
 * paths.
 */
#include "commons/config/remote_repo.hpp"

#include "commons/config/config.hpp"

#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <git2.h>

#include "commons/logger/log.hpp"

namespace commons::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "commons::config";

// Serialises every clone and swap of the process.
std::mutex REPO_LOCK;

// libgit2 must be initialised before its other functions are used. call_once also makes a second
// thread wait until the first has finished doing so.
void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

// Call this straight after the failing call, on the same thread, because libgit2 keeps only the
// thread's latest error. Without a message the code is shown, for example "libgit2 error -3".
std::string git_error_text(int code) {
  const git_error* e = git_error_last();
  if (e != nullptr && e->message != nullptr) return e->message;
  return fmt::format("libgit2 error {}", code);
}

struct RepoFree {
  void operator()(git_repository* r) const noexcept { git_repository_free(r); }
};
struct ConfigFree {
  void operator()(git_config* c) const noexcept { git_config_free(c); }
};

// An empty error code converts to false, so a false result means the rename succeeded.
std::error_code plain_rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::string fs_error(std::string_view what, const fs::path& p, const std::error_code& ec) {
  return fmt::format("{} {}: {}", what, p.string(), ec.message());
}

}  // namespace

Status clone_repo(const fs::path& dir, const std::string& url) {
  ensure_libgit2();
  logger::info(kTarget, "Cloning repo from {} (branch: {}) to {}", url, kRemoteBranch, dir.string());

  git_clone_options options;
  git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
  options.checkout_branch = kRemoteBranch;
  // Holding the checkout back keeps files from being written before core.autocrlf is set below;
  // otherwise a user's own setting could convert their line endings.
  options.checkout_opts.checkout_strategy = GIT_CHECKOUT_NONE;

  git_repository* raw_repo = nullptr;
  int rc = git_clone(&raw_repo, url.c_str(), dir.c_str(), &options);
  // Ownership is taken before rc is looked at, so every return from here on frees the handle. A
  // null pointer is never passed to the deleter.
  std::unique_ptr<git_repository, RepoFree> repo(raw_repo);
  if (rc != 0) return err(git_error_text(rc));

  // The repository's own configuration, never the user's.
  git_config* raw_all = nullptr;
  if (rc = git_repository_config(&raw_all, repo.get()); rc != 0) return err(git_error_text(rc));
  std::unique_ptr<git_config, ConfigFree> all(raw_all);
  git_config* raw_local = nullptr;
  // The configuration opened above combines several levels, so the local one is picked out for the
  // write to land in the repository's own file.
  if (rc = git_config_open_level(&raw_local, all.get(), GIT_CONFIG_LEVEL_LOCAL); rc != 0) {
    return err(git_error_text(rc));
  }
  std::unique_ptr<git_config, ConfigFree> local(raw_local);
  if (rc = git_config_set_string(local.get(), "core.autocrlf", "false"); rc != 0) {
    return err(git_error_text(rc));
  }

  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  // After a clone without checkout the working files are all absent, and RECREATE_MISSING lets the
  // checkout write them.
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
  if (rc = git_checkout_head(repo.get(), &checkout); rc != 0) return err(git_error_text(rc));
  return {};
}

Status init_remote_repo(const std::optional<std::string>& url, const fs::path& resources_dir) {
  if (!url) return {};
  // Held across the existence test and the clone, so a second caller cannot mistake a half-made
  // clone for a finished library.
  std::lock_guard lock(REPO_LOCK);
  std::error_code ec;
  if (fs::exists(resources_dir, ec)) return {};

  // A swap interrupted between its two renames left the old library aside: bring it back.
  const fs::path backup = detail::backup_dir(resources_dir);
  // If the rename fails, control falls through to a fresh clone.
  if (fs::is_directory(backup, ec) && !plain_rename(backup, resources_dir)) {
    logger::warn(kTarget, "Restored the block library from {}", backup.string());
    return {};
  }

  fs::create_directory(resources_dir, ec);
  Status cloned = clone_repo(resources_dir, *url);
  if (!cloned) {
    logger::error(kTarget, "failed to initialize remote repo: {}", cloned.error());
    std::error_code rm;
    fs::remove_all(resources_dir, rm);
    if (rm) logger::error(kTarget, "{}", fs_error("cannot remove", resources_dir, rm));
  }
  return cloned;
}

namespace detail {

fs::path backup_dir(const fs::path& resources_dir) {
  fs::path p = resources_dir;
  // A trailing slash leaves the file name empty. Without this step "data/resources/" would give
  // "data/resources/.old", inside the very directory to be moved, instead of "data/resources.old".
  if (!p.has_filename()) p = p.parent_path();
  p += ".old";
  return p;
}

Status swap_in(const fs::path& fresh, const fs::path& target, const fs::path& backup, const Rename& rename) {
  std::error_code ec;
  // A leftover backup must go first, because a directory cannot be renamed onto one that is not
  // empty.
  if (fs::exists(backup, ec)) {
    fs::remove_all(backup, ec);
    if (ec) return err(fs_error("cannot remove", backup, ec));
  }
  const bool had_target = fs::exists(target, ec);
  if (had_target) {
    if (auto e = rename(target, backup)) return err(fs_error("cannot move aside", target, e));
  }
  // Until this rename succeeds the target is absent; a process that dies here leaves the state
  // that init_remote_repo repairs from the backup. If the move back fails as well, that is only
  // logged, and the caller still gets the error of this rename.
  if (auto e = rename(fresh, target)) {
    if (had_target) {
      if (auto back = rename(backup, target)) {
        logger::error(kTarget, "cannot restore {} from {}: {}", target.string(), backup.string(), back.message());
      }
    }
    return err(fmt::format("cannot move {} to {}: {}", fresh.string(), target.string(), e.message()));
  }
  if (had_target) {
    // The new library is already in place, so a failure here is only a warning; the next swap
    // clears the remains.
    fs::remove_all(backup, ec);
    if (ec) logger::warn(kTarget, "{}", fs_error("cannot remove the old library", backup, ec));
  }
  return {};
}

}  // namespace detail

Status sync_remote_repo(const std::optional<std::string>& url, const fs::path& resources_dir,
                        const std::optional<fs::path>& resources_tmp_dir) {
  if (!url || !resources_tmp_dir) return {};
  std::lock_guard lock(REPO_LOCK);
  std::error_code ec;
  if (fs::exists(*resources_tmp_dir, ec)) {
    fs::remove_all(*resources_tmp_dir, ec);
    if (ec) return err(fs_error("cannot remove", *resources_tmp_dir, ec));
  }
  fs::create_directory(*resources_tmp_dir, ec);

  Status cloned = clone_repo(*resources_tmp_dir, *url);
  if (!cloned) {
    std::error_code rm;
    // The result of the removal is ignored because the next synchronisation clears this directory
    // before cloning. The current library has not been touched yet.
    fs::remove_all(*resources_tmp_dir, rm);
    return cloned;
  }
  logger::info(kTarget, "Syncing remote repo to {}", resources_dir.string());
  // A rename cannot cross file systems, so the temporary directory has to be on the same one as
  // resources_dir.
  return detail::swap_in(*resources_tmp_dir, resources_dir, detail::backup_dir(resources_dir), plain_rename);
}

}  // namespace commons::config

namespace commons::config {

// The config:: prefix is needed: inside the class the plain name finds this member, which hides
// the free function.
Status Config::init_remote_repo() { return config::init_remote_repo(remote_repo_url_, resources_dir_); }

Status Config::sync_remote_repo() {
  return config::sync_remote_repo(remote_repo_url_, resources_dir_, resources_tmp_dir_);
}

}  // namespace commons::config
