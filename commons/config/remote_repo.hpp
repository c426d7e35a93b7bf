#pragma once
// The remote block repository: a git repository whose branch "develop" is cloned into the
// application's "resources" directory on the first start and cloned afresh and swapped in when
// the user synchronises. At most one clone or swap runs at a time in the process.
//
// A clone never touches the user's git configuration: it is made without checkout, the new
// repository's own configuration gets core.autocrlf=false, and then the branch is checked out.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "commons/result.hpp"

namespace commons::config {

inline constexpr const char* kRemoteBranch = "develop";

// Clones branch "develop" of `url` into `dir` (which may exist, but must be empty) and checks
// it out. The error is libgit2's text.
Status clone_repo(const std::filesystem::path& dir, const std::string& url);

// First-start preparation of the working copy. Without a URL, or with `resources_dir` already
// present, nothing happens. Otherwise the directory is created and cloned into; when the clone
// fails, "failed to initialize remote repo: " and the cause are logged, the directory is removed
// again (so the next start tries again), and the error is returned: start-up goes on with an
// empty remote library.
Status init_remote_repo(const std::optional<std::string>& url, const std::filesystem::path& resources_dir);

// Clones the repository afresh into `resources_tmp_dir` and swaps it in for `resources_dir`.
// The old working copy is moved aside, not deleted, until the new one is in place; when the
// swap fails it is moved back. Without a URL or a temporary directory nothing happens.
Status sync_remote_repo(const std::optional<std::string>& url, const std::filesystem::path& resources_dir,
                        const std::optional<std::filesystem::path>& resources_tmp_dir);

namespace detail {

using Rename = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// Where the old working copy waits during a swap.
std::filesystem::path backup_dir(const std::filesystem::path& resources_dir);

// Moves `fresh` into `target`: `target` (when present) is renamed to `backup`, `fresh` to
// `target`, and then the backup is removed. A failed second rename renames the backup back.
Status swap_in(const std::filesystem::path& fresh, const std::filesystem::path& target,
               const std::filesystem::path& backup, const Rename& rename);

}  // namespace detail

}  // namespace commons::config
