/*
 * Builds and edits the value store of a logic block. A descriptor is flattened into a list with
 * one entry per key, which then becomes the store's own list, either on the heap or inside a
 * memory block shared with neighbouring stores. Lookups scan that list while it is short and go
 * through a hash index once it has passed 24 entries, so adding and removing must keep both in
 * step. The public operations take the lock; the private helpers expect it held, or a store that
 * nobody else can reach yet.
 */
#include "commons/logic/state.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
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
  // The step is odd, so the counter passes through all 2^64 values before one repeats. Relaxed
  // order is enough, since only the addition itself has to be atomic.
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
  // The + 1 keeps kind 0 (State) from leaving the seed unchanged.
  std::uint64_t h = seed_ ^ (static_cast<std::uint64_t>(kind) + 1) * 0x9e3779b97f4a7c15ULL;
  std::size_t i = 0;
  for (; i + 8 <= id.size(); i += 8) {
    std::uint64_t chunk = 0;
    for (std::size_t b = 0; b < 8; ++b)
      chunk |= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i + b])) << (8 * b);
    h = fmix64(h ^ chunk);
  }
  // The length goes in with the last 0 to 7 bytes, so ids that differ only in trailing zero bytes
  // still feed different tails. A 10-byte id takes one round of the loop above, then has 10 in the
  // low byte here and its last two bytes at bits 8 and 16.
  std::uint64_t tail = id.size();
  for (std::size_t b = 0; i < id.size(); ++i, ++b)
    tail ^= static_cast<std::uint64_t>(static_cast<unsigned char>(id[i])) << (8 * (b + 1));
  return static_cast<std::size_t>(fmix64(h ^ tail));
}

LogicBlockState::Entries LogicBlockState::entries_of(const LogicBlockDescriptor& d) {
  Entries entries;
  entries.reserve(d.state.size() + d.inputs.size() + d.outputs.size() + 1);
  // A later entry with the same key replaces an earlier one. Descriptors declare a handful of
  // variables; the search of the earlier ones grows with their square only past that.
  auto put = [&](StateKey key, std::optional<VarVal> value) {
    for (auto& e : entries)
      if (e.key == key) {
        e.value = std::move(value);
        return;
      }
    entries.push_back(Entry{std::move(key), std::move(value)});
  };
  for (const auto& v : d.state) put(StateKey::state(v.id), default_of(v));
  for (const auto& io : d.inputs) put(StateKey::input(io.variable.id), default_of(io.variable));
  for (const auto& io : d.outputs) put(StateKey::output(io.variable.id), default_of(io.variable));
  // A register entry without a value reads like an absent one through get, but find does see it,
  // so add_missing leaves it alone.
  if (d.io_type == LogicBlockIOType::Register) {
    if (d.group == LogicBlockType::Input) put(StateKey::input_register(), std::nullopt);
    if (d.group == LogicBlockType::Output) put(StateKey::output_register(), std::nullopt);
  }
  return entries;
}

const LogicBlockState::Entry* LogicBlockState::find(StateKeyView key) const noexcept {
  if (index_) {
    auto it = index_->find(key);
    return it == index_->end() ? nullptr : &entries_[it->second];
  }
  for (const auto& e : entries_)
    if (StateKeyEqual::eq(e.key.kind, e.key.id, key.kind, key.id)) return &e;
  return nullptr;
}

void LogicBlockState::append(StateKey key, std::optional<VarVal> value) {
  entries_.push_back(Entry{std::move(key), std::move(value)});
  if (index_) {
    index_->emplace(entries_.back().key, static_cast<std::uint32_t>(entries_.size() - 1));
  } else if (entries_.size() > kIndexedFrom) {
    auto index = std::make_unique<Index>();
    index->reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) index->emplace(entries_[i].key, static_cast<std::uint32_t>(i));
    index_ = std::move(index);
  }
}

void LogicBlockState::set(StateKeyView key, VarVal&& value) {
  if (Entry* e = find(key))
    e->value = std::move(value);
  else
    append(StateKey{key.kind, std::string(key.id)}, std::move(value));
}

// Constant-time removal that gives up list order. Erasing B from A, B, C, D drops B from the
// index, records position 1 for D, moves D into slot 1 and shortens the list. The index goes first
// because it still needs both keys intact. Pointers to the erased or the last entry are stale
// afterwards.
void LogicBlockState::erase(Entry* entry) {
  const auto pos = static_cast<std::uint32_t>(entry - entries_.data());
  if (index_) {
    index_->erase(StateKeyView{entry->key.kind, entry->key.id});
    if (pos + 1 != entries_.size()) (*index_)[entries_.back().key] = pos;
  }
  if (pos + 1 != entries_.size()) *entry = std::move(entries_.back());
  entries_.pop_back();
}

void LogicBlockState::take(Entries entries) {
  // With a seeded store the allocators compare unequal and do not propagate, so this assignment
  // moves the entries one by one into the seeded storage; with a heap store it takes over the
  // buffer.
  if (entries.size() <= kIndexedFrom) {
    entries_ = std::move(entries);  // into the seeded storage when there is
    return;
  }
  entries_.reserve(entries.size());
  for (auto& e : entries) append(std::move(e.key), std::move(e.value));
}

std::shared_ptr<LogicBlockState> LogicBlockState::from_descriptor(const LogicBlockDescriptor& descriptor) {
  auto state = std::make_shared<LogicBlockState>();
  state->take(entries_of(descriptor));
  return state;
}

// A block of memory for stores and their first entries, and the stores made in it, which it
// ends with itself.
struct StatePool::Chunk {
  explicit Chunk(std::size_t bytes) : memory(new std::byte[bytes]), size(bytes) {}
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  // The stores were made by placement new, so their destructors must be called by hand, while the
  // memory they lie in still exists.
  ~Chunk() {
    for (LogicBlockState* s : made) s->~LogicBlockState();
  }

  std::unique_ptr<std::byte[]> memory;
  std::size_t size = 0;
  std::size_t used = 0;
  std::vector<LogicBlockState*> made;
};

SharedBlockState StatePool::make(const LogicBlockDescriptor& descriptor) {
  using Entry = LogicBlockState::Entry;
  // A block grows with what was made so far (about one eighth of it), within bounds: a few
  // stores' worth at first, never so much that its unused end counts.
  constexpr std::size_t kAlign = alignof(std::max_align_t);
  constexpr std::size_t kMinBlock = 16 * 1024, kMaxBlock = 1024 * 1024;
  constexpr std::size_t kHead = (sizeof(LogicBlockState) + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
  static_assert(alignof(LogicBlockState) <= kAlign && alignof(Entry) <= kAlign);

  LogicBlockState::Entries entries = LogicBlockState::entries_of(descriptor);
  // A list past the index threshold gets no room here and lives on the heap.
  const std::size_t room = entries.size() > LogicBlockState::kIndexedFrom ? 0 : entries.size();
  const std::size_t bytes = (kHead + room * sizeof(Entry) + kAlign - 1) / kAlign * kAlign;
  if (!chunk_ || chunk_->size - chunk_->used < bytes) {
    // With 1 MiB made so far the next block has 128 KiB; the lower bound holds up to 128 KiB made,
    // the upper one from 8 MiB. A single larger store gets a block of exactly its size.
    const std::size_t wanted = std::clamp(made_bytes_ / 8, kMinBlock, kMaxBlock);
    chunk_ = std::make_shared<Chunk>(std::max(wanted, bytes));
  }
  Chunk& chunk = *chunk_;
  // Growing the list before the store is constructed means push_back cannot throw, which would
  // leave a store that is never destroyed.
  if (chunk.made.size() == chunk.made.capacity()) chunk.made.reserve(std::max<std::size_t>(64, 2 * chunk.made.size()));
  std::byte* at = chunk.memory.get() + chunk.used;
  auto* state = new (at) LogicBlockState(reinterpret_cast<Entry*>(at + kHead), room);
  chunk.made.push_back(state);
  chunk.used += bytes;
  made_bytes_ += bytes;
  state->take(std::move(entries));  // a store left empty by a failure here is ended with the block
  // Points at the store but shares ownership of the whole block, so one surviving store also keeps
  // its neighbours' memory and values alive.
  return SharedBlockState(chunk_, state);
}

void LogicBlockState::add_missing(const LogicBlockDescriptor& descriptor) {
  // Built before locking, which keeps parsing of defaults out of the hold.
  Entries entries = entries_of(descriptor);
  std::lock_guard guard(lock_);
  for (auto& e : entries)
    if (find(StateKeyView{e.key.kind, e.key.id}) == nullptr) append(std::move(e.key), std::move(e.value));
}

std::optional<VarVal> LogicBlockState::get(StateKeyView key) const {
  std::lock_guard guard(lock_);
  const Entry* e = find(key);
  if (e == nullptr) return std::nullopt;
  return e->value;
}

void LogicBlockState::insert_value(StateKey key, VarVal value) {
  std::lock_guard guard(lock_);
  if (Entry* e = find(StateKeyView{key.kind, key.id}))
    e->value = std::move(value);
  else
    append(std::move(key), std::move(value));
}

void LogicBlockState::insert_value(StateKeyView key, VarVal value) {
  std::lock_guard guard(lock_);
  set(key, std::move(value));
}

void LogicBlockState::insert_values(std::span<StateWrite> writes) {
  std::lock_guard guard(lock_);
  // For a key written twice, the last value stays.
  for (auto& w : writes) set(w.key, std::move(w.value));
}

std::optional<VarVal> LogicBlockState::remove(StateKeyView key) {
  std::lock_guard guard(lock_);
  Entry* e = find(key);
  if (e == nullptr) return std::nullopt;
  std::optional<VarVal> value = std::move(e->value);
  erase(e);
  return value;
}

bool LogicBlockState::remove_if_holds(StateKeyView key, std::int64_t value) {
  std::lock_guard guard(lock_);
  Entry* e = find(key);
  if (e == nullptr || !e->value) return false;
  // Comparing and erasing under one hold keeps a newer value written in between from being
  // removed. The number must be stored as an integer: a float 7.0 does not match 7.
  const auto* n = std::get_if<Number>(&*e->value);
  if (n == nullptr || !n->is_int() || std::get<std::int64_t>(n->v) != value) return false;
  erase(e);
  return true;
}

LogicBlockState::Snapshot LogicBlockState::snapshot() const {
  Snapshot out;  // a hash key of its own
  std::lock_guard guard(lock_);
  out.reserve(entries_.size());
  for (const auto& e : entries_)
    if (e.value) out.emplace(e.key, *e.value);
  return out;
}

}  // namespace commons::logic::state
