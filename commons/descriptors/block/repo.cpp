/*
 * Walks a library tree and turns each directory placed at provider/version/name into a descriptor
 * plus its code text. The walk in load_blocks judges by path alone whether a directory is a block,
 * then hands it to load_block, which needs both fixed files, takes the other regular files as
 * locales and gives the descriptor the identity from the path. The outcome is loaded, skipped or
 * failed, and only a failure ends the walk; the lenient flag turns every failure but an unlistable
 * block directory into a skip.
 */
#include "commons/descriptors/block/repo.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "base/utf8.hpp"
#include "commons/config/config.hpp"
#include "commons/descriptors/block/locales.hpp"
#include "commons/descriptors/library_files.hpp"
#include "commons/logger/log.hpp"

namespace commons::descriptors::block::repo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "commons::descriptors::block::repo";

using library_files::Kind;
using library_files::Library;
using library_files::list_sorted;
using library_files::read_text;

bool utf8_name(const fs::path& p) { return base::utf8::valid(p.filename().native()); }

struct Candidate {
  LogicBlockDescriptorId id;
};

// A directory whose parent is a version directory and which has a provider directory above.
std::optional<Candidate> candidate(const fs::path& dir) {
  // For lib/acme/3/and the parent gives version 3 and the grandparent provider acme, so the id is
  // {acme, and, 3}.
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
  // Both members empty means the block was skipped.
  std::optional<LoadedBlock> block;
  std::optional<std::string> failure;
};

BlockOutcome load_block(const Library& lib, const fs::path& dir, LogicBlockDescriptorId id, bool lenient) {
  // Copied because id is moved into the descriptor below while later messages still need the name.
  const std::string name = id.name;
  // A lenient load drops the text and yields the empty outcome, which the walk passes over.
  const auto skip_or = [&](std::string text) {
    return lenient ? BlockOutcome{} : BlockOutcome{std::nullopt, std::move(text)};
  };
  const fs::path def_path = dir / "definition.json";
  const fs::path code_path = dir / "code.hlvn";
  // A link that leaves the library also reports Missing, so it is handled like an absent file.
  if (lib.kind(def_path) == Kind::Missing || lib.kind(code_path) == Kind::Missing)
    return skip_or("Block definition file or code file not found for " + name);

  std::string cause;
  std::optional<LogicBlockDescriptor> descriptor;
  if (auto text = read_text(def_path)) {
    auto parsed = validate_definition(*text);
    if (parsed)
      descriptor = std::move(parsed).value();
    else
      cause = "Failed to parse block definition file: " + parsed.error();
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
  // Fails even when lenient, since without the listing the locale files are unknown.
  if (!entries) return BlockOutcome{std::nullopt, config::error_text(entries.error())};
  for (const fs::path& entry : entries.value()) {
    if (lib.kind(entry) != Kind::File) continue;
    if (entry == def_path || entry == code_path) continue;
    const std::string path_text = entry.string();
    // The stem is the language key, so en.json gives en; the extension itself is not tested.
    const std::string key = entry.stem().native();
    if (key.empty() || !base::utf8::valid(key)) {
      if (lenient) continue;
      return BlockOutcome{std::nullopt, "Invalid locale file name: " + path_text};
    }
    std::string locale_cause;
    std::optional<LogicBlockLocales> locales;
    if (auto text = read_text(entry)) {
      auto parsed = locales::validate_locales(*text);
      if (parsed)
        locales = std::move(parsed).value();
      else
        locale_cause = "Failed to parse block locale file: " + parsed.error();
    } else {
      locale_cause = "Failed to read block locale file";
    }
    if (!locales) {
      logger::error(kTarget, "Failed to read block locale file [{}]: {}", path_text, locale_cause);
      if (lenient) continue;
      return BlockOutcome{std::nullopt, "Failed to parse block locale file " + path_text};
    }
    // Files that share a stem, such as en.json and en.txt, share a key, and the later one in name
    // order wins.
    descriptor->locales.insert_or_assign(key, std::move(*locales));
  }

  // A lenient load may have dropped every locale file, and a block left without texts is not kept.
  if (descriptor->locales.empty()) {
    std::string text = "No valid locales found for block " + name;
    logger::error(kTarget, "{}", text);
    return skip_or(std::move(text));
  }
  return BlockOutcome{LoadedBlock{std::move(*descriptor), std::move(*code)}, std::nullopt};
}

}  // namespace

std::optional<std::uint32_t> parse_version(std::string_view name) {
  // Drops one sign only: +12 gives 12, ++1 fails on its second sign, and a lone + is empty by the
  // next test.
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit value cannot wrap however long the name is: 4294967295 passes, 4294967296 is refused
    // at its last digit.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

Result<std::vector<LoadedBlock>> load_blocks(fs::path root, bool lenient) {
  root = root.lexically_normal();
  // A path written as lib/ has no file name after normalizing; its parent, lib, names the same
  // directory. A bare / stays as it is.
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) root = root.parent_path();
  std::vector<LoadedBlock> out;
  const Library lib(root, kTarget);
  if (!lib.exists()) return out;

  // Depth-first, entries of each directory in name order: a stack of the entries still to visit.
  std::vector<fs::path> stack{root};
  while (!stack.empty()) {
    fs::path entry = std::move(stack.back());
    stack.pop_back();
    bool is_link = false;
    // The root is taken as a directory unasked, so a root that is itself a link is still walked.
    const Kind kind = entry == root ? Kind::Directory : lib.kind(entry, &is_link);
    if (kind != Kind::Directory) continue;
    // Staying out of links also keeps one that points to a directory above it from looping the
    // walk.
    if (!is_link) {
      if (auto children = list_sorted(entry)) {
        // Pushed in reverse so the first name is popped first: children a, b go on as b, a.
        for (auto it = children->rbegin(); it != children->rend(); ++it) stack.push_back(std::move(*it));
      }
    }
    // Linked directories get here too, so a link at a block's position can load as a block.
    auto c = candidate(entry);
    if (!c) continue;
    BlockOutcome outcome = load_block(lib, entry, std::move(c->id), lenient);
    if (outcome.failure) return err(std::move(*outcome.failure));
    if (outcome.block) out.push_back(std::move(*outcome.block));
  }
  return out;
}

}  // namespace commons::descriptors::block::repo
