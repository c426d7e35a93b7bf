#pragma once
// The store of named values that one logic block keeps between script runs: the values last seen
// on its inputs, the values its outputs were last set to, its own state variables (and the
// scheduler's "next_activation_ts" and "last_activation_ts"), the register value of an input or
// output block, and the id of its pending callback. It lives in memory only; every start of the
// studio begins again from the descriptors' defaults.
//
//   auto state = LogicBlockState::from_descriptor(descriptor);   // shared, one per block
//   state->get(StateKey::output("level"));                        // a copy, or none
//   state->insert_value(StateKey::input("t"), VarVal{Number::Float(21.5)});
//
// Every operation takes the store's own lock once (a plain mutex: every hold is a few entries
// long) and releases it before it returns; none calls out while holding it. A read followed by
// a write is two sections.
//
// The entries are one flat list, searched in place: a block has a handful. A store that grows
// past a few dozen (a script naming many state variables) also keeps them hashed by key.
//
// Stores made by a `StatePool` lie side by side in blocks of memory, each with its first entries
// right behind it, so that a wave over many blocks reads their states in a row.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "commons/descriptors/block.hpp"
#include "commons/descriptors/varval.hpp"

namespace commons::logic::state {

using descriptors::block::LogicBlockDescriptor;
using descriptors::varval::Number;
using descriptors::varval::VarVal;

// What an entry is about. State, Input and Output carry the id of a descriptor variable (compared
// byte for byte); the other kinds carry nothing.
enum class StateKind : std::uint8_t { State, Input, InputRegister, Output, OutputRegister, Callback };

struct StateKey {
  StateKind kind{};
  std::string id;  // empty for the kinds without an identifier

  static StateKey state(std::string id) { return {StateKind::State, std::move(id)}; }
  static StateKey input(std::string id) { return {StateKind::Input, std::move(id)}; }
  static StateKey output(std::string id) { return {StateKind::Output, std::move(id)}; }
  static StateKey input_register() { return {StateKind::InputRegister, {}}; }
  static StateKey output_register() { return {StateKind::OutputRegister, {}}; }
  static StateKey callback() { return {StateKind::Callback, {}}; }

  friend bool operator==(const StateKey&, const StateKey&) = default;
};

// A key looked up without making a StateKey.
struct StateKeyView {
  StateKind kind{};
  std::string_view id;
};

// Hashes keys with a random key of its own, drawn when the map is made.
class StateKeyHash {
 public:
  using is_transparent = void;
  StateKeyHash();
  std::size_t operator()(const StateKey& k) const noexcept { return hash(k.kind, k.id); }
  std::size_t operator()(const StateKeyView& k) const noexcept { return hash(k.kind, k.id); }

 private:
  std::size_t hash(StateKind kind, std::string_view id) const noexcept;
  std::uint64_t seed_;
};

struct StateKeyEqual {
  using is_transparent = void;
  static bool eq(StateKind ak, std::string_view a, StateKind bk, std::string_view b) noexcept {
    return ak == bk && a == b;
  }
  bool operator()(const StateKey& a, const StateKey& b) const noexcept { return eq(a.kind, a.id, b.kind, b.id); }
  bool operator()(const StateKeyView& a, const StateKey& b) const noexcept { return eq(a.kind, a.id, b.kind, b.id); }
  bool operator()(const StateKey& a, const StateKeyView& b) const noexcept { return eq(a.kind, a.id, b.kind, b.id); }
};

// One value to write, under a key that the writer keeps alive.
struct StateWrite {
  StateKeyView key;
  VarVal value;
};

class StatePool;

// Hands out the storage it was made with for the first allocation that fits in it, the heap's
// for every other. The storage is its container's own: a copy of the container starts without.
template <class T>
class SeededAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::false_type;
  using propagate_on_container_swap = std::false_type;

  SeededAllocator() noexcept = default;
  SeededAllocator(T* seed, std::size_t size) noexcept : seed_(seed), size_(size) {}
  template <class U>
  explicit SeededAllocator(const SeededAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (seed_ != nullptr && !given_ && n <= size_) {
      given_ = true;
      return seed_;
    }
    return std::allocator<T>{}.allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (p == seed_) {
      given_ = false;
      return;
    }
    std::allocator<T>{}.deallocate(p, n);
  }
  SeededAllocator select_on_container_copy_construction() const noexcept { return {}; }
  friend bool operator==(const SeededAllocator& a, const SeededAllocator& b) noexcept { return a.seed_ == b.seed_; }

 private:
  T* seed_ = nullptr;
  std::size_t size_ = 0;
  bool given_ = false;
};

class LogicBlockState {
 public:
  // Every entry that holds a value, copied.
  using Snapshot = std::unordered_map<StateKey, VarVal, StateKeyHash, StateKeyEqual>;

  LogicBlockState() = default;
  LogicBlockState(const LogicBlockState&) = delete;
  LogicBlockState& operator=(const LogicBlockState&) = delete;

  // A new store with the descriptor's entries: its state variables, then its inputs, then its
  // outputs, each holding its default read by the variable's type (a default that does not read
  // gives an entry without a value; a later entry with the same key replaces an earlier one),
  // and for a register input or output block its register entry without a value. Config
  // variables are not stored. Never fails.
  static std::shared_ptr<LogicBlockState> from_descriptor(const LogicBlockDescriptor& descriptor);

  // Adds the entries the descriptor declares that the store lacks, with their defaults; entries
  // already present keep what they hold. For a store made from an earlier form of a descriptor.
  void add_missing(const LogicBlockDescriptor& descriptor);

  // A copy of the entry's value; none when the key is absent or its entry holds no value.
  std::optional<VarVal> get(StateKeyView key) const;
  std::optional<VarVal> get(const StateKey& key) const { return get(StateKeyView{key.kind, key.id}); }
  // Sets the entry to the value, adding it when absent.
  void insert_value(StateKey key, VarVal value);
  void insert_value(StateKeyView key, VarVal value);
  // insert_value of each, in order, under one hold of the lock; the values are moved out.
  void insert_values(std::span<StateWrite> writes);
  // As insert_value with the integer widened with its sign to Number::Int.
  void insert_number(StateKey key, std::int32_t value) { insert_entry(std::move(key), Number::Int(value)); }
  void insert_entry(StateKey key, Number value) { insert_value(std::move(key), VarVal{value}); }
  // Removes the entry: its value, or none when it was absent or held none.
  std::optional<VarVal> remove(StateKeyView key);
  std::optional<VarVal> remove(const StateKey& key) { return remove(StateKeyView{key.kind, key.id}); }
  // Removes the entry only while it holds exactly this integer; answers whether it did.
  bool remove_if_holds(StateKeyView key, std::int64_t value);
  Snapshot snapshot() const;

 private:
  friend class StatePool;
  struct Entry {
    StateKey key;
    std::optional<VarVal> value;
  };
  using Entries = std::vector<Entry, SeededAllocator<Entry>>;

  // A store whose first `size` entries take the storage at `seed`.
  LogicBlockState(Entry* seed, std::size_t size) : entries_(SeededAllocator<Entry>(seed, size)) {}
  // Takes the entries (each key once).
  void take(Entries entries);
  // Positions in the list by key, kept once the list is longer than this.
  static constexpr std::size_t kIndexedFrom = 24;
  using Index = boost::unordered_flat_map<StateKey, std::uint32_t, StateKeyHash, StateKeyEqual>;

  // The descriptor's entries with their defaults, each key once.
  static Entries entries_of(const LogicBlockDescriptor& descriptor);
  // The position of the key in the list, or none; the caller holds the lock.
  const Entry* find(StateKeyView key) const noexcept;
  Entry* find(StateKeyView key) noexcept {
    return const_cast<Entry*>(static_cast<const LogicBlockState*>(this)->find(key));
  }
  // Appends an entry whose key is absent; the caller holds the lock exclusively.
  void append(StateKey key, std::optional<VarVal> value);
  void set(StateKeyView key, VarVal&& value);
  // Removes the entry (the last one takes its place); the caller holds the lock exclusively.
  void erase(Entry* entry);

  mutable std::mutex lock_;
  Entries entries_;
  std::unique_ptr<Index> index_;  // none while the list is short
};

using SharedBlockState = std::shared_ptr<LogicBlockState>;

// Makes stores as from_descriptor does, side by side: each one with the room for its
// descriptor's entries right behind it, in blocks of memory that grow with the number made and
// live as long as any store made in them. Not synchronised: its owner makes one store at a time.
class StatePool {
 public:
  StatePool() = default;
  StatePool(const StatePool&) = delete;
  StatePool& operator=(const StatePool&) = delete;

  SharedBlockState make(const LogicBlockDescriptor& descriptor);

 private:
  struct Chunk;
  std::shared_ptr<Chunk> chunk_;  // the block the next store goes into
  std::size_t made_bytes_ = 0;    // of every store made so far
};

}  // namespace commons::logic::state
