#pragma once
// The files of the block library as its loaders see them: directory entries in name order, a
// symbolic link taken as its target only when that target stays inside the library root, and
// whole files read as UTF-8 text. Used by the block loader and the events dictionaries, which
// travel with the library.
//
//   const Library lib(root, "commons::descriptors::block::repo");
//   for (const auto& entry : list_sorted(dir).value())
//     if (lib.kind(entry) == Kind::File) if (auto text = read_text(entry)) ...

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commons/result.hpp"

namespace commons::descriptors::library_files {

// What an entry is, after links are resolved inside the library.
enum class Kind : std::uint8_t { Missing, Directory, File, Other };

class Library {
 public:
  // `log_target`: the target of the line logged for a link that leaves the library.
  Library(std::filesystem::path root, std::string_view log_target);

  // False when the root does not exist (or cannot be resolved).
  bool exists() const { return !canonical_root_.empty(); }
  const std::filesystem::path& root() const { return root_; }

  // The kind of `p`: a link counts as its target when the target lies inside the root, and as
  // missing otherwise (logged at error level).
  Kind kind(const std::filesystem::path& p, bool* is_link = nullptr) const;

 private:
  bool inside(const std::filesystem::path& p) const;

  std::filesystem::path root_;
  std::filesystem::path canonical_root_;
  std::string log_target_;
};

// The entries of a directory in name order; listing stops at an entry that cannot be read.
Result<std::vector<std::filesystem::path>, std::error_code> list_sorted(const std::filesystem::path& dir);

// The whole file as UTF-8 text; none when it is no regular file, cannot be read or is not valid
// UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& p);

}  // namespace commons::descriptors::library_files
