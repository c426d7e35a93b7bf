#include "commons/logic/repo/descriptors.hpp"

#include "commons/json/number.hpp"
#include "commons/logger/log.hpp"
#include "halang/compiler/compiler.hpp"

namespace commons::logic::repo::descriptors {
namespace {

constexpr std::string_view kTarget = "commons::logic::repo::descriptors";

}  // namespace

std::string identity_text(const LogicBlockDescriptorId& id) {
  std::string out = id.provider;
  out += ':';
  out += id.name;
  out += ':';
  json::append_u64(out, id.version);
  return out;
}

Result<BlockDescriptorEntry> compile_entry(LogicBlockDescriptor descriptor, std::string code) {
  if (code.find('\0') != std::string::npos) return commons::err("the script contains a NUL character");
  halang::compiler::Compiler compiler;
  auto image = compiler.compile(code);
  if (image.empty()) return commons::err(compiler.result_text());
  BlockDescriptorEntry entry{std::move(descriptor), std::move(code), {image.begin(), image.end()}};
  return entry;
}

Status DescriptorRepository::add(LogicBlockDescriptor descriptor, std::string code) {
  const std::string identity = identity_text(descriptor.id);
  auto entry = compile_entry(std::move(descriptor), std::move(code));
  if (!entry) {
    logger::error(kTarget, "Error compiling script [{}]: {}", identity, entry.error());
    return commons::err("Error compiling script [" + identity + "]");
  }
  insert(std::move(entry).value(), true);
  return {};
}

void DescriptorRepository::extend_descriptor_map(std::vector<BlockDescriptorEntry> blocks) {
  for (auto& b : blocks) insert(std::move(b), true);
}

void DescriptorRepository::insert(BlockDescriptorEntry entry, bool local) {
  LogicBlockDescriptorId id = entry.descriptor.id;
  descriptors_.insert_or_assign(std::move(id), StoredDescriptor{std::move(entry), local});
}

const LogicBlockDescriptor* DescriptorRepository::get(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  return it == descriptors_.end() ? nullptr : &it->second.block.descriptor;
}

std::optional<BlockDescriptorEntry> DescriptorRepository::get_entry(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  if (it == descriptors_.end()) return std::nullopt;
  return it->second.block;
}

std::optional<std::string> DescriptorRepository::get_code(const LogicBlockDescriptorId& id) const {
  auto it = descriptors_.find(id);
  if (it == descriptors_.end()) return std::nullopt;
  return it->second.block.code;
}

std::vector<StoredDescriptor> DescriptorRepository::values() const {
  std::vector<StoredDescriptor> out;
  out.reserve(descriptors_.size());
  for (const auto& [id, stored] : descriptors_) out.push_back(stored);
  return out;
}

}  // namespace commons::logic::repo::descriptors
