/*
 * Stores constants and assigns registers while functions are compiled. The pool appends each new
 * value to a list and finds old ones through a hash index with linear probing, so an index once
 * returned stays valid until clear. A CompiledFunction takes its id from that pool and its
 * registers from its slot list, where a slot's position is the register number. Scopes are told
 * apart by depth, and leaving one emits the clearing code and frees its slots for reuse.
 */
#include "halang/compiler/resolver.hpp"

#include <algorithm>
#include <bit>

#include "halang/core/hash.hpp"
#include "halang/core/opcode.hpp"

namespace halang::compiler {

namespace {

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// Strict identity of constants: same kind, and the same bits or bytes.
bool same_constant(const core::Constant& a, const core::Constant& b) {
  // Comparing doubles by bits also lets a NaN match itself; with == it would be appended again at
  // every use.
  if (a.index() != b.index()) return false;
  if (const auto* d = std::get_if<double>(&a))
    return std::bit_cast<std::uint64_t>(*d) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  return a == b;
}

}  // namespace

void ConstantPool::grow() {
  // The capacity stays a power of two, which masking with capacity - 1 requires.
  const std::size_t capacity = slots_.empty() ? 256 : slots_.size() * 2;
  slots_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    std::size_t at = hashes_[i] & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
}

std::optional<std::uint16_t> ConstantPool::find_or_add(std::uint64_t hash, const core::Constant& probe) {
  // Keeps the index at most half full, so probing always meets an empty slot and ends. It must
  // come before the probe, as growing moves the slots; 128 values in 256 slots trigger it.
  if (values_.size() * 2 >= slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0) {
    const std::uint32_t index = slots_[at] - 1;
    if (hashes_[index] == hash && same_constant(values_[index], probe)) return static_cast<std::uint16_t>(index);
    at = (at + 1) & mask;
  }
  // Tested only after the search, so a full pool still returns values it already holds.
  if (values_.size() >= core::kMaxConstants) return std::nullopt;
  values_.push_back(probe);
  hashes_.push_back(hash);
  slots_[at] = static_cast<std::uint32_t>(values_.size());
  return static_cast<std::uint16_t>(values_.size() - 1);
}

std::optional<std::uint16_t> ConstantPool::intern_int(std::int64_t v) {
  return find_or_add(mix(static_cast<std::uint64_t>(v)), core::Constant(v));
}

// The xor separates a double from the integer with the same 64 bits. This only shortens probing;
// same_constant is what keeps the kinds apart.
std::optional<std::uint16_t> ConstantPool::intern_double(double v) {
  return find_or_add(mix(std::bit_cast<std::uint64_t>(v) ^ 0x9e3779b97f4a7c15ULL), core::Constant(v));
}

std::optional<std::uint16_t> ConstantPool::intern_bool(bool v) {
  return find_or_add(mix(v ? 0x5bd1e995ULL : 0x1b873593ULL), core::Constant(v));
}

std::optional<std::uint16_t> ConstantPool::intern_string(std::string_view v) {
  // Texts are probed by their view, so a text already in the pool is not copied.
  const std::uint64_t hash = mix(std::hash<std::string_view>{}(v) ^ 0xc2b2ae3d27d4eb4fULL);
  // Repeats the steps of find_or_add, and the two must stay alike because they share the same
  // slots.
  if (values_.size() * 2 >= slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0) {
    const std::uint32_t index = slots_[at] - 1;
    if (hashes_[index] == hash) {
      if (const auto* s = std::get_if<std::string>(&values_[index]); s && *s == v)
        return static_cast<std::uint16_t>(index);
    }
    at = (at + 1) & mask;
  }
  if (values_.size() >= core::kMaxConstants) return std::nullopt;
  values_.emplace_back(std::string(v));
  hashes_.push_back(hash);
  slots_[at] = static_cast<std::uint32_t>(values_.size());
  return static_cast<std::uint16_t>(values_.size() - 1);
}

void ConstantPool::clear() {
  values_.clear();
  hashes_.clear();
  // Stale slots would point past the emptied value list, so they are zeroed along with it.
  std::fill(slots_.begin(), slots_.end(), 0u);
}

Status CompiledFunction::create(ConstantPool& pool, std::string_view name, const std::vector<std::string_view>& params,
                                CompiledFunction& out) {
  out = CompiledFunction{};
  out.name = std::string(name);
  out.name_hash = core::name_hash(name);
  // The hash is stored as an integer constant, so functions of the same name get the same id from
  // one pool.
  const auto id = pool.intern_int(static_cast<std::int64_t>(out.name_hash));
  if (!id) return compile_error::kFormatLimit;
  out.id = *id;
  if (params.size() > core::kMaxRegisters) return compile_error::kFormatLimit;
  out.parameter_count = static_cast<std::uint16_t>(params.size());
  for (std::string_view p : params) {
    const std::uint64_t h = core::name_hash(p);
    // Needed because declare_local would hand back the existing slot for a repeated name, leaving
    // two parameters in one register. With distinct names, parameter i gets register i.
    for (const LocalSlot& s : out.slots)
      if (s.name_hash == h) return compile_error::kDuplicateName;
    if (!out.declare_local(h, 1)) return compile_error::kFormatLimit;
  }
  return core::status::kOk;
}

// Searches the whole list before using a free slot, since the name may stand behind it. With slot
// 0 free and x in slot 1 at depth 1, assigning x at depth 2 gives 1, while a new y gives 0.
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

// Needs a scope depth of at least 1, as the count is unsigned. At depth 2 with a at 1, b and c at
// 2, it emits CLEAR 1 and CLEAR 2 and keeps a.
void CompiledFunction::leave_scope() {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].name_hash != 0 && slots[i].depth == scope_depth) {
      emit(core::op_byte(core::Opcode::CLEAR));
      // Pushed directly, not through emit, so last_opcode stays CLEAR and does not take the
      // register number.
      code.push_back(static_cast<std::uint8_t>(i));
      // The slot is freed but not removed, because erasing it would renumber the registers behind
      // it.
      slots[i] = LocalSlot{};
    }
  }
  --scope_depth;
}

}  // namespace halang::compiler
