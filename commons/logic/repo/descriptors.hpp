#pragma once
// The loaded block descriptors: for every block the studio can use, its descriptor, its script
// source and the program compiled from it, keyed by the descriptor's identity and marked as
// local (local blocks directory, saved from the block editor) or remote. Only blocks whose
// script compiles are stored. The one instance is shared behind a reader/writer lock: writers
// hold the write lock for a whole fill, so readers never see a half-filled map.

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commons/config/config.hpp"
#include "commons/descriptors/block.hpp"
#include "commons/result.hpp"
#include "commons/rwlock.hpp"
#include "halang/vm.hpp"

namespace commons::logic::repo::descriptors {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorId;

struct BlockDescriptorEntry {
  LogicBlockDescriptor descriptor;
  std::string code;
  std::vector<std::uint8_t> program;
  // The program loaded once (checked and translated) and kept for every run; none when the image
  // does not load, and runs then load the bytes themselves.
  std::shared_ptr<const halang::vm::Program> kept;
  // The host functions the kept program names (all without one): a run binds only these.
  std::bitset<halang::vm::kHostNativeCount> hosts = ~std::bitset<halang::vm::kHostNativeCount>();

  friend bool operator==(const BlockDescriptorEntry&, const BlockDescriptorEntry&) = default;
};

// One stored entry, shared by the repository and every block run that uses it: an entry is never
// changed once stored (a replacement stores a new one), so a run holds its descriptor and program
// without copying them and without the repository's lock.
using SharedDescriptorEntry = std::shared_ptr<const BlockDescriptorEntry>;

struct StoredDescriptor {
  BlockDescriptorEntry block;
  bool local = false;
};

// "acme:counter:3": provider, name and version joined by ":".
std::string identity_text(const LogicBlockDescriptorId& id);

// Compiles the script of one block with a fresh compiler. Fails with the compiler's text.
Result<BlockDescriptorEntry> compile_entry(LogicBlockDescriptor descriptor, std::string code);

class DescriptorRepository {
 public:
  explicit DescriptorRepository(commons::config::SharedConfig config) : config_(std::move(config)) {}

  // Refills the map from the remote library (the working copy's "blocks" directory, read under
  // the Config read lock): every entry is removed first, then each block whose script compiles
  // is stored as remote. Defined in descriptors_load.cpp.
  void load();
  // Adds the compilable blocks of `blocks_dir`/"blocks" as local, replacing entries of the same
  // identity.
  void load_local(const std::filesystem::path& blocks_dir);

  // Compiles the script and stores the block as local, replacing an entry of the same identity.
  // A script that does not compile is logged with the compiler's text and fails with
  // "Error compiling script [identity]"; the map is then unchanged.
  Status add(LogicBlockDescriptor descriptor, std::string code);
  // Stores already compiled blocks as local, in order; a later entry replaces an earlier one of
  // the same identity, remote or local.
  void extend_descriptor_map(std::vector<BlockDescriptorEntry> blocks);
  // Stores one compiled block with the given flag, replacing an entry of the same identity.
  void insert(BlockDescriptorEntry entry, bool local);
  // Removes every entry.
  void clear() { descriptors_.clear(); }

  // The stored descriptor, valid while the caller holds the lock; none when not stored.
  const LogicBlockDescriptor* get(const LogicBlockDescriptorId& id) const;
  std::optional<BlockDescriptorEntry> get_entry(const LogicBlockDescriptorId& id) const;
  // The stored entry itself, shared; none when not stored.
  SharedDescriptorEntry get_shared(const LogicBlockDescriptorId& id) const;
  std::optional<std::string> get_code(const LogicBlockDescriptorId& id) const;
  // Copies of every entry, ordered by identity.
  std::vector<StoredDescriptor> values() const;

  const commons::config::SharedConfig& config() const { return config_; }

 private:
  commons::config::SharedConfig config_;
  struct Slot {
    SharedDescriptorEntry block;
    bool local = false;
  };
  std::map<LogicBlockDescriptorId, Slot> descriptors_;
};

// Fills the shared repository from the block libraries, as start-up does and as a reload after
// synchronising the remote library does: the remote library, then, when a local blocks
// directory is set, its blocks, all under one hold of the write lock so that readers never see
// the remote blocks alone.
void load_libraries(RwLock<DescriptorRepository>& repo, const std::optional<std::string>& blocks_dir);

}  // namespace commons::logic::repo::descriptors
