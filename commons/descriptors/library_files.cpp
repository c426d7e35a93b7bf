/*
 * Tells what a path in a library tree is, lists directories sorted by raw name and reads whole
 * text files. The constructor resolves the root once; each link is later resolved and compared
 * with that stored path, which decides whether it counts as its target or as missing.
 */
#include "commons/descriptors/library_files.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "commons/logger/log.hpp"

namespace commons::descriptors::library_files {

namespace fs = std::filesystem;

Library::Library(fs::path root, std::string_view log_target) : root_(std::move(root)), log_target_(log_target) {
  std::error_code ec;
  canonical_root_ = fs::canonical(root_, ec);
  // An empty path marks a root that could not be resolved; exists() and inside() both test for it.
  if (ec) canonical_root_.clear();
}

Kind Library::kind(const fs::path& p, bool* is_link) const {
  std::error_code ec;
  const fs::file_status link_status = fs::symlink_status(p, ec);
  if (ec || !fs::exists(link_status)) return Kind::Missing;
  const bool link = fs::is_symlink(link_status);
  // Not written when the entry itself is missing, so callers set their flag beforehand.
  if (is_link) *is_link = link;
  fs::file_status st = link_status;
  if (link) {
    if (!inside(p)) {
      logger::error(log_target_, "Link leaves the block library, skipped: {}", p.string());
      return Kind::Missing;
    }
    st = fs::status(p, ec);
    if (ec || !fs::exists(st)) return Kind::Missing;
  }
  if (fs::is_directory(st)) return Kind::Directory;
  if (fs::is_regular_file(st)) return Kind::File;
  return Kind::Other;
}

bool Library::inside(const fs::path& p) const {
  if (canonical_root_.empty()) return false;
  std::error_code ec;
  const fs::path target = fs::canonical(p, ec);
  if (ec) return false;
  // Compares whole path components: with root /lib, the target /library/x is outside although its
  // text begins the same.
  auto [r, t] = std::mismatch(canonical_root_.begin(), canonical_root_.end(), target.begin(), target.end());
  return r == canonical_root_.end();
}

Result<std::vector<fs::path>, std::error_code> list_sorted(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(ec);
  std::vector<fs::path> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  // Directory iteration has no specified order, so the sort is what makes listings repeatable.
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  auto text = base::files::read_file(p);
  if (!text || !base::utf8::valid(text.value())) return std::nullopt;
  return std::move(text.value());
}

}  // namespace commons::descriptors::library_files
