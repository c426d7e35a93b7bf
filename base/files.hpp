#pragma once
// Whole files: read at once, and written so that a reader (or a crash) sees either the old
// contents or the new ones, never part of them. A write goes to a temporary file in the target's
// own directory, is flushed to the disk, renamed over the target, and the directory is flushed so
// that the rename itself survives a power cut. The one place for these.

#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "base/result.hpp"

namespace base::files {

// The file's bytes. A directory is EISDIR; more than `max_bytes` is EFBIG.
Result<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                               std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// A file written and flushed under a temporary name beside its target, not yet in place. Dropped
// (and removed) unless commit() puts it in place.
class Staged {
 public:
  Staged() = default;
  Staged(Staged&& o) noexcept;
  Staged& operator=(Staged&& o) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged();

  const std::filesystem::path& target() const { return target_; }
  // Renames it over its target. The directory is not flushed: sync_directory does that, once for
  // several files.
  Result<void, std::error_code> commit();

 private:
  friend Result<Staged, std::error_code> stage(const std::filesystem::path&, std::string_view, mode_t);
  std::filesystem::path temp_, target_;
};

// Writes `bytes` beside `target` with the permission bits `mode`, flushed to the disk.
Result<Staged, std::error_code> stage(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// Flushes a directory's entries (the renames into it).
Result<void, std::error_code> sync_directory(const std::filesystem::path& dir);

// stage, commit and sync_directory: on failure the target is as it was.
Result<void, std::error_code> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                           mode_t mode = 0644);

}  // namespace base::files
