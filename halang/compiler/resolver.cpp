#include "halang/compiler/resolver.hpp"

#include <bit>

#include "halang/core/hash.hpp"
#include "halang/core/opcode.hpp"

namespace halang::compiler {

std::optional<std::uint16_t> ConstantPool::append(core::Constant value) {
  if (values_.size() >= core::kMaxConstants) return std::nullopt;
  values_.push_back(std::move(value));
  return static_cast<std::uint16_t>(values_.size() - 1);
}

std::optional<std::uint16_t> ConstantPool::intern_int(std::int64_t v) {
  const auto key = static_cast<std::uint64_t>(v);
  if (auto it = ints_.find(key); it != ints_.end()) return it->second;
  auto idx = append(v);
  if (idx) ints_.emplace(key, *idx);
  return idx;
}

std::optional<std::uint16_t> ConstantPool::intern_double(double v) {
  const auto key = std::bit_cast<std::uint64_t>(v);
  if (auto it = doubles_.find(key); it != doubles_.end()) return it->second;
  auto idx = append(v);
  if (idx) doubles_.emplace(key, *idx);
  return idx;
}

std::optional<std::uint16_t> ConstantPool::intern_bool(bool v) {
  auto& slot = bools_[v ? 1 : 0];
  if (!slot) slot = append(v);
  return slot;
}

std::optional<std::uint16_t> ConstantPool::intern_string(std::string_view v) {
  if (auto it = strings_.find(v); it != strings_.end()) return it->second;
  auto idx = append(std::string(v));
  if (idx) strings_.emplace(std::string(v), *idx);
  return idx;
}

void ConstantPool::clear() {
  values_.clear();
  ints_.clear();
  doubles_.clear();
  bools_[0].reset();
  bools_[1].reset();
  strings_.clear();
}

Status CompiledFunction::create(ConstantPool& pool, std::string_view name,
                                const std::vector<std::string_view>& params, CompiledFunction& out) {
  out = CompiledFunction{};
  out.name = std::string(name);
  out.name_hash = core::name_hash(name);
  const auto id = pool.intern_int(static_cast<std::int64_t>(out.name_hash));
  if (!id) return compile_error::kFormatLimit;
  out.id = *id;
  if (params.size() > core::kMaxRegisters) return compile_error::kFormatLimit;
  out.parameter_count = static_cast<std::uint16_t>(params.size());
  for (std::string_view p : params) {
    const std::uint64_t h = core::name_hash(p);
    for (const LocalSlot& s : out.slots)
      if (s.name_hash == h) return compile_error::kDuplicateName;
    if (!out.declare_local(h, 1)) return compile_error::kFormatLimit;
  }
  return core::status::kOk;
}

std::optional<std::uint8_t> CompiledFunction::declare_local(std::uint64_t hash, std::uint64_t d) {
  std::optional<std::size_t> free;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const LocalSlot& s = slots[i];
    if (s.name_hash == hash && s.depth <= d) return static_cast<std::uint8_t>(i);
    if (!free && s.name_hash == 0) free = i;
  }
  if (free) {
    slots[*free] = LocalSlot{d, hash};
    return static_cast<std::uint8_t>(*free);
  }
  // Register numbers are one byte: a function holds at most 255 variables at once.
  if (slots.size() >= core::kMaxRegisters) return std::nullopt;
  slots.push_back(LocalSlot{d, hash});
  return static_cast<std::uint8_t>(slots.size() - 1);
}

std::optional<std::uint8_t> CompiledFunction::find_local(std::uint64_t hash, std::uint64_t d) const {
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (slots[i].name_hash == hash && slots[i].depth <= d) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

void CompiledFunction::leave_scope() {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].name_hash != 0 && slots[i].depth == scope_depth) {
      emit(core::op_byte(core::Opcode::CLEAR));
      code.push_back(static_cast<std::uint8_t>(i));
      slots[i] = LocalSlot{};
    }
  }
  --scope_depth;
}

}  // namespace halang::compiler
