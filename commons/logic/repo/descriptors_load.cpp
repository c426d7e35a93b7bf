// Filling the descriptor repository from the block libraries, every script compiled.

#include "commons/descriptors/block/repo.hpp"
#include "commons/logger/log.hpp"
#include "commons/logic/repo/descriptors.hpp"

namespace commons::logic::repo::descriptors {

namespace {

constexpr std::string_view kTarget = "commons::logic::repo::descriptors";

namespace library = commons::descriptors::block::repo;

// The blocks of one library whose scripts compile, in the loader's order; none when the library
// cannot be read (logged).
std::optional<std::vector<BlockDescriptorEntry>> load_compiled(const std::filesystem::path& root) {
  auto loaded = library::load_blocks(root, true);
  if (!loaded) {
    logger::error(kTarget, "Failed to load block library {}: {}", root.string(), loaded.error());
    return std::nullopt;
  }
  logger::info(kTarget, "Loaded {} block definitions", loaded->size());
  std::vector<BlockDescriptorEntry> out;
  out.reserve(loaded->size());
  for (auto& block : loaded.value()) {
    const std::string identity = identity_text(block.descriptor.id);
    auto entry = compile_entry(std::move(block.descriptor), std::move(block.code));
    if (!entry) {
      logger::error(kTarget, "Error compiling script [{}]: {}", identity, entry.error());
      continue;
    }
    out.push_back(std::move(entry).value());
  }
  return out;
}

}  // namespace

void DescriptorRepository::load() {
  clear();
  // Repository lock (held by the caller), then the Config lock.
  auto config = config_->read();
  const std::filesystem::path root = config->resources_dir() / "blocks";
  auto compiled = load_compiled(root);
  if (!compiled) return;
  for (auto& entry : *compiled) {
    logger::debug(kTarget, "Loading descriptor: {}", entry.descriptor.name);
    insert(std::move(entry), false);
  }
}

void DescriptorRepository::load_local(const std::filesystem::path& blocks_dir) {
  auto compiled = load_compiled(blocks_dir / "blocks");
  if (!compiled) return;
  extend_descriptor_map(std::move(*compiled));
}

void load_libraries(RwLock<DescriptorRepository>& repo, const std::optional<std::string>& blocks_dir) {
  auto guard = repo.write();
  guard->load();
  if (blocks_dir) guard->load_local(*blocks_dir);
}

}  // namespace commons::logic::repo::descriptors
