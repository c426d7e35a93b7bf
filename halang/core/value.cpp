#include "halang/core/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "halang/core/opcode.hpp"

namespace halang::core {

// ---- texts -----------------------------------------------------------------

namespace {
std::size_t text_bytes(std::size_t size) noexcept { return offsetof(TextRep, data) + size + 1; }
// What a text is counted as against the memory budget: its 16-byte header and its bytes.
static_assert(offsetof(TextRep, data) == 16);
}  // namespace

TextRep* TextRep::make_uninitialized(std::size_t size) {
  if (size > UINT32_MAX) throw std::bad_alloc();
  take_memory(text_bytes(size));
  void* mem = std::malloc(text_bytes(size));
  if (mem == nullptr) {
    give_memory(text_bytes(size));
    throw std::bad_alloc();
  }
  auto* rep = static_cast<TextRep*>(mem);
  new (&rep->refs) std::atomic<std::uint32_t>(1);
  new (&rep->hash) std::atomic<std::size_t>(0);
  rep->size = static_cast<std::uint32_t>(size);
  rep->data[size] = '\0';
  return rep;
}

TextRep* TextRep::make(std::string_view text) {
  TextRep* rep = make_uninitialized(text.size());
  if (!text.empty()) std::memcpy(rep->data, text.data(), text.size());
  return rep;
}

// A count of 1 is the caller's own reference, which no other thread can copy or drop: the text is
// freed without the atomic decrement (the acquire load orders the other threads' earlier drops
// before the free).
void TextRep::release(TextRep* rep) noexcept {
  if (rep->refs.load(std::memory_order_acquire) == 1 || rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    give_memory(text_bytes(rep->size));
    std::free(rep);
  }
}

std::size_t TextRep::first_key_hash() const noexcept {
  const std::size_t h = TextKeyHash{}(std::string_view(data, size));
  hash.store(h, std::memory_order_relaxed);
  return h;
}

// ---- values ----------------------------------------------------------------

Value Value::from_string(std::string_view text) { return adopt_text(TextRep::make(text)); }

void Value::release() noexcept {
  if (kind_ == ValueKind::String)
    TextRep::release(s_);
  else if (kind_ == ValueKind::Object)
    o_->release();
  kind_ = ValueKind::Int;
  i_ = 0;
}

namespace {
template <class T>
void destroy_as(void* p) noexcept {
  delete static_cast<T*>(p);
}

template <class T>
T* contents(const Value& v, AnyUnderlyingType type) noexcept {
  if (!v.is_object() || v.as_object()->type() != type) return nullptr;
  return static_cast<T*>(v.as_object()->underlying());
}
}  // namespace

// ---- arrays ----------------------------------------------------------------

// An array object is counted against the memory budget as its header and the Any that holds it.
static_assert(sizeof(ArrayObject) == 3 * sizeof(void*));
// Elements move by their bytes when the storage grows.
static_assert(sizeof(Value) == 16 && alignof(Value) <= alignof(std::max_align_t));

ArrayObject::~ArrayObject() {
  clear();
  if (data_ != nullptr) {
    std::free(data_);
    give_memory(capacity_ * sizeof(Value));
  }
}

const Value& ArrayObject::at(std::size_t i) const {
  if (i >= size_) throw std::out_of_range("array index out of range");
  return data_[i];
}

void ArrayObject::clear() noexcept {
  for (std::size_t i = 0; i < size_; ++i) data_[i].~Value();
  size_ = 0;
}

const Value* ArrayObject::grow(const Value* keep) {
  const std::less<const Value*> before;
  const bool own = keep != nullptr && !before(keep, data_) && before(keep, data_ + size_);
  const std::size_t index = own ? static_cast<std::size_t>(keep - data_) : 0;
  reallocate(size_ + std::max<std::size_t>(size_, 1));
  return own ? data_ + index : keep;
}

void ArrayObject::reallocate(std::size_t n) {
  if (n > PTRDIFF_MAX / sizeof(Value)) throw std::length_error("array too large");
  const std::size_t bytes = n * sizeof(Value);
  take_memory(bytes);
  // (A value holds no pointer to itself: moving its bytes moves it.)
  void* grown = std::realloc(static_cast<void*>(data_), bytes);
  if (grown == nullptr) {
    give_memory(bytes);
    throw std::bad_alloc();
  }
  data_ = static_cast<Value*>(grown);
  give_memory(capacity_ * sizeof(Value));
  capacity_ = n;
}

// ---- maps ------------------------------------------------------------------

namespace {
// What a map's key is counted as: the standard string's bytes beyond its 15 inline ones, and the
// terminating NUL with them.
constexpr std::size_t key_bytes(std::size_t size) noexcept { return size > 15 ? size + 1 : 0; }
}  // namespace

// What the memory budget counts for a map's header and for each of its entries.
static_assert(sizeof(MapObject) == 56 && sizeof(MapObject::Entry) == 64);

MapObject::Entry* MapObject::no_entries_[1] = {nullptr};

MapObject::~MapObject() {
  Entry* e = head_;
  head_ = nullptr;
  size_ = 0;
  while (e != nullptr) {  // in the map's order
    Entry* next = e->next_;
    drop(e);
    e = next;
  }
  if (buckets_ != no_entries_) Charged<Entry*>{}.deallocate(buckets_, bucket_count());
}

std::size_t MapObject::bucket_size(std::size_t bucket) const noexcept {
  const Entry* first = buckets_[bucket];
  return first != nullptr ? first->bucket_size_ : 0;
}

Value* MapObject::find(std::string_view key) noexcept {
  const std::uint64_t hash = TextKeyHash{}(key);
  Entry* e = buckets_[count_.remainder(hash)];
  for (std::uint32_t left = e != nullptr ? e->bucket_size_ : 0; left != 0; --left, e = e->next_)
    if (e->hash_ == hash && e->key() == key) return &e->value_;
  return nullptr;
}

bool MapObject::insert(std::string_view key, Value value) {
  if (find(key) != nullptr) return false;
  insert_absent(key, TextKeyHash{}(key), std::move(value));
  return true;
}

void MapObject::insert_absent(std::string_view key, std::uint64_t hash, Value&& value) {
  // Sizes are kept in 32 bits (no memory budget holds that many entries).
  if (size_ >= UINT32_MAX || key.size() > UINT32_MAX) throw std::bad_alloc();
  // The key, then the entry, then the grown buckets, as the standard map allocates them.
  const std::size_t charge = key_bytes(key.size());
  take_memory(charge);
  void* mem = nullptr;
  try {
    mem = Charged<Entry>{}.allocate(1);
  } catch (...) {
    give_memory(charge);
    throw;
  }
  Entry* e = new (mem) Entry;
  e->next_ = nullptr;
  e->bucket_size_ = 0;
  e->size_ = static_cast<std::uint32_t>(key.size());
  e->hash_ = hash;
  if (key.size() > Entry::kInlineKey) {
    e->heap_ = static_cast<char*>(std::malloc(key.size()));
    if (e->heap_ == nullptr) {
      e->size_ = 0;
      drop(e);
      give_memory(charge);
      throw std::bad_alloc();
    }
  }
  if (!key.empty()) std::memcpy(const_cast<char*>(e->key_data()), key.data(), key.size());

  // The growth rule of the standard map (`std::unordered_map`, maximal load factor 1): its state
  // changes only once the buckets have grown.
  std::__detail::_Prime_rehash_policy rule;
  rule._M_next_resize = next_resize_;
  try {
    const auto [grow, count] = rule._M_need_rehash(bucket_count(), size_, 1);
    if (grow) rehash(count);
  } catch (...) {
    drop(e);
    throw;
  }
  next_resize_ = rule._M_next_resize;

  e->value_ = std::move(value);
  place(buckets_[count_.remainder(hash)], e);
  ++size_;
}

// `entry` joins the bucket whose first entry is `first`: first in it, and a bucket that was empty
// first in the map.
void MapObject::place(Entry*& first, Entry* entry) noexcept {
  if (first != nullptr) {
    put_first(first, entry);
    return;
  }
  entry->next_ = head_;
  entry->bucket_size_ = 1;
  head_ = entry;
  first = entry;
}

// Places the entries in `count` buckets: in the map's order, each entry first in its bucket, a
// bucket's first entry first in the map.
void MapObject::rehash(std::size_t count) {
  Entry** fresh = Charged<Entry*>{}.allocate(count);
  std::fill_n(fresh, count, nullptr);
  const FixedDivisor by(count);
  Entry* e = head_;
  head_ = nullptr;
  while (e != nullptr) {
    Entry* next = e->next_;
    place(fresh[by.remainder(e->hash_)], e);
    e = next;
  }
  if (buckets_ != no_entries_) Charged<Entry*>{}.deallocate(buckets_, bucket_count());
  buckets_ = fresh;
  count_ = by;
}

// `entry` becomes the first of the bucket whose first entry is `first`: it is linked behind it and
// the two swap their contents, so that the bucket keeps its first entry (and the bucket its size).
void MapObject::put_first(Entry* first, Entry* entry) noexcept {
  entry->next_ = first->next_;
  first->next_ = entry;
  std::swap(first->size_, entry->size_);
  std::swap(first->hash_, entry->hash_);
  char key[Entry::kInlineKey];
  std::memcpy(key, first->inline_, sizeof key);
  std::memcpy(first->inline_, entry->inline_, sizeof key);
  std::memcpy(entry->inline_, key, sizeof key);
  first->value_.swap(entry->value_);
  ++first->bucket_size_;
}

void MapObject::drop(Entry* entry) noexcept {
  const std::size_t size = entry->size_;
  if (size > Entry::kInlineKey) std::free(entry->heap_);
  entry->~Entry();
  give_memory(key_bytes(size));
  Charged<Entry>{}.deallocate(entry, 1);
}

Value Value::new_array() { return new_array(ArrayObject()); }

Value Value::new_array(ArrayObject elements) {
  auto* a = new ArrayObject(std::move(elements));
  return adopt_object(Any::make(AnyUnderlyingType::Array, a, &destroy_as<ArrayObject>));
}

Value Value::new_map() {
  auto* m = new MapObject();
  return adopt_object(Any::make(AnyUnderlyingType::Map, m, &destroy_as<MapObject>));
}

Value Value::new_http_client() {
  return adopt_object(Any::make(AnyUnderlyingType::HttpClient, new HttpClient(), &destroy_as<HttpClient>));
}

ArrayObject* Value::array() const noexcept { return contents<ArrayObject>(*this, AnyUnderlyingType::Array); }
MapObject* Value::map() const noexcept { return contents<MapObject>(*this, AnyUnderlyingType::Map); }
HttpClient* Value::http_client() const noexcept { return contents<HttpClient>(*this, AnyUnderlyingType::HttpClient); }
SplitIterator* Value::split_iterator() const noexcept {
  return contents<SplitIterator>(*this, AnyUnderlyingType::SplitIterator);
}

// ---- objects and the heap --------------------------------------------------

namespace {
constinit thread_local Heap* t_current_heap = nullptr;
// A heap that tracks no object, the run heap outside runs.
constinit Heap g_no_heap;
const Heap* no_heap() noexcept { return &g_no_heap; }
}  // namespace

namespace detail {
constinit thread_local const Heap* t_run_heap = &g_no_heap;
}  // namespace detail

namespace {
// What an object costs beside the contents its containers allocate.
std::size_t object_bytes(AnyUnderlyingType type) noexcept {
  switch (type) {
    case AnyUnderlyingType::Array:
      return sizeof(Any) + sizeof(ArrayObject);
    case AnyUnderlyingType::Map:
      return sizeof(Any) + sizeof(MapObject);
    case AnyUnderlyingType::HttpClient:
      return sizeof(Any) + sizeof(HttpClient);
    case AnyUnderlyingType::SplitIterator:
      return sizeof(Any) + sizeof(SplitIterator);
  }
  return sizeof(Any);
}
}  // namespace

Any* Any::make(AnyUnderlyingType type, void* underlying, Destroy destroy) {
  try {
    take_memory(object_bytes(type));
  } catch (...) {
    destroy(underlying);
    throw;
  }
  Any* any = new (std::nothrow) Any(type, underlying, destroy);
  if (any == nullptr) {
    give_memory(object_bytes(type));
    destroy(underlying);
    throw std::bad_alloc();
  }
  if (Heap* heap = t_current_heap) heap->adopt(any);
  return any;
}

namespace {
// Objects whose last reference went while another object was being destroyed, linked through
// their `next_`: destroying them one after the other, rather than from inside each other's
// destruction, keeps the native stack flat however deeply objects nest.
thread_local Any* t_dying = nullptr;
thread_local bool t_destroying = false;
}  // namespace

void Any::release() noexcept {
  if (heap_ == detail::t_run_heap) {
    // An object of the run going on here (see `retain`).
    const std::uint32_t n = refs_.load(std::memory_order_relaxed);
    if (n != 1) {
      refs_.store(n - 1, std::memory_order_relaxed);
      return;
    }
  } else if (refs_.load(std::memory_order_acquire) != 1 && refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    // As for texts, a count of 1 is the caller's own reference: no other thread can take it.
    return;
  }
  if (heap_ != nullptr) heap_->unlink(this);
  next_ = t_dying;
  t_dying = this;
  if (t_destroying) return;
  t_destroying = true;
  while (Any* a = t_dying) {
    t_dying = a->next_;
    a->destroy_(a->ptr_);
    give_memory(object_bytes(a->type_));
    delete a;
  }
  t_destroying = false;
}

Heap* Heap::current() noexcept { return t_current_heap; }

Heap::Scope::Scope(Heap* heap) noexcept : saved_(t_current_heap) {
  t_current_heap = heap;
  detail::t_run_heap = heap != nullptr ? heap : no_heap();
}
Heap::Scope::~Scope() {
  t_current_heap = saved_;
  detail::t_run_heap = saved_ != nullptr ? saved_ : no_heap();
}

void Heap::adopt(Any* any) noexcept {
  if (any->heap_ != nullptr) return;
  any->heap_ = this;
  any->prev_ = nullptr;
  any->next_ = head_;
  if (head_ != nullptr) head_->prev_ = any;
  head_ = any;
  ++count_;
}

void Heap::unlink(Any* any) noexcept {
  if (any->prev_ != nullptr)
    any->prev_->next_ = any->next_;
  else
    head_ = any->next_;
  if (any->next_ != nullptr) any->next_->prev_ = any->prev_;
  any->heap_ = nullptr;
  any->prev_ = any->next_ = nullptr;
  --count_;
}

namespace {
// Calls f for every object value held directly by an object.
template <class F>
void for_each_child(Any* any, F&& f) {
  if (any->type() == AnyUnderlyingType::Array) {
    for (const Value& v : *static_cast<ArrayObject*>(any->underlying()))
      if (v.is_object()) f(v.as_object());
  } else if (any->type() == AnyUnderlyingType::Map) {
    for (const MapObject::Entry& e : *static_cast<MapObject*>(any->underlying()))
      if (e.value().is_object()) f(e.value().as_object());
  }
}
}  // namespace

void Heap::release_all() noexcept {
  if (head_ == nullptr) return;
  // Trial deletion: an object whose count exceeds the references from other tracked objects is
  // held from outside; it and everything it reaches survive. The rest is garbage, cycles
  // included.
  for (Any* a = head_; a != nullptr; a = a->next_) a->scratch_ = a->refs();
  for (Any* a = head_; a != nullptr; a = a->next_)
    for_each_child(a, [this](Any* c) {
      if (c->heap_ == this) --c->scratch_;
    });
  std::vector<Any*> work;
  for (Any* a = head_; a != nullptr; a = a->next_)
    if (a->scratch_ > 0) work.push_back(a);
  for (Any* a : work) a->scratch_ = -1;  // -1 marks reachable
  while (!work.empty()) {
    Any* a = work.back();
    work.pop_back();
    for_each_child(a, [this, &work](Any* c) {
      if (c->heap_ == this && c->scratch_ != -1) {
        c->scratch_ = -1;
        work.push_back(c);
      }
    });
  }
  std::vector<Any*> garbage;
  std::vector<Any*> survivors;
  for (Any* a = head_; a != nullptr; a = a->next_) (a->scratch_ == -1 ? survivors : garbage).push_back(a);
  // Hold every garbage object while its contents are dropped, so none is destroyed midway.
  for (Any* a : garbage) a->retain();
  for (Any* a : garbage) {
    if (a->type() == AnyUnderlyingType::Array) {
      ArrayObject drop;
      drop.swap(*static_cast<ArrayObject*>(a->underlying()));
    } else if (a->type() == AnyUnderlyingType::Map) {
      MapObject drop;
      drop.swap(*static_cast<MapObject*>(a->underlying()));
    }
  }
  for (Any* a : survivors) unlink(a);
  for (Any* a : garbage) a->release();
}

// ---- operators -------------------------------------------------------------

namespace {

bool is_zero_divisor(const Value& v) noexcept {
  if (v.is_int()) return v.as_int() == 0;
  return std::bit_cast<std::uint64_t>(v.as_double()) == 0;
}

std::optional<Value> arithmetic(Opcode op, const Value& l, const Value& r) {
  if (!l.is_number() || !r.is_number()) return std::nullopt;
  if (l.is_int() && r.is_int()) {
    const std::int64_t a = l.as_int();
    const std::int64_t b = r.as_int();
    std::int64_t out = 0;
    switch (op) {
      case Opcode::ADD:
        if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
        return Value::from_int(out);
      case Opcode::SUB:
        if (__builtin_sub_overflow(a, b, &out)) return std::nullopt;
        return Value::from_int(out);
      case Opcode::MUL:
        if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
        return Value::from_int(out);
      case Opcode::DIV:
        if (b == 0 || (a == INT64_MIN && b == -1)) return std::nullopt;
        return Value::from_int(a / b);
      case Opcode::MOD:
        if (b == 0 || (a == INT64_MIN && b == -1)) return std::nullopt;
        return Value::from_int(a % b);
      default:
        return std::nullopt;
    }
  }
  const double a = l.to_double();
  const double b = r.to_double();
  switch (op) {
    case Opcode::ADD:
      return Value::from_double(a + b);
    case Opcode::SUB:
      return Value::from_double(a - b);
    case Opcode::MUL:
      return Value::from_double(a * b);
    case Opcode::DIV:
      if (is_zero_divisor(r)) return std::nullopt;
      return Value::from_double(a / b);
    case Opcode::MOD:
      if (is_zero_divisor(r)) return std::nullopt;
      return Value::from_double(std::fmod(a, b));
    default:
      return std::nullopt;
  }
}

std::optional<Value> compare(Opcode op, const Value& l, const Value& r) {
  if (!l.is_number() || !r.is_number()) return std::nullopt;
  if (l.is_int() && r.is_int()) {
    const std::int64_t a = l.as_int();
    const std::int64_t b = r.as_int();
    switch (op) {
      case Opcode::LE:
        return Value::from_bool(a <= b);
      case Opcode::LT:
        return Value::from_bool(a < b);
      case Opcode::GE:
        return Value::from_bool(a >= b);
      default:
        return Value::from_bool(a > b);
    }
  }
  const double a = l.to_double();
  const double b = r.to_double();
  switch (op) {
    case Opcode::LE:
      return Value::from_bool(a <= b);
    case Opcode::LT:
      return Value::from_bool(a < b);
    case Opcode::GE:
      return Value::from_bool(a >= b);
    default:
      return Value::from_bool(a > b);
  }
}

std::optional<Value> bitwise(Opcode op, const Value& l, const Value& r) {
  if (!l.is_int() || !r.is_int()) return std::nullopt;
  const std::int64_t a = l.as_int();
  const std::int64_t b = r.as_int();
  switch (op) {
    case Opcode::BAND:
      return Value::from_int(a & b);
    case Opcode::BOR:
      return Value::from_int(a | b);
    case Opcode::XOR:
      return Value::from_int(a ^ b);
    case Opcode::SHL:
      if (b < 0) return std::nullopt;
      return Value::from_int(static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << (b & 63)));
    case Opcode::SHR:
      if (b < 0) return std::nullopt;
      return Value::from_int(a >> (b & 63));
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Value> binary_operation(std::uint8_t opcode, const Value& l, const Value& r) {
  const auto op = static_cast<Opcode>(opcode);
  switch (op) {
    case Opcode::ADD:
    case Opcode::SUB:
    case Opcode::MUL:
    case Opcode::DIV:
    case Opcode::MOD:
      return arithmetic(op, l, r);
    case Opcode::EQ:
      return Value::from_bool(script_equal(l, r));
    case Opcode::NE:
      return Value::from_bool(!script_equal(l, r));
    case Opcode::LE:
    case Opcode::LT:
    case Opcode::GE:
    case Opcode::GT:
      return compare(op, l, r);
    case Opcode::AND:
      if (!l.is_bool() || !r.is_bool()) return std::nullopt;
      return Value::from_bool(l.as_bool() && r.as_bool());
    case Opcode::OR:
      if (!l.is_bool() || !r.is_bool()) return std::nullopt;
      return Value::from_bool(l.as_bool() || r.as_bool());
    case Opcode::BAND:
    case Opcode::BOR:
    case Opcode::SHL:
    case Opcode::SHR:
    case Opcode::XOR:
      return bitwise(op, l, r);
    default:
      return std::nullopt;
  }
}

std::optional<Value> unary_operation(std::uint8_t opcode, const Value& v) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::NEG:
      if (v.is_int()) return Value::from_int(static_cast<std::int64_t>(0ULL - static_cast<std::uint64_t>(v.as_int())));
      if (v.is_double())
        return Value::from_double(std::bit_cast<double>(std::bit_cast<std::uint64_t>(v.as_double()) ^ (1ULL << 63)));
      if (v.is_bool()) return Value::from_bool(!v.as_bool());
      return std::nullopt;
    case Opcode::BNOT:
      if (v.is_int()) return Value::from_int(~v.as_int());
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

bool script_equal(const Value& a, const Value& b) noexcept {
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) return a.as_int() == b.as_int();
    return std::bit_cast<std::uint64_t>(a.to_double()) == std::bit_cast<std::uint64_t>(b.to_double());
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::String:
      return a.as_string() == b.as_string();
    case ValueKind::Bool:
      return a.as_bool() == b.as_bool();
    default:
      return false;  // objects are never equal, not even to themselves
  }
}

bool strict_equal(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Int:
      return a.as_int() == b.as_int();
    case ValueKind::Double:
      return std::bit_cast<std::uint64_t>(a.as_double()) == std::bit_cast<std::uint64_t>(b.as_double());
    case ValueKind::Bool:
      return a.as_bool() == b.as_bool();
    case ValueKind::String:
      return a.as_string() == b.as_string();
    case ValueKind::Object:
      return a.as_object() == b.as_object();
  }
  return false;
}

}  // namespace halang::core
