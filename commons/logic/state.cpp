#include "commons/logic/state.hpp"

#include <atomic>
#include <mutex>
#include <random>

#include "halang/core/hash.hpp"

namespace commons::logic::state {

namespace {

using descriptors::block::LogicBlockIOType;
using descriptors::block::LogicBlockType;

using halang::core::detail::fmix64;

// A fresh hash key per map: a process-wide sequence started from the system's random source.
std::uint64_t next_seed() {
  static std::atomic<std::uint64_t> counter{[] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }()};
  return fmix64(counter.fetch_add(0x9e3779b97f4a7c15ULL, std::memory_order_relaxed));
}

std::optional<VarVal> default_of(const descriptors::block::LogicBlockDescriptorVariable& v) {
  auto parsed = descriptors::varval::parse(v.default_, v.kind);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

}  // namespace

StateKeyHash::StateKeyHash() : seed_(next_seed()) {}

std::size_t StateKeyHash::hash(StateKind kind, std::string_view id) const noexcept {
  std::uint64_t h = seed_ ^ (static_cast<std::uint64_t>(kind) + 1) * 0x9e3779b97f4a7c15ULL;
  std::size_t i = 0;
  for (; i + 8 <= id.size(); i += 8) {
    std::uint64_t chunk = 0;
    for (std::size_t b = 0; b < 8; ++b)
      chunk |= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i + b])) << (8 * b);
    h = fmix64(h ^ chunk);
  }
  std::uint64_t tail = id.size();
  for (std::size_t b = 0; i < id.size(); ++i, ++b)
    tail ^= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i])) << (8 * (b + 1));
  return static_cast<std::size_t>(fmix64(h ^ tail));
}

LogicBlockState::Map LogicBlockState::entries_of(const LogicBlockDescriptor& d) {
  Map map;
  map.reserve(d.state.size() + d.inputs.size() + d.outputs.size() + 1);
  for (const auto& v : d.state) map.insert_or_assign(StateKey::state(v.id), default_of(v));
  for (const auto& io : d.inputs) map.insert_or_assign(StateKey::input(io.variable.id), default_of(io.variable));
  for (const auto& io : d.outputs) map.insert_or_assign(StateKey::output(io.variable.id), default_of(io.variable));
  if (d.io_type == LogicBlockIOType::Register) {
    if (d.group == LogicBlockType::Input) map.insert_or_assign(StateKey::input_register(), std::nullopt);
    if (d.group == LogicBlockType::Output) map.insert_or_assign(StateKey::output_register(), std::nullopt);
  }
  return map;
}

std::shared_ptr<LogicBlockState> LogicBlockState::from_descriptor(const LogicBlockDescriptor& descriptor) {
  auto state = std::make_shared<LogicBlockState>();
  state->map_ = entries_of(descriptor);
  return state;
}

void LogicBlockState::add_missing(const LogicBlockDescriptor& descriptor) {
  Map entries = entries_of(descriptor);
  std::unique_lock guard(lock_);
  for (auto& [key, value] : entries) map_.try_emplace(key, std::move(value));
}

std::optional<VarVal> LogicBlockState::get(StateKeyView key) const {
  std::shared_lock guard(lock_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void LogicBlockState::insert_value(StateKey key, VarVal value) {
  std::unique_lock guard(lock_);
  auto it = map_.find(key);
  if (it != map_.end())
    it->second = std::move(value);
  else
    map_.emplace(std::move(key), std::move(value));
}

void LogicBlockState::insert_value(StateKeyView key, VarVal value) {
  std::unique_lock guard(lock_);
  auto it = map_.find(key);
  if (it != map_.end())
    it->second = std::move(value);
  else
    map_.emplace(StateKey{key.kind, std::string(key.id)}, std::move(value));
}

void LogicBlockState::insert_values(std::span<StateWrite> writes) {
  std::unique_lock guard(lock_);
  for (auto& w : writes) {
    auto it = map_.find(w.key);
    if (it != map_.end())
      it->second = std::move(w.value);
    else
      map_.emplace(StateKey{w.key.kind, std::string(w.key.id)}, std::move(w.value));
  }
}

std::optional<VarVal> LogicBlockState::remove(StateKeyView key) {
  std::unique_lock guard(lock_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  std::optional<VarVal> value = std::move(it->second);
  map_.erase(it);
  return value;
}

bool LogicBlockState::remove_if_holds(StateKeyView key, std::int64_t value) {
  std::unique_lock guard(lock_);
  auto it = map_.find(key);
  if (it == map_.end() || !it->second) return false;
  const auto* n = std::get_if<Number>(&*it->second);
  if (n == nullptr || !n->is_int() || std::get<std::int64_t>(n->v) != value) return false;
  map_.erase(it);
  return true;
}

LogicBlockState::Snapshot LogicBlockState::snapshot() const {
  Snapshot out;  // a hash key of its own
  std::shared_lock guard(lock_);
  out.reserve(map_.size());
  for (const auto& [key, value] : map_)
    if (value) out.emplace(key, *value);
  return out;
}

}  // namespace commons::logic::state
