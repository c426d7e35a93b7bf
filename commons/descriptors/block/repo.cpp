#include "commons/descriptors/block/repo.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "commons/config/config.hpp"
#include "commons/descriptors/block/locales.hpp"
#include "base/utf8.hpp"
#include "commons/logger/log.hpp"

namespace commons::descriptors::block::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "commons::descriptors::block::repo";

// What a walk entry is, after links are resolved inside the library.
enum class Kind : std::uint8_t { Missing, Directory, File, Other };

class Library {
 public:
  explicit Library(fs::path root) : root_(std::move(root)) {
    std::error_code ec;
    canonical_root_ = fs::canonical(root_, ec);
    if (ec) canonical_root_.clear();
  }

  bool exists() const { return !canonical_root_.empty(); }
  const fs::path& root() const { return root_; }

  // The kind of `p`: a link counts as its target when the target lies inside the root, and as
  // missing otherwise (logged once per link).
  Kind kind(const fs::path& p, bool* is_link = nullptr) const {
    std::error_code ec;
    const fs::file_status link_status = fs::symlink_status(p, ec);
    if (ec || !fs::exists(link_status)) return Kind::Missing;
    const bool link = fs::is_symlink(link_status);
    if (is_link) *is_link = link;
    fs::file_status st = link_status;
    if (link) {
      if (!inside(p)) {
        logger::error(kTarget, "Link leaves the block library, skipped: {}", p.string());
        return Kind::Missing;
      }
      st = fs::status(p, ec);
      if (ec || !fs::exists(st)) return Kind::Missing;
    }
    if (fs::is_directory(st)) return Kind::Directory;
    if (fs::is_regular_file(st)) return Kind::File;
    return Kind::Other;
  }

 private:
  bool inside(const fs::path& p) const {
    std::error_code ec;
    const fs::path target = fs::canonical(p, ec);
    if (ec) return false;
    auto [r, t] = std::mismatch(canonical_root_.begin(), canonical_root_.end(), target.begin(), target.end());
    return r == canonical_root_.end();
  }

  fs::path root_;
  fs::path canonical_root_;
};

// The entries of a directory in name order; an entry that cannot be read is left out.
Result<std::vector<fs::path>, std::error_code> list_sorted(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err(ec);
  std::vector<fs::path> out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return out;
}

// The whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !base::utf8::valid(text)) return std::nullopt;
  return text;
}

bool utf8_name(const fs::path& p) { return base::utf8::valid(p.filename().native()); }

struct Candidate {
  LogicBlockDescriptorId id;
};

// A directory whose parent is a version directory and which has a provider directory above.
std::optional<Candidate> candidate(const fs::path& dir) {
  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir || !parent.has_filename()) return std::nullopt;
  if (!utf8_name(parent)) return std::nullopt;
  auto version = parse_version(parent.filename().native());
  if (!version) return std::nullopt;
  const fs::path grandparent = parent.parent_path();
  if (grandparent.empty() || grandparent == parent || !grandparent.has_filename()) return std::nullopt;
  if (!utf8_name(grandparent)) return std::nullopt;
  if (!dir.has_filename() || !utf8_name(dir)) return std::nullopt;
  return Candidate{{grandparent.filename().native(), dir.filename().native(), *version}};
}

// The outcome of one block directory: a block, skipped, or the failure that ends the load.
struct BlockOutcome {
  std::optional<LoadedBlock> block;
  std::optional<std::string> failure;
};

BlockOutcome load_block(const Library& lib, const fs::path& dir, LogicBlockDescriptorId id, bool lenient) {
  const std::string name = id.name;
  const auto skip_or = [&](std::string text) {
    return lenient ? BlockOutcome{} : BlockOutcome{std::nullopt, std::move(text)};
  };
  const fs::path def_path = dir / "definition.json";
  const fs::path code_path = dir / "code.hlvn";
  if (lib.kind(def_path) == Kind::Missing || lib.kind(code_path) == Kind::Missing)
    return skip_or("Block definition file or code file not found for " + name);

  std::string cause;
  std::optional<LogicBlockDescriptor> descriptor;
  if (auto text = read_text(def_path)) {
    auto parsed = validate_definition(*text);
    if (parsed) descriptor = std::move(parsed).value();
    else cause = "Failed to parse block definition file: " + parsed.error();
  } else {
    cause = "Failed to read block definition file";
  }
  if (!descriptor) {
    logger::error(kTarget, "Failed to read block definition file: {}", cause);
    return skip_or("Failed to parse block definition file " + name);
  }
  descriptor->id = std::move(id);

  auto code = read_text(code_path);
  if (!code) {
    logger::error(kTarget, "Failed to read block code file: {}", "Failed to read block code file");
    return skip_or("Failed to parse block code file " + name);
  }

  auto entries = list_sorted(dir);
  if (!entries) return BlockOutcome{std::nullopt, config::error_text(entries.error())};
  for (const fs::path& entry : entries.value()) {
    if (lib.kind(entry) != Kind::File) continue;
    if (entry == def_path || entry == code_path) continue;
    const std::string path_text = entry.string();
    const std::string key = entry.stem().native();
    if (key.empty() || !base::utf8::valid(key)) {
      if (lenient) continue;
      return BlockOutcome{std::nullopt, "Invalid locale file name: " + path_text};
    }
    std::string locale_cause;
    std::optional<LogicBlockLocales> locales;
    if (auto text = read_text(entry)) {
      auto parsed = locales::validate_locales(*text);
      if (parsed) locales = std::move(parsed).value();
      else locale_cause = "Failed to parse block locale file: " + parsed.error();
    } else {
      locale_cause = "Failed to read block locale file";
    }
    if (!locales) {
      logger::error(kTarget, "Failed to read block locale file [{}]: {}", path_text, locale_cause);
      if (lenient) continue;
      return BlockOutcome{std::nullopt, "Failed to parse block locale file " + path_text};
    }
    descriptor->locales.insert_or_assign(key, std::move(*locales));
  }

  if (descriptor->locales.empty()) {
    std::string text = "No valid locales found for block " + name;
    logger::error(kTarget, "{}", text);
    return skip_or(std::move(text));
  }
  return BlockOutcome{LoadedBlock{std::move(*descriptor), std::move(*code)}, std::nullopt};
}

}  // namespace

std::optional<std::uint32_t> parse_version(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

Result<std::vector<LoadedBlock>> load_blocks(fs::path root, bool lenient) {
  root = root.lexically_normal();
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
  std::vector<LoadedBlock> out;
  const Library lib(root);
  if (!lib.exists()) return out;

  // Depth-first, entries of each directory in name order: a stack of the entries still to visit.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path entry = std::move(stack.back());
    stack.pop_back();
    bool is_link = false;
    const Kind kind = entry == root ? Kind::Directory : lib.kind(entry, &is_link);
    if (kind != Kind::Directory) continue;
    if (!is_link) {
      if (auto children = list_sorted(entry)) {
        for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(std::move(*it));
      }
    }
    auto c = candidate(entry);
    if (!c) continue;
    BlockOutcome outcome = load_block(lib, entry, std::move(c->id), lenient);
    if (outcome.failure) return err(std::move(*outcome.failure));
    if (outcome.block) out.push_back(std::move(*outcome.block));
  }
  return out;
}

}  // namespace commons::descriptors::block::repo
