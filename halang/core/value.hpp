#pragma once
// Script values: the datum of every register, stack slot, constant, native argument and result.
//
// A value is a kind byte and an inline payload (16 bytes): Int, Double and Bool by value, a
// String as a reference to an immutable, counted text, an Object as a counted reference to an
// `Any`. Copies of an Object share the object; copies of a String behave as separate texts
// (texts are never changed in place, so sharing the bytes is not observable). Only texts and
// objects allocate.
//
// Texts, arrays, maps and the other objects count their bytes against the memory budget of the
// run that is going on (`take_memory` in limits.hpp): `Charged` is the allocator of every
// container that a script can grow.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "halang/core/hash.hpp"
#include "halang/core/limits.hpp"

namespace halang::core {

// The standard allocator, counting what it holds against the running machine's memory budget;
// allocation beyond it throws std::bad_alloc.
template <class T>
struct Charged {
  using value_type = T;
  Charged() noexcept = default;
  template <class U>
  Charged(const Charged<U>&) noexcept {}
  T* allocate(std::size_t n) {
    take_memory(n * sizeof(T));
    try {
      return std::allocator<T>{}.allocate(n);
    } catch (...) {
      give_memory(n * sizeof(T));
      throw;
    }
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::allocator<T>{}.deallocate(p, n);
    give_memory(n * sizeof(T));
  }
  friend bool operator==(const Charged&, const Charged&) noexcept { return true; }
};

enum class ValueKind : std::uint8_t { Int = 0, String = 1, Double = 2, Bool = 3, Object = 4 };

enum class AnyUnderlyingType : std::uint8_t { Array = 2, HttpClient = 3, SplitIterator = 4, Map = 5 };

class Any;
class Heap;
class Value;

// The hash of the texts that key map objects and request headers (kept with a text once computed).
// It is deliberately not noexcept: the standard library then keeps each header's hash code in its
// node, which is what a header counts against the memory budget.
struct TextKeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
// Text held by objects (request parts, split state).
using ObjectText = std::basic_string<char, std::char_traits<char>, Charged<char>>;
class MapObject;
class ArrayObject;

// An immutable, NUL-terminated, counted text of at most 2^32 - 1 bytes. It keeps its key hash once
// a map look-up has asked for it (the bytes never change once the text is made).
struct TextRep {
  std::atomic<std::uint32_t> refs;
  std::uint32_t size;
  mutable std::atomic<std::size_t> hash;  // TextKeyHash of the bytes, or 0 while not yet computed
  char data[1];                           // size + 1 bytes, the last one NUL

  static TextRep* make(std::string_view text);
  static TextRep* make_uninitialized(std::size_t size);  // data[size] is set to NUL
  static void release(TextRep* rep) noexcept;

  std::size_t key_hash() const noexcept {
    const std::size_t h = hash.load(std::memory_order_relaxed);
    return h != 0 ? h : first_key_hash();
  }

 private:
  std::size_t first_key_hash() const noexcept;  // computes and keeps the hash
};

class Value {
 public:
  Value() noexcept : kind_(ValueKind::Int), i_(0) {}
  Value(const Value& other) noexcept : kind_(other.kind_), bits_(other.bits_) { retain(); }
  Value(Value&& other) noexcept : kind_(other.kind_), bits_(other.bits_) {
    other.kind_ = ValueKind::Int;
    other.i_ = 0;
  }
  Value& operator=(const Value& other) noexcept {
    if (this != &other) {
      Value copy(other);
      swap(copy);
    }
    return *this;
  }
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      Value moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  ~Value() {
    if (owns_heap()) release();
  }

  static Value from_int(std::int64_t v) noexcept {
    Value r;
    r.i_ = v;
    return r;
  }
  static Value from_double(double v) noexcept {
    Value r;
    r.kind_ = ValueKind::Double;
    r.d_ = v;
    return r;
  }
  static Value from_bool(bool v) noexcept {
    Value r;
    r.kind_ = ValueKind::Bool;
    r.bits_ = 0;
    r.b_ = v;
    return r;
  }
  static Value from_string(std::string_view text);
  // Takes over one reference of the text.
  static Value adopt_text(TextRep* rep) noexcept {
    Value r;
    r.kind_ = ValueKind::String;
    r.s_ = rep;
    return r;
  }
  // Takes over one reference of the object.
  static Value adopt_object(Any* any) noexcept {
    Value r;
    r.kind_ = ValueKind::Object;
    r.o_ = any;
    return r;
  }
  static Value new_array();
  static Value new_array(ArrayObject elements);
  static Value new_map();
  static Value new_http_client();

  ValueKind kind() const noexcept { return kind_; }
  bool is_int() const noexcept { return kind_ == ValueKind::Int; }
  bool is_double() const noexcept { return kind_ == ValueKind::Double; }
  bool is_bool() const noexcept { return kind_ == ValueKind::Bool; }
  bool is_string() const noexcept { return kind_ == ValueKind::String; }
  bool is_object() const noexcept { return kind_ == ValueKind::Object; }
  bool is_number() const noexcept { return kind_ == ValueKind::Int || kind_ == ValueKind::Double; }

  // Payload accessors: the value must be of that kind.
  std::int64_t as_int() const noexcept { return i_; }
  double as_double() const noexcept { return d_; }
  bool as_bool() const noexcept { return b_; }
  std::string_view as_string() const noexcept { return {s_->data, s_->size}; }
  const char* c_str() const noexcept { return s_->data; }
  // The text's map key hash (`TextKeyHash` of its bytes), kept with the text once computed.
  std::size_t text_hash() const noexcept { return s_->key_hash(); }
  Any* as_object() const noexcept { return o_; }
  double to_double() const noexcept { return kind_ == ValueKind::Int ? static_cast<double>(i_) : d_; }

  // The object's contents, or null when the value is not an object of that kind.
  ArrayObject* array() const noexcept;
  MapObject* map() const noexcept;
  struct HttpClient* http_client() const noexcept;
  struct SplitIterator* split_iterator() const noexcept;

  void set_int(std::int64_t v) noexcept { *this = from_int(v); }
  void set_double(double v) noexcept { *this = from_double(v); }
  void set_bool(bool v) noexcept { *this = from_bool(v); }
  void set_string(std::string_view text) { *this = from_string(text); }

  void swap(Value& other) noexcept {
    std::swap(kind_, other.kind_);
    std::swap(bits_, other.bits_);
  }

  // True for the kinds whose payload holds a reference (String, Object).
  bool owns_heap() const noexcept {
    constexpr unsigned kHeapKinds =
        1U << static_cast<unsigned>(ValueKind::String) | 1U << static_cast<unsigned>(ValueKind::Object);
    return (kHeapKinds >> static_cast<unsigned>(kind_) & 1U) != 0;  // one test instead of two
  }

 private:
  friend class Vm;
  void retain() const noexcept;
  void release() noexcept;

  ValueKind kind_;
  union {
    std::int64_t i_;
    double d_;
    bool b_;
    TextRep* s_;
    Any* o_;
    std::uint64_t bits_;
  };
};

static_assert(sizeof(Value) == 16);

// The elements of an array object. Its storage grows through realloc, since a value is two plain
// words that move with their bytes: a large array then grows without copying its elements, and the
// pages it already filled are not faulted in again. Capacities, and what is counted against the
// memory budget, are those of the standard vector: full, the storage grows to twice the size (one
// element from none) or to what `reserve` asks for, and the new size is counted before the old is
// given back.
class ArrayObject {
 public:
  using value_type = Value;
  using size_type = std::size_t;
  using iterator = Value*;
  using const_iterator = const Value*;

  ArrayObject() noexcept = default;
  ArrayObject(ArrayObject&& other) noexcept : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
  }
  ArrayObject& operator=(ArrayObject&& other) noexcept {
    ArrayObject moved(std::move(other));
    swap(moved);
    return *this;
  }
  ArrayObject(const ArrayObject&) = delete;
  ArrayObject& operator=(const ArrayObject&) = delete;
  ~ArrayObject();

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  Value* data() noexcept { return data_; }
  const Value* data() const noexcept { return data_; }
  Value& operator[](std::size_t i) noexcept { return data_[i]; }
  const Value& operator[](std::size_t i) const noexcept { return data_[i]; }
  const Value& at(std::size_t i) const;
  Value& back() noexcept { return data_[size_ - 1]; }
  Value* begin() noexcept { return data_; }
  Value* end() noexcept { return data_ + size_; }
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept { return data_ + size_; }

  // Storage for at least n elements; throws std::bad_alloc beyond the memory budget.
  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // Appends a copy of, or moves in, v (which may be one of the array's own elements); throws
  // std::bad_alloc, leaving the array and v as they were, where the storage cannot grow.
  void push_back(const Value& v);
  void push_back(Value&& v);
  // Appends an unset element (the Int 0) and gives it.
  Value& emplace_back();
  // Drops every element, first to last, keeping the storage.
  void clear() noexcept;
  void swap(ArrayObject& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

 private:
  // Makes room for one more element, as the standard vector grows; gives where `keep` (the value
  // being appended, perhaps one of the array's own elements) lies afterwards.
  const Value* grow(const Value* keep);
  void reallocate(std::size_t n);

  Value* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A map object: entries of a text key and a value, no two keys equal.
//
// Buckets and the order in which the entries are walked follow one fixed rule, that of the standard
// library's (libstdc++) `std::unordered_map` keyed by `TextKeyHash`: its prime bucket counts at a
// load factor of at most 1, an entry in bucket hash % count, a new entry first in its bucket, a
// bucket that gets its first entry first in the map, and a growth that places the entries again in
// the map's order. A look-up is charged for the entries of the key's bucket and `map::keys` gives the
// map's order, so both are fixed by that rule; the memory budget counts what that map
// allocates: 64 bytes an entry, a key longer than 15 bytes its size plus one, eight bytes a bucket
// beyond the first.
//
// Each bucket points at its first entry, which keeps the bucket's size: a look-up reads the bucket,
// compares the first entry by hash, size and bytes, and walks further only while the bucket goes on.
// Entries of one bucket follow each other in one list of the whole map; an entry is put first in
// its bucket by linking it behind the first and swapping the two entries' contents.
class MapObject {
 public:
  class Entry {
   public:
    std::string_view key() const noexcept { return {key_data(), size_}; }
    const char* key_data() const noexcept { return size_ <= kInlineKey ? inline_ : heap_; }
    std::uint32_t key_size() const noexcept { return size_; }
    std::uint64_t hash() const noexcept { return hash_; }
    Value& value() noexcept { return value_; }
    const Value& value() const noexcept { return value_; }
    const Entry* next() const noexcept { return next_; }
    // The entries of the bucket that this entry is the first of.
    std::uint32_t bucket_size() const noexcept { return bucket_size_; }

   private:
    friend class MapObject;
    static constexpr std::uint32_t kInlineKey = 24;

    Entry* next_;
    std::uint32_t bucket_size_;  // kept by the first entry of a bucket
    std::uint32_t size_;
    std::uint64_t hash_;
    union {
      char inline_[kInlineKey];  // keys of up to 24 bytes
      char* heap_;
    };
    Value value_;
  };

  template <class E>
  class Walk {
   public:
    using value_type = E;
    using difference_type = std::ptrdiff_t;
    Walk() noexcept = default;
    explicit Walk(E* e) noexcept : e_(e) {}
    E& operator*() const noexcept { return *e_; }
    E* operator->() const noexcept { return e_; }
    Walk& operator++() noexcept {
      e_ = const_cast<E*>(e_->next());
      return *this;
    }
    Walk operator++(int) noexcept {
      Walk w = *this;
      ++*this;
      return w;
    }
    bool operator==(const Walk&) const noexcept = default;

   private:
    E* e_ = nullptr;
  };

  MapObject() noexcept = default;
  MapObject(MapObject&& other) noexcept { swap(other); }
  MapObject& operator=(MapObject&& other) noexcept {
    MapObject moved(std::move(other));
    swap(moved);
    return *this;
  }
  MapObject(const MapObject&) = delete;
  MapObject& operator=(const MapObject&) = delete;
  ~MapObject();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t bucket_count() const noexcept { return count_.divisor(); }
  std::size_t bucket_size(std::size_t bucket) const noexcept;
  // The first entry of the bucket of a key whose `TextKeyHash` is `hash`, or null.
  const Entry* bucket_of(std::uint64_t hash) const noexcept { return buckets_[count_.remainder(hash)]; }

  Walk<Entry> begin() noexcept { return Walk<Entry>(head_); }
  Walk<Entry> end() noexcept { return {}; }
  Walk<const Entry> begin() const noexcept { return Walk<const Entry>(head_); }
  Walk<const Entry> end() const noexcept { return {}; }

  // The value under the key, or null.
  Value* find(std::string_view key) noexcept;
  const Value* find(std::string_view key) const noexcept { return const_cast<MapObject*>(this)->find(key); }

  // Adds the entry key -> value where the key is absent (a present key keeps its value): true when
  // added. Throws std::bad_alloc beyond the memory budget, leaving the map and the value as they were.
  bool insert(std::string_view key, Value value);
  // Adds the entry of a key known to be absent, whose `TextKeyHash` is `hash`; the value is moved
  // in only once nothing can fail any more.
  void insert_absent(std::string_view key, std::uint64_t hash, Value&& value);

  void swap(MapObject& other) noexcept {
    std::swap(buckets_, other.buckets_);
    std::swap(count_, other.count_);
    std::swap(head_, other.head_);
    std::swap(size_, other.size_);
    std::swap(next_resize_, other.next_resize_);
  }

 private:
  void rehash(std::size_t count);
  void place(Entry*& first, Entry* entry) noexcept;
  static void put_first(Entry* first, Entry* entry) noexcept;
  static void drop(Entry* entry) noexcept;

  // The one bucket of a map that has never held an entry: a map's first entry always grows it.
  static Entry* no_entries_[1];

  Entry** buckets_ = no_entries_;
  FixedDivisor count_{1};
  Entry* head_ = nullptr;
  std::size_t size_ = 0;
  std::size_t next_resize_ = 0;  // the growth rule's state: entries the buckets take before growing
};

struct HttpClient {
  std::unordered_map<ObjectText, ObjectText, TextKeyHash, std::equal_to<>,
                     Charged<std::pair<const ObjectText, ObjectText>>>
      headers;
  ObjectText body;
  ObjectText method = "GET";
};

struct SplitIterator {
  ObjectText text;
  ObjectText separator;
  std::size_t position = 0;
  bool done = false;
};

// The object behind an Object value: a shared, counted pointer to the underlying object with
// its kind and its destroy function. Objects made while a machine runs are tracked by that
// machine's heap, which frees unreachable cycles when the machine is dropped.
class Any {
 public:
  using Destroy = void (*)(void*) noexcept;

  // A new object with one reference, tracked by the current heap (if any).
  static Any* make(AnyUnderlyingType type, void* underlying, Destroy destroy);

  AnyUnderlyingType type() const noexcept { return type_; }
  void* underlying() const noexcept { return ptr_; }
  std::uint32_t refs() const noexcept { return refs_.load(std::memory_order_relaxed); }
  void retain() noexcept;
  void release() noexcept;

 private:
  friend class Heap;
  Any(AnyUnderlyingType type, void* underlying, Destroy destroy) noexcept
      : refs_(1), type_(type), ptr_(underlying), destroy_(destroy) {}

  std::atomic<std::uint32_t> refs_;
  AnyUnderlyingType type_;
  Heap* heap_ = nullptr;  // beside the count, which every copy tests it with
  void* ptr_;
  Destroy destroy_;
  Any* prev_ = nullptr;
  Any* next_ = nullptr;
  std::int64_t scratch_ = 0;
};

// The objects of one machine. Collecting frees every tracked object that no outside reference
// keeps alive (cycles included) and lets the survivors go untracked.
class Heap {
 public:
  Heap() = default;
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  ~Heap() { release_all(); }

  void adopt(Any* any) noexcept;   // starts tracking an untracked object
  void unlink(Any* any) noexcept;  // stops tracking
  void release_all() noexcept;     // frees unreachable objects, detaches the others
  std::size_t size() const noexcept { return count_; }

  // The heap that objects made on this thread are tracked by (null outside runs).
  static Heap* current() noexcept;
  class Scope {
   public:
    explicit Scope(Heap* heap) noexcept;
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Heap* saved_;
  };

 private:
  Any* head_ = nullptr;
  std::size_t count_ = 0;
};

namespace detail {
// The heap of the run going on on this thread; outside runs a heap that no object belongs to.
extern constinit thread_local const Heap* t_run_heap;
}  // namespace detail

// The objects that a run makes are used by the thread running it alone (a machine, its values
// and its objects are used by one thread at a time; between runs a machine passes to another
// thread only through the host's own synchronisation), so while the run goes on their counts
// change by a plain load and store. Every other object (one that no run made, or one of a run
// that is not going on here) may be shared between threads: its count changes atomically.
inline void Any::retain() noexcept {
  if (heap_ == detail::t_run_heap) {
    refs_.store(refs_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return;
  }
  refs_.fetch_add(1, std::memory_order_relaxed);
}

inline void ArrayObject::push_back(const Value& v) {
  const Value* from = size_ == capacity_ ? grow(&v) : &v;
  new (data_ + size_) Value(*from);
  ++size_;
}

inline void ArrayObject::push_back(Value&& v) {
  const Value* from = size_ == capacity_ ? grow(&v) : &v;
  new (data_ + size_) Value(std::move(*const_cast<Value*>(from)));
  ++size_;
}

inline Value& ArrayObject::emplace_back() {
  if (size_ == capacity_) grow(nullptr);
  return *new (data_ + size_++) Value();
}

inline void Value::retain() const noexcept {
  if (kind_ == ValueKind::String)
    s_->refs.fetch_add(1, std::memory_order_relaxed);
  else if (kind_ == ValueKind::Object)
    o_->retain();
}

// Operators of the instruction set. A failure (kinds or values the operator does not take)
// gives no value.
std::optional<Value> binary_operation(std::uint8_t opcode, const Value& left, const Value& right);
std::optional<Value> unary_operation(std::uint8_t opcode, const Value& operand);
// Equality of EQ and NE: Int and Double compare as doubles by bit pattern; objects never equal.
bool script_equal(const Value& a, const Value& b) noexcept;
// Same kind and same payload (bits for doubles, identity for objects).
bool strict_equal(const Value& a, const Value& b) noexcept;
// Whether a register holding `held` may take `incoming`.
inline bool kinds_compatible(const Value& held, const Value& incoming) noexcept {
  if (held.is_number()) return incoming.is_number();
  return held.kind() == incoming.kind();
}

}  // namespace halang::core
