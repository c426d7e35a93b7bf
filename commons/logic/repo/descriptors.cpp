/*
 * Holds the known block descriptors with their script source and compiled program, keyed by
 * descriptor id. add compiles a script and stores the result, while extend_descriptor_map takes
 * entries that are already built; both end in insert, which replaces an entry with the same id.
 * Entries are shared and constant, so readers can hold one while the map changes.
 */
#include "commons/logic/repo/descriptors.hpp"

#include "commons/hlvm/ext.hpp"
#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"
#include "halang/lib.hpp"

namespace commons::logic::repo::descriptors {
namespace {

constexpr std::string_view kTarget = "commons::logic::repo::descriptors";

}  // namespace

// Provider, name and version joined by colons, for example "acme:timer:3" for version 3.
std::string identity_text(const LogicBlockDescriptorId& id) {
  std::string out = id.provider;
  out += ':';
  out += id.name;
  out += ':';
  json::append_u64(out, id.version);
  return out;
}

// A script that does not compile is an error. A compiled image that does not load is not: the
// entry is still returned, with `kept` null and `hosts` not filled in.
Result<BlockDescriptorEntry> compile_entry(LogicBlockDescriptor descriptor, std::string code) {
  halang::Compiler compiler;
  auto image = compiler.compile(code);
  if (!image) return commons::err(std::move(image).error());
  auto& bytes = image.value();
  // The source is moved only now, after the compiler has read it; the image bytes are copied into
  // the entry.
  BlockDescriptorEntry entry{std::move(descriptor), std::move(code), {bytes.begin(), bytes.end()}, nullptr};
  if (auto kept = halang::vm::load_program(entry.program)) {
    entry.kept = std::move(kept).value();
    entry.hosts = hlvm::ext::hosts_named(*entry.kept);
  }
  return entry;
}

Status DescriptorRepository::add(LogicBlockDescriptor descriptor, std::string code) {
  // Taken before the descriptor is moved into compile_entry, since both error messages need it.
  const std::string identity = identity_text(descriptor.id);
  auto entry = compile_entry(std::move(descriptor), std::move(code));
  if (!entry) {
    logger::error(kTarget, "Error compiling script [{}]: {}", identity, entry.error());
    // The caller learns only which script failed; the compiler's own message goes to the log. The
    // map is unchanged.
    return commons::err("Error compiling script [" + identity + "]");
  }
  insert(std::move(entry).value(), true);
  return {};
}

void DescriptorRepository::extend_descriptor_map(std::vector<BlockDescriptorEntry> blocks) {
  for (auto& b : blocks) insert(std::move(b), true);
}

void DescriptorRepository::insert(BlockDescriptorEntry entry, bool local) {
  // A copy, because the entry that holds the id is moved away in the next statement.
  LogicBlockDescriptorId id = entry.descriptor.id;
  descriptors_.insert_or_assign(std::move(id),
                                Slot{std::make_shared<const BlockDescriptorEntry>(std::move(entry)), local});
}

// The pointer is into the stored entry and may dangle once that entry is replaced; get_shared is
// the form that keeps the entry alive.
const LogicBlockDescriptor* DescriptorRepository::get(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  return it == descriptors_.end() ? nullptr : &it->second.block->descriptor;
}

std::optional<BlockDescriptorEntry> DescriptorRepository::get_entry(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  if (it == descriptors_.end()) return std::nullopt;
  return *it->second.block;
}

SharedDescriptorEntry DescriptorRepository::get_shared(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  return it == descriptors_.end() ? nullptr : it->second.block;
}

std::optional<std::string> DescriptorRepository::get_code(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  if (it == descriptors_.end()) return std::nullopt;
  return it->second.block->code;
}

// Copies each entry whole, source and program bytes included, along with its local flag.
std::vector<StoredDescriptor> DescriptorRepository::values() const {
  std::vector<StoredDescriptor> out;
  out.reserve(descriptors_.size());
  for (const auto& [id, slot] : descriptors_) out.push_back(StoredDescriptor{*slot.block, slot.local});
  return out;
}

}  // namespace commons::logic::repo::descriptors
