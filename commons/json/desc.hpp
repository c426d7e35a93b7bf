#pragma once
// The record layer's descriptions: what a record or an enumeration declares about itself (its
// fields, their keys, presence and codec operations), and the drivers in record.cpp that read,
// write and show a described record. A header that only declares `json_record` / `json_enum`
// needs no more than this; the codecs and the builders are in "commons/json/codec.hpp" and
// "commons/json/builder.hpp", and "commons/json/json.hpp" is the front door with all of them.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "commons/json/reader.hpp"
#include "commons/json/writer.hpp"

namespace commons::json {

// A parsed JSON value: objects keep their members in document order, integers (signed and
// unsigned) and floats stay apart. The full type is in "commons/json/value.hpp".
using Value = nlohmann::ordered_json;

template <class T>
struct Tag {};

struct Shape;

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
  Shape (*shape)();  // the field's JSON form (commons/json/shape.hpp)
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
bool read_int(const Value& v, std::int64_t min, std::uint64_t max, std::string_view name, Number& out, ValueCtx& ctx);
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

}  // namespace commons::json
