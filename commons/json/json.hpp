#pragma once
// The JSON record layer: every record of the system is declared once, here in terms of its
// fields, and is then read from a parsed JSON value (command arguments), read from JSON text or
// bytes (files, hub replies, stored texts), written as compact JSON, turned into a JSON value,
// and shown as a diagnostic text, all with the same keys, defaults and error texts.
//
// Usage
// -----
// Declare the record in its module's header, and its description in the module's .cpp:
//
//   // commons/logic/group.hpp
//   #include "commons/json/json.hpp"
//   struct LogicGroupMember { std::string block_id; std::int32_t pos_x = 0; std::int32_t pos_y = 0; };
//   struct LogicGroup {
//     std::string id;
//     std::optional<std::string> name;
//     std::vector<LogicGroupMember> blocks;
//     std::map<std::string, std::string> config;       // sorted map; json::OrderedMap keeps
//   };                                                  // document order instead
//   const commons::json::RecordDesc& json_record(commons::json::Tag<LogicGroupMember>);
//   const commons::json::RecordDesc& json_record(commons::json::Tag<LogicGroup>);
//
//   // commons/logic/group.cpp
//   namespace json = commons::json;
//   const json::RecordDesc& json_record(json::Tag<LogicGroupMember>) {
//     static const json::RecordDesc d = json::record<LogicGroupMember>("LogicGroupMember")
//         .field("block_id", &LogicGroupMember::block_id)   // required
//         .field("pos_x", &LogicGroupMember::pos_x)
//         .field("pos_y", &LogicGroupMember::pos_y);
//     return d;
//   }
//   const json::RecordDesc& json_record(json::Tag<LogicGroup>) {
//     static const json::RecordDesc d = json::record<LogicGroup>("LogicGroup")
//         .field_default("id", &LogicGroup::id, [] { return new_id(); })  // default by a function
//         .field("name", &LogicGroup::name)                  // std::optional: optional field
//         .field("blocks", &LogicGroup::blocks, json::Default)  // default: as T{} holds it
//         .field("config", &LogicGroup::config, json::Default).omit_empty();
//     return d;
//   }
//
// The declaration (json_record taking Tag<T>) is found by argument-dependent lookup, so it lives
// in the record's own namespace. Field modifiers apply to the field declared last:
// .named("io_type") sets the declared name shown in the diagnostic text where the JSON key
// differs ("ioType"); .omit_empty() leaves an empty list or map out when writing;
// .null_when_none() writes an absent optional field as null instead of leaving it out;
// .secret() masks the value in the diagnostic text. .no_array_form() on the record refuses the
// positional form (a record with a flattened part).
//
// Presence: a std::optional member is optional (absent or null: none), any other member is
// required unless json::Default is given (absent: the value that T{} holds) or field_default.
// Members are read into a T{} that the reader builds first, so T must be default-constructible.
//
// Unit enumerations:
//   enum class ScheduleSubtype { Climate, OnOff };
//   const commons::json::EnumDesc& json_enum(commons::json::Tag<ScheduleSubtype>);   // header
//   const json::EnumDesc& json_enum(json::Tag<ScheduleSubtype>) {                     // .cpp
//     static const json::EnumDesc d = json::enumeration<ScheduleSubtype>("ScheduleSubtype")
//         .variant(ScheduleSubtype::Climate, "CLIMATE", "Climate")   // value, JSON name, declared
//         .variant(ScheduleSubtype::OnOff, "ON_OFF", "OnOff");
//     return d;
//   }
//
// Members may be std::string, bool, the integer types (u8 u16 u32 u64 i8 i16 i32 i64), double,
// std::optional<X>, std::vector<X>, std::map<std::string, X>, json::OrderedMap<X>, json::Value
// (any JSON value, held unchanged; include "commons/json/value.hpp"), records and enumerations,
// and any type with a Codec. A custom codec gives a type its own JSON form, e.g. an id that is a
// plain JSON string and shows as ModuleId("abc"):
//
//   template <> struct commons::json::Codec<commons::modules::ModuleId>
//       : commons::json::StringWrapper<commons::modules::ModuleId, "ModuleId"> {};
//
// StringWrapper<T, Name> wants T(std::string) and t.str(). A codec written by hand has the five
// static functions of StringWrapper (read from a Reader, read from a Value, write, to_value,
// debug); for one field only, pass it as .field_with<MyCodec>("key", &T::member).
//
// Reading and writing:
//   commons::Result<LogicGroup> g = json::from_value<LogicGroup>(args);   // no positions
//   commons::Result<LogicGroup> g = json::from_text<LogicGroup>(text);    // " at line L column C"
//   std::string s = json::to_json(group);   json::write_json(buffer, group);
//   json::Value v = json::to_value(group);  std::string d = json::debug_text(group);
// Inside a hand-written reader over a json::Reader, json::read(reader, member) reads one member
// by its codec; json::read(value, member, ctx) does so over a Value. A payload whose tag comes
// after it is held with Reader::mark() and skip_value() and read later from Reader::resume();
// content buffered as a Value reads with ValueCtx::buffered set.
//
// Also here: json::parse_value / write_value (commons/json/value.hpp) for command arguments and
// any JSON value; the number forms and parse_i64 (commons/json/number.hpp); read_text_list and
// match_key for hand-written readers; Writer::field for one member of an object being written;
// DebugStruct for the diagnostic text of a type without a description, with masked() secrets.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commons/json/number.hpp"
#include "commons/json/reader.hpp"
#include "commons/json/writer.hpp"
#include "commons/result.hpp"

namespace commons::json {

// A parsed JSON value: objects keep their members in document order, integers (signed and
// unsigned) and floats stay apart. The full type is in "commons/json/value.hpp".
using Value = nlohmann::ordered_json;

template <class T>
struct Tag {};

enum class Presence : std::uint8_t { Required, Default, Optional };
inline constexpr Presence Required = Presence::Required;
inline constexpr Presence Default = Presence::Default;

// State of a read over a Value. `buffered` reads as content that was held back before its type
// was known: an enumeration also takes {} for its unit value, and a positional record with
// elements left over fails with "invalid length N, expected M elements in sequence".
struct ValueCtx {
  std::string error;
  bool buffered = false;
  bool masked = false;  // as Reader::set_masked: errors never show the value found
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// ---- descriptions ---------------------------------------------------------------------------

struct FieldOps {
  bool (*read_text)(Reader&, void*);
  bool (*read_value)(const Value&, void*, ValueCtx&);
  void (*write)(Writer&, const void*);
  void (*to_value)(Value&, const void*);
  void (*debug)(std::string&, const void*);
  bool (*is_none)(const void*);
  bool (*is_empty)(const void*);
  void (*reset)(void*);
};

struct FieldDesc {
  std::string key;   // JSON key
  std::string name;  // declared name, for the diagnostic text
  std::ptrdiff_t offset = 0;
  const FieldOps* ops = nullptr;
  Presence presence = Presence::Required;
  bool omit_empty = false;
  bool null_when_none = false;
  bool secret = false;
  std::function<void(void*)> make_default;  // empty: keep what T{} holds
};

struct RecordDesc {
  std::string name;        // type name
  std::string expecting;   // "struct Name"
  std::string positional;  // "struct Name with N elements"
  bool array_form = true;
  bool holds_secret = false;  // a field is secret: a value read in its place is never quoted
  std::vector<FieldDesc> fields;
  // Index of the field with this JSON key, or -1; `hint` is tried first.
  int find(std::string_view key, std::size_t hint) const noexcept;
  void finish();  // fills expecting and positional
};

struct EnumDesc {
  struct Variant {
    std::int64_t value;
    std::string json;
    std::string debug;
  };
  std::string name;
  std::vector<Variant> variants;
  std::string expected;  // "one of `a`, `b`, `c`", "`a` or `b`", "`a`"
  const Variant* by_value(std::int64_t v) const noexcept;
  const Variant* by_json(std::string_view j) const noexcept;
  void finish();
};

template <class T>
concept Described = requires {
  { json_record(Tag<T>{}) } -> std::same_as<const RecordDesc&>;
};
template <class T>
concept Enumerated = std::is_enum_v<T> && requires {
  { json_enum(Tag<T>{}) } -> std::same_as<const EnumDesc&>;
};

// ---- the drivers and scalar readers (record.cpp) --------------------------------------------

namespace detail {
bool read_record(Reader& r, const RecordDesc& d, void* obj);
bool read_record(const Value& v, const RecordDesc& d, void* obj, ValueCtx& ctx);
void write_record(Writer& w, const RecordDesc& d, const void* obj);
void record_to_value(Value& out, const RecordDesc& d, const void* obj);
void debug_record(std::string& out, const RecordDesc& d, const void* obj);

bool read_enum(Reader& r, const EnumDesc& d, std::int64_t& out);
bool read_enum(const Value& v, const EnumDesc& d, std::int64_t& out, ValueCtx& ctx);
std::string_view enum_json(const EnumDesc& d, std::int64_t v);
std::string_view enum_debug(const EnumDesc& d, std::int64_t v);

// Integers of one width: min..max, named "u8", "i32", ...
bool read_int(Reader& r, std::int64_t min, std::uint64_t max, std::string_view name, Number& out);
bool read_int(const Value& v, std::int64_t min, std::uint64_t max, std::string_view name, Number& out,
              ValueCtx& ctx);
bool read_f64(Reader& r, double& out);
bool read_f64(const Value& v, double& out, ValueCtx& ctx);
bool read_bool(const Value& v, bool& out, ValueCtx& ctx);
bool read_string(const Value& v, std::string& out, ValueCtx& ctx);
bool read_any(Reader& r, Value& out);
void copy_any(Value& out, const Value& v);
void write_any(Writer& w, const Value& v);
void debug_any(std::string& out, const Value& v);

// "invalid type: <found>, expected <expected>" for a Value.
bool invalid_type(const Value& v, std::string_view expected, ValueCtx& ctx);
// Sequence and map access without the full Value type.
bool is_null(const Value& v);
bool as_array(const Value& v, std::size_t& size, ValueCtx& ctx);
const Value& element(const Value& v, std::size_t i);
bool as_object(const Value& v, std::size_t& size, ValueCtx& ctx);
const std::string& member_key(const Value& v, std::size_t i);
const Value& member_value(const Value& v, std::size_t i);

void set_null(Value& v);
void set_bool(Value& v, bool b);
void set_i64(Value& v, std::int64_t i);
void set_u64(Value& v, std::uint64_t u);
void set_f64(Value& v, double f);
void set_string(Value& v, std::string_view s);
void set_array(Value& v);
Value& push(Value& array);
void set_object(Value& v);
Value& add(Value& object, std::string_view key);
}  // namespace detail

// ---- codecs ----------------------------------------------------------------------------------

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static bool read(const Value& v, std::string& out, ValueCtx& c) { return detail::read_string(v, out, c); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static void to_value(Value& v, const std::string& s) { detail::set_string(v, s); }
  static void debug(std::string& out, const std::string& s) { append_debug_string(out, s); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static bool read(const Value& v, bool& out, ValueCtx& c) { return detail::read_bool(v, out, c); }
  static void write(Writer& w, bool b) { w.boolean(b); }
  static void to_value(Value& v, bool b) { detail::set_bool(v, b); }
  static void debug(std::string& out, bool b) { out.append(b ? "true" : "false"); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return detail::read_f64(r, out); }
  static bool read(const Value& v, double& out, ValueCtx& c) { return detail::read_f64(v, out, c); }
  static void write(Writer& w, double d) { w.f64(d); }
  static void to_value(Value& v, double d) { detail::set_f64(v, d); }
  static void debug(std::string& out, double d) { append_debug_double(out, d); }
};

namespace detail {
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
struct Codec<I> {
  static constexpr std::int64_t kMin = static_cast<std::int64_t>(std::numeric_limits<I>::min());
  static constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
  static I get(const Number& n) {
    return n.kind == Number::Kind::Signed ? static_cast<I>(n.i) : static_cast<I>(n.u);
  }
  static bool read(Reader& r, I& out) {
    Number n;
    if (!detail::read_int(r, kMin, kMax, detail::int_name<I>(), n)) return false;
    out = get(n);
    return true;
  }
  static bool read(const Value& v, I& out, ValueCtx& c) {
    Number n;
    if (!detail::read_int(v, kMin, kMax, detail::int_name<I>(), n, c)) return false;
    out = get(n);
    return true;
  }
  static void write(Writer& w, I i) {
    if constexpr (std::is_signed_v<I>) w.i64(i); else w.u64(i);
  }
  static void to_value(Value& v, I i) {
    if constexpr (std::is_signed_v<I>) detail::set_i64(v, i); else detail::set_u64(v, i);
  }
  static void debug(std::string& out, I i) {
    if constexpr (std::is_signed_v<I>) append_i64(out, i); else append_u64(out, i);
  }
};

template <class X>
struct Codec<std::optional<X>> {
  static bool read(Reader& r, std::optional<X>& out) {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    return Codec<X>::read(r, out.emplace());
  }
  static bool read(const Value& v, std::optional<X>& out, ValueCtx& c) {
    if (detail::is_null(v)) {
      out.reset();
      return true;
    }
    return Codec<X>::read(v, out.emplace(), c);
  }
  static void write(Writer& w, const std::optional<X>& o) {
    if (o) Codec<X>::write(w, *o); else w.null();
  }
  static void to_value(Value& v, const std::optional<X>& o) {
    if (o) Codec<X>::to_value(v, *o); else detail::set_null(v);
  }
  static void debug(std::string& out, const std::optional<X>& o) {
    if (!o) {
      out.append("None");
      return;
    }
    out.append("Some(");
    Codec<X>::debug(out, *o);
    out.push_back(')');
  }
};

template <class X>
struct Codec<std::vector<X>> {
  static bool read(Reader& r, std::vector<X>& out) {
    out.clear();
    if (!r.begin_array()) return false;
    for (;;) {
      const int e = r.next_element();
      if (e <= 0) return e == 0;
      if (!Codec<X>::read(r, out.emplace_back())) return false;
    }
  }
  static bool read(const Value& v, std::vector<X>& out, ValueCtx& c) {
    std::size_t n = 0;
    if (!detail::as_array(v, n, c)) return false;
    out.clear();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!Codec<X>::read(detail::element(v, i), out.emplace_back(), c)) return false;
    }
    return true;
  }
  static void write(Writer& w, const std::vector<X>& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<X>::write(w, x);
    w.end_array();
  }
  static void to_value(Value& v, const std::vector<X>& xs) {
    detail::set_array(v);
    for (const auto& x : xs) Codec<X>::to_value(detail::push(v), x);
  }
  static void debug(std::string& out, const std::vector<X>& xs) {
    out.push_back('[');
    bool first = true;
    for (const auto& x : xs) {
      if (!first) out.append(", ");
      first = false;
      Codec<X>::debug(out, x);
    }
    out.push_back(']');
  }
};

// A map from text that keeps its entries in insertion (document) order. A key read twice keeps
// its first place and takes the last value.
template <class V>
class OrderedMap {
 public:
  using value_type = std::pair<std::string, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<value_type> init) {
    for (auto& e : init) insert_or_assign(e.first, e.second);
  }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }

  iterator find(std::string_view key) {
    auto i = locate(key);
    return i == npos ? end() : begin() + static_cast<std::ptrdiff_t>(i);
  }
  const_iterator find(std::string_view key) const {
    auto i = locate(key);
    return i == npos ? end() : begin() + static_cast<std::ptrdiff_t>(i);
  }
  bool contains(std::string_view key) const { return locate(key) != npos; }
  V& operator[](std::string_view key) {
    auto i = locate(key);
    if (i != npos) return entries_[i].second;
    append(std::string(key), V{});
    return entries_.back().second;
  }
  V& insert_or_assign(std::string key, V value) {
    auto i = locate(key);
    if (i != npos) return entries_[i].second = std::move(value);
    append(std::move(key), std::move(value));
    return entries_.back().second;
  }
  bool erase(std::string_view key) {
    auto i = locate(key);
    if (i == npos) return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    index_.clear();
    if (entries_.size() > kIndexFrom) reindex();
    return true;
  }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.entries_ == b.entries_; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::size_t kIndexFrom = 16;  // linear search below, a hash index above

  std::size_t locate(std::string_view key) const {
    if (!index_.empty()) {
      auto it = index_.find(std::string(key));
      return it == index_.end() ? npos : it->second;
    }
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return npos;
  }
  void append(std::string key, V value) {
    entries_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty()) {
      index_.emplace(entries_.back().first, entries_.size() - 1);
    } else if (entries_.size() > kIndexFrom) {
      reindex();
    }
  }
  void reindex() {
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }

  std::vector<value_type> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

namespace detail {
template <class M, class V>
struct MapCodec {
  static bool read(Reader& r, M& out) {
    out.clear();
    if (!r.begin_object()) return false;
    std::string_view key;
    for (;;) {
      const int k = r.next_key(key);
      if (k <= 0) return k == 0;
      V value{};
      std::string owned(key);
      if (!Codec<V>::read(r, value)) return false;
      out.insert_or_assign(std::move(owned), std::move(value));
    }
  }
  static bool read(const Value& v, M& out, ValueCtx& c) {
    std::size_t n = 0;
    if (!as_object(v, n, c)) return false;
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
      V value{};
      if (!Codec<V>::read(member_value(v, i), value, c)) return false;
      out.insert_or_assign(member_key(v, i), std::move(value));
    }
    return true;
  }
  static void write(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [k, x] : m) {
      w.key(k);
      Codec<V>::write(w, x);
    }
    w.end_object();
  }
  static void to_value(Value& v, const M& m) {
    set_object(v);
    for (const auto& [k, x] : m) Codec<V>::to_value(add(v, k), x);
  }
  static void debug(std::string& out, const M& m) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, x] : m) {
      if (!first) out.append(", ");
      first = false;
      append_debug_string(out, k);
      out.append(": ");
      Codec<V>::debug(out, x);
    }
    out.push_back('}');
  }
};
}  // namespace detail

template <class V>
struct Codec<std::map<std::string, V>> : detail::MapCodec<std::map<std::string, V>, V> {};
template <class V>
struct Codec<OrderedMap<V>> : detail::MapCodec<OrderedMap<V>, V> {};

// Any JSON value, held unchanged. Its diagnostic text is its compact JSON text.
template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return detail::read_any(r, out); }
  static bool read(const Value& v, Value& out, ValueCtx&) {
    detail::copy_any(out, v);
    return true;
  }
  static void write(Writer& w, const Value& v) { detail::write_any(w, v); }
  static void to_value(Value& out, const Value& v) { detail::copy_any(out, v); }
  static void debug(std::string& out, const Value& v) { detail::debug_any(out, v); }
};

template <Described T>
struct Codec<T> {
  static const RecordDesc& desc() { return json_record(Tag<T>{}); }
  static bool read(Reader& r, T& out) { return detail::read_record(r, desc(), &out); }
  static bool read(const Value& v, T& out, ValueCtx& c) { return detail::read_record(v, desc(), &out, c); }
  static void write(Writer& w, const T& t) { detail::write_record(w, desc(), &t); }
  static void to_value(Value& v, const T& t) { detail::record_to_value(v, desc(), &t); }
  static void debug(std::string& out, const T& t) { detail::debug_record(out, desc(), &t); }
};

template <Enumerated E>
struct Codec<E> {
  static const EnumDesc& desc() { return json_enum(Tag<E>{}); }
  static bool read(Reader& r, E& out) {
    std::int64_t v = 0;
    if (!detail::read_enum(r, desc(), v)) return false;
    out = static_cast<E>(v);
    return true;
  }
  static bool read(const Value& j, E& out, ValueCtx& c) {
    std::int64_t v = 0;
    if (!detail::read_enum(j, desc(), v, c)) return false;
    out = static_cast<E>(v);
    return true;
  }
  static void write(Writer& w, E e) { w.string(detail::enum_json(desc(), static_cast<std::int64_t>(e))); }
  static void to_value(Value& v, E e) { detail::set_string(v, detail::enum_json(desc(), static_cast<std::int64_t>(e))); }
  static void debug(std::string& out, E e) { out.append(detail::enum_debug(desc(), static_cast<std::int64_t>(e))); }
};

// A type name as a template argument: StringWrapper<ModuleId, "ModuleId">.
template <std::size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// A type that wraps one text: a plain JSON string; diagnostic text Name("text").
template <class T, FixedName Name>
struct StringWrapper {
  static bool read(Reader& r, T& out) {
    std::string s;
    if (!r.read_string(s)) return false;
    out = T(std::move(s));
    return true;
  }
  static bool read(const Value& v, T& out, ValueCtx& c) {
    std::string s;
    if (!detail::read_string(v, s, c)) return false;
    out = T(std::move(s));
    return true;
  }
  static void write(Writer& w, const T& t) { w.string(t.str()); }
  static void to_value(Value& v, const T& t) { detail::set_string(v, t.str()); }
  static void debug(std::string& out, const T& t) {
    out.append(Name.view());
    out.push_back('(');
    append_debug_string(out, t.str());
    out.push_back(')');
  }
};

// ---- declaring records -----------------------------------------------------------------------

namespace detail {
template <class M>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

template <class C, class M>
inline constexpr FieldOps kOps = {
    [](Reader& r, void* p) { return C::read(r, *static_cast<M*>(p)); },
    [](const Value& v, void* p, ValueCtx& c) { return C::read(v, *static_cast<M*>(p), c); },
    [](Writer& w, const void* p) { C::write(w, *static_cast<const M*>(p)); },
    [](Value& v, const void* p) { C::to_value(v, *static_cast<const M*>(p)); },
    [](std::string& out, const void* p) { C::debug(out, *static_cast<const M*>(p)); },
    [](const void* p) {
      if constexpr (IsOptional<M>::value) return !static_cast<const M*>(p)->has_value();
      else return false;
    },
    [](const void* p) {
      if constexpr (requires(const M& m) { m.empty(); }) return static_cast<const M*>(p)->empty();
      else return false;
    },
    [](void* p) {
      if constexpr (IsOptional<M>::value) static_cast<M*>(p)->reset();
    },
};
}  // namespace detail

template <class T>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string_view name) { desc_.name = name; }

  template <class M>
  RecordBuilder& field(std::string_view key, M T::*member) {
    return field_with<Codec<M>>(key, member,
                                detail::IsOptional<M>::value ? Presence::Optional : Presence::Required);
  }
  template <class M>
  RecordBuilder& field(std::string_view key, M T::*member, Presence presence) {
    return field_with<Codec<M>>(key, member, presence);
  }
  // A defaulted field whose default comes from make(), called only when the key is absent.
  template <class M, class F>
  RecordBuilder& field_default(std::string_view key, M T::*member, F make) {
    field_with<Codec<M>>(key, member, Presence::Default);
    desc_.fields.back().make_default = [make](void* p) { *static_cast<M*>(p) = make(); };
    return *this;
  }
  template <class C, class M>
  RecordBuilder& field_with(std::string_view key, M T::*member,
                            Presence presence = detail::IsOptional<M>::value ? Presence::Optional
                                                                               : Presence::Required) {
    FieldDesc f;
    f.key = key;
    f.name = key;
    f.offset = reinterpret_cast<const char*>(&(probe_.*member)) - reinterpret_cast<const char*>(&probe_);
    f.ops = &detail::kOps<C, M>;
    f.presence = presence;
    desc_.fields.push_back(std::move(f));
    return *this;
  }

  RecordBuilder& named(std::string_view declared) {
    if (!desc_.fields.empty()) desc_.fields.back().name = declared;
    return *this;
  }
  RecordBuilder& omit_empty() {
    if (!desc_.fields.empty()) desc_.fields.back().omit_empty = true;
    return *this;
  }
  RecordBuilder& null_when_none() {
    if (!desc_.fields.empty()) desc_.fields.back().null_when_none = true;
    return *this;
  }
  RecordBuilder& secret() {
    if (!desc_.fields.empty()) desc_.fields.back().secret = true;
    desc_.holds_secret = true;
    return *this;
  }
  RecordBuilder& no_array_form() {
    desc_.array_form = false;
    return *this;
  }

  RecordDesc build() {
    desc_.finish();
    return std::move(desc_);
  }
  operator RecordDesc() { return build(); }

 private:
  T probe_{};
  RecordDesc desc_;
};

template <class T>
RecordBuilder<T> record(std::string_view name) {
  return RecordBuilder<T>(name);
}

template <class E>
class EnumBuilder {
 public:
  explicit EnumBuilder(std::string_view name) { desc_.name = name; }
  EnumBuilder& variant(E value, std::string_view json_name, std::string_view declared) {
    desc_.variants.push_back({static_cast<std::int64_t>(value), std::string(json_name), std::string(declared)});
    return *this;
  }
  EnumDesc build() {
    desc_.finish();
    return std::move(desc_);
  }
  operator EnumDesc() { return build(); }

 private:
  EnumDesc desc_;
};

template <class E>
EnumBuilder<E> enumeration(std::string_view name) {
  return EnumBuilder<E>(name);
}

// ---- diagnostic texts written by hand --------------------------------------------------------

// "Name { a: 1, b: \"x\" }" for types without a record description.
class DebugStruct {
 public:
  DebugStruct(std::string& out, std::string_view name) : out_(out) {
    out_.append(name);
    out_.append(" { ");
  }
  template <class V>
  DebugStruct& field(std::string_view name, const V& v) {
    begin(name);
    Codec<V>::debug(out_, v);
    return *this;
  }
  // A secret: its value never shows.
  DebugStruct& masked(std::string_view name) {
    begin(name);
    out_.append(kMask);
    return *this;
  }
  // A field whose diagnostic text is already made.
  DebugStruct& raw(std::string_view name, std::string_view text) {
    begin(name);
    out_.append(text);
    return *this;
  }
  void finish() { out_.append(" }"); }

  static constexpr std::string_view kMask = "\"***\"";

 private:
  void begin(std::string_view name) {
    if (!first_) out_.append(", ");
    first_ = false;
    out_.append(name);
    out_.append(": ");
  }
  std::string& out_;
  bool first_ = true;
};

// ---- helpers for hand-written readers ----------------------------------------------------------

// A list of texts at the reader's place (the claims "allow" and "deny" of a hub token).
inline bool read_text_list(Reader& r, std::vector<std::string>& out) {
  return Codec<std::vector<std::string>>::read(r, out);
}

// The position of `key` among `keys` (byte for byte), or keys.size() for a key that names none
// of them: how a hand-written reader tells its members apart.
inline std::size_t match_key(std::string_view key, std::initializer_list<std::string_view> keys) {
  std::size_t i = 0;
  for (auto k : keys) {
    if (k == key) return i;
    ++i;
  }
  return i;
}

// ---- entry points ----------------------------------------------------------------------------

template <class T>
bool read(Reader& r, T& out) {
  return Codec<T>::read(r, out);
}
template <class T>
bool read(const Value& v, T& out, ValueCtx& ctx) {
  return Codec<T>::read(v, out, ctx);
}

// A record (or any codec type) from a parsed value; errors carry no position.
template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  ValueCtx ctx;
  if (!Codec<T>::read(v, out, ctx)) return commons::err(std::move(ctx.error));
  return out;
}

// A record from JSON text: the whole text is the one value, UTF-8 is checked, duplicate fields
// fail, errors end with " at line L column C".
template <class T>
Result<T> from_text(std::string_view text) {
  Reader r(text);
  T out{};
  if (!Codec<T>::read(r, out) || !r.finish()) return commons::err(r.error());
  return out;
}
template <class T>
Result<T> from_bytes(std::span<const std::uint8_t> bytes) {
  return from_text<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <class T>
void write_json(std::string& out, const T& v) {
  Writer w(out);
  Codec<T>::write(w, v);
}
template <class T>
std::string to_json(const T& v) {
  std::string out;
  write_json(out, v);
  return out;
}
// Needs "commons/json/value.hpp" where it is called.
template <class T, class V = Value>
V to_value(const T& v) {
  V out;
  Codec<T>::to_value(out, v);
  return out;
}
template <class T>
void append_debug(std::string& out, const T& v) {
  Codec<T>::debug(out, v);
}
template <class T>
std::string debug_text(const T& v) {
  std::string out;
  Codec<T>::debug(out, v);
  return out;
}

}  // namespace commons::json
