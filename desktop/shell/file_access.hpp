#pragma once
// The page reads and writes files only where the user said so: the one path that the last open
// dialog returned may be read, the one path that the last save dialog returned may be written.
// Any other path is refused. Used on the main thread only.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commons/result.hpp"

namespace hlvn::shell {

class FileAccess {
 public:
  // Largest file the page may read.
  static constexpr std::size_t kMaxRead = 64 * 1024 * 1024;

  // An open dialog returned `path` (or nothing): it alone may now be read, nothing written.
  void opened(std::optional<std::string> path);
  // A save dialog returned `path` (or nothing): it alone may now be written, nothing read.
  void saved(std::optional<std::string> path);

  // The text of the granted file; it must be UTF-8.
  commons::Result<std::string> read_text(std::string_view path) const;
  // Replaces the granted file with `contents` as a whole: written beside it and renamed over it,
  // so a failure leaves the old file as it was. A new file is created 0600.
  commons::Status write_text(std::string_view path, std::string_view contents) const;

 private:
  std::optional<std::string> readable_;
  std::optional<std::string> writable_;
};

}  // namespace hlvn::shell
