/*
 * Maps each C++ type at compile time to one codec with the same set of static functions: reading
 * from text or from a parsed value, writing to either, diagnostic text and shape. Codecs of
 * containers call the codec of their element, so nested types are resolved by the compiler, while
 * records and enumerations hand over to untyped functions driven by their description. Readers
 * return false on failure, with the error left in the Reader or the ValueCtx, and each caller
 * passes the false on at once. The output may then be partly filled, so it counts only after a
 * true result.
 */
#pragma once
// The codecs of the record layer: the JSON form of each member type (texts, booleans, numbers,
// optionals, lists, maps, any JSON value, described records and enumerations) and StringWrapper
// for a type that wraps one text. A type of its own form specialises json::Codec.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commons/json/desc.hpp"
#include "commons/json/number.hpp"
#include "commons/json/ordered_map.hpp"
#include "commons/json/reader.hpp"
#include "commons/json/shape.hpp"
#include "commons/json/writer.hpp"

namespace commons::json {

// Declared without a body: a member type without a specialisation fails to compile where it is
// read or written, while `shape_of` falls back to an unknown shape.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static bool read(const Value& v, std::string& out, ValueCtx& c) { return detail::read_string(v, out, c); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static void to_value(Value& v, const std::string& s) { detail::set_string(v, s); }
  static void debug(std::string& out, const std::string& s) { append_debug_string(out, s); }
  static Shape shape() { return shape::text(); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static bool read(const Value& v, bool& out, ValueCtx& c) { return detail::read_bool(v, out, c); }
  static void write(Writer& w, bool b) { w.boolean(b); }
  static void to_value(Value& v, bool b) { detail::set_bool(v, b); }
  static void debug(std::string& out, bool b) { out.append(b ? "true" : "false"); }
  static Shape shape() { return shape::boolean(); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return detail::read_f64(r, out); }
  static bool read(const Value& v, double& out, ValueCtx& c) { return detail::read_f64(v, out, c); }
  static void write(Writer& w, double d) { w.f64(d); }
  static void to_value(Value& v, double d) { detail::set_f64(v, d); }
  static void debug(std::string& out, double d) { append_debug_double(out, d); }
  static Shape shape() { return shape::number(); }
};

namespace detail {
// Chosen by size and sign alone, so distinct C++ types of one width share a name: `long long`
// gives "i64" whatever `long` is on the platform.
template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}
}  // namespace detail

// bool has its own codec and plain char has none; `signed char` and `unsigned char` are accepted
// as 8-bit numbers.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) struct Codec<I> {
  // The lower bound is signed and the upper one unsigned, so one pair of types covers every width:
  // -128 and 127 for an 8-bit signed type, 0 and 18446744073709551615 for a 64-bit unsigned one.
  static constexpr std::int64_t kMin = static_cast<std::int64_t>(std::numeric_limits<I>::min());
  static constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<I>::max());
  // Narrows without a check, so it may be called only after `read_int` has accepted the number
  // against kMin and kMax. The kind tells which member of the Number is read.
  static I get(const Number& n) { return n.kind == Number::Kind::Signed ? static_cast<I>(n.i) : static_cast<I>(n.u); }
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
  // Signed and unsigned values take separate calls so that a 64-bit unsigned value above the
  // signed maximum is not turned negative on the way.
  static void write(Writer& w, I i) {
    if constexpr (std::is_signed_v<I>)
      w.i64(i);
    else
      w.u64(i);
  }
  static void to_value(Value& v, I i) {
    if constexpr (std::is_signed_v<I>)
      detail::set_i64(v, i);
    else
      detail::set_u64(v, i);
  }
  static void debug(std::string& out, I i) {
    if constexpr (std::is_signed_v<I>)
      append_i64(out, i);
    else
      append_u64(out, i);
  }
  static Shape shape() { return shape::integer(); }
};

template <class X>
struct Codec<std::optional<X>> {
  static bool read(Reader& r, std::optional<X>& out) {
    // Among JSON values only null starts with the letter n, so one character decides; `read_null`
    // still has to accept the whole word.
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    // `emplace` replaces whatever the optional held, so the inner codec starts from a fresh value.
    // If that read fails, the optional stays engaged.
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
    if (o)
      Codec<X>::write(w, *o);
    else
      w.null();
  }
  static void to_value(Value& v, const std::optional<X>& o) {
    if (o)
      Codec<X>::to_value(v, *o);
    else
      detail::set_null(v);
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
  static Shape shape() { return shape::nullable(shape_of<X>()); }
};

namespace detail {
// The capacity a list read from text grows to once it is full: at least twice its size, as
// push_back would, and at most eight times; in between, room for as many more elements as the
// rest of the text could hold at the length per element read so far. A long list then moves
// its elements a few times instead of at every doubling.
inline std::size_t next_capacity(std::size_t size, std::size_t text_read, std::size_t text_left) {
  // The added 1 rounds the average up and keeps the divisor above zero; `size` itself must not be
  // zero. With 16 elements read from 160 characters and 1100 left, an element counts as 11, the
  // guess is 16 + 100 = 116, and it stands because it lies between 32 and 128.
  const std::size_t per_element = text_read / size + 1;
  const std::size_t guess = size + text_left / per_element;
  return std::clamp(guess, 2 * size, 8 * size);
}
}  // namespace detail

template <class X>
struct Codec<std::vector<X>> {
  static bool read(Reader& r, std::vector<X>& out) {
    out.clear();
    if (!r.begin_array()) return false;
    // Taken after the opening bracket, so the difference to a later offset is the text the
    // elements themselves used.
    const std::size_t start = r.offset();
    for (;;) {
      // Negative means a fault, zero the end of the list, and a positive result that an element
      // follows.
      const int e = r.next_element();
      if (e < 0) return false;
      if (e == 0) {
        // A guess that overshot gives its room back.
        if (out.capacity() > 2 * out.size() + 16) out.shrink_to_fit();
        return true;
      }
      // Below 16 elements the vector grows by itself, as the average length would rest on too few
      // elements. The test for a full vector keeps the estimate from being made for each element.
      if (out.size() == out.capacity() && out.size() >= 16)
        out.reserve(detail::next_capacity(out.size(), r.offset() - start, r.remaining()));
      if (!Codec<X>::read(r, out.emplace_back())) return false;
    }
  }
  static bool read(const Value& v, std::vector<X>& out, ValueCtx& c) {
    std::size_t n = 0;
    // The check comes before `clear`, so a value that is not an array leaves the old list in
    // place; the text reader above empties it first. The count is known here, so one reservation
    // is enough.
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
  static Shape shape() { return shape::list(shape_of<X>()); }
};

namespace detail {
// The entry of `key`, holding a fresh value: a key met again keeps its place and takes the value
// read last. Keys in ascending order (as written from a std::map) go in at the end without a
// search.
template <class V>
V& fresh_entry(std::map<std::string, V>& m, std::string_view key) {
  // The comparison is strict, so a repeat of the last key takes the search below. For the keys
  // "a", "c", "b" the first two are appended and "b" is searched for. The value is built in place,
  // without a move.
  if (m.empty() || std::string_view(m.rbegin()->first) < key)
    return m.emplace_hint(m.end(), std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
        ->second;
  auto [at, added] = m.try_emplace(std::string(key));
  // Without the reset, a repeated key would be read into the earlier value, and parts that the
  // later one does not mention could remain.
  if (!added) at->second = V{};
  return at->second;
}
template <class V>
V& fresh_entry(OrderedMap<V>& m, std::string_view key) {
  // Has to be asked before the next line, since indexing creates a missing entry and the key would
  // then always seem known.
  const bool known = m.contains(key);
  V& value = m[key];
  if (known) value = V{};
  return value;
}

// Shared by both map types; M decides the order in which members are written and V is the type of
// the values.
template <class M, class V>
struct MapCodec {
  static bool read(Reader& r, M& out) {
    out.clear();
    if (!r.begin_object()) return false;
    std::string_view key;
    for (;;) {
      const int k = r.next_key(key);
      // Zero is the closing brace and counts as success, a negative result is a fault; both end
      // the loop here.
      if (k <= 0) return k == 0;
      // The entry is made before the value is read, so the key's view is no longer needed when the
      // reader moves on. A value that fails leaves its entry behind.
      if (!Codec<V>::read(r, fresh_entry(out, key))) return false;
    }
  }
  static bool read(const Value& v, M& out, ValueCtx& c) {
    std::size_t n = 0;
    if (!as_object(v, n, c)) return false;
    out.clear();
    for (std::size_t i = 0; i < n; ++i) {
      // Read aside and stored only on success, so unlike the text reader this one adds no entry
      // for a value that fails. `insert_or_assign` lets the last of several equal keys win.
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
  static Shape shape() { return shape::map(shape_of<V>()); }
};
}  // namespace detail

// Matches only maps with the default comparator; one declared with `std::less<>` is another type
// and finds no codec here. Members are written in ascending key order.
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
  static Shape shape() { return shape::any(); }
};

// The record functions receive the object as an untyped address and find members by the
// description's offsets, so the description must be the one built for exactly this T.
template <Described T>
struct Codec<T> {
  static const RecordDesc& desc() { return json_record(Tag<T>{}); }
  static bool read(Reader& r, T& out) { return detail::read_record(r, desc(), &out); }
  static bool read(const Value& v, T& out, ValueCtx& c) { return detail::read_record(v, desc(), &out, c); }
  static void write(Writer& w, const T& t) { detail::write_record(w, desc(), &t); }
  static void to_value(Value& v, const T& t) { detail::record_to_value(v, desc(), &t); }
  static void debug(std::string& out, const T& t) { detail::debug_record(out, desc(), &t); }
  static Shape shape() { return shape::record(desc()); }
};

// The untyped functions carry an enumerator as a 64-bit integer, the form in which the builder
// stored it. The cast back happens only after a successful read, so a failed one leaves `out`
// unchanged.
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
  static void to_value(Value& v, E e) {
    detail::set_string(v, detail::enum_json(desc(), static_cast<std::int64_t>(e)));
  }
  static void debug(std::string& out, E e) { out.append(detail::enum_debug(desc(), static_cast<std::int64_t>(e))); }
  static Shape shape() { return shape::enumeration(desc()); }
};

// A type name as a template argument: StringWrapper<ModuleId, "ModuleId">.
template <std::size_t N>
struct FixedName {
  char text[N];
  constexpr FixedName(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  // N counts the terminating NUL, which is dropped here: "ModuleId" has N = 9 and gives a view of
  // 8 characters.
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// A type that wraps one text: a plain JSON string; diagnostic text Name("text").
template <class T, FixedName Name>
struct StringWrapper {
  // T must be constructible from a std::string and give its text through `str()`. The text is read
  // into a local first, so a failed read leaves `out` as it was.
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
  static Shape shape() { return shape::text(); }
};

// A `json_shape` overload for the type takes precedence over the shape its codec reports, so a
// type can describe itself differently without a codec of its own.
template <class T>
Shape shape_of() {
  if constexpr (requires { json_shape(Tag<T>{}); })
    return json_shape(Tag<T>{});
  else if constexpr (requires { Codec<T>::shape(); })
    return Codec<T>::shape();
  else
    return shape::unknown();
}

// The usual codec goes through `shape_of`, which honours a `json_shape` overload. A field with
// another codec takes that codec's shape, or unknown if it has none, because the member type's own
// shape need not match the JSON that codec produces.
template <class C, class M>
Shape codec_shape() {
  if constexpr (std::is_same_v<C, Codec<M>>)
    return shape_of<M>();
  else if constexpr (requires { C::shape(); })
    return C::shape();
  else
    return shape::unknown();
}

}  // namespace commons::json
