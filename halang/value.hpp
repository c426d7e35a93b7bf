#pragma once
// Script values as the host sees them: owned values (`Value`) that the host makes and hands to
// calls or gets back from them, views (`ValueRef`) of the values a machine owns (the arguments
// and the result slot of a host function), and the numbers and texts read from or written to
// both. Texts come out as UTF-8, a byte sequence that is not valid UTF-8 read as U+FFFD; a
// script text cannot hold a NUL byte, so texts that contain one are refused going in.
//
// A host function reads its arguments through `arg`, which checks the position against the
// argument count:
//
//   core::Status set_output(std::uint8_t argc, core::Value* args, core::Value* ret, void* usr) {
//     auto name = halang::value::arg(argc, args, 0).as_string();   // "not a string type"
//     auto level = halang::value::arg(argc, args, 1).as_number();  // Int, Float or Bool
//     if (!name || !level) return halang::core::status::kBadArgument;
//     halang::value::ValueRef(ret).set_number(halang::value::Number::Bool(true));
//     return 0;
//   }

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.hpp"
#include "halang/core/value.hpp"

namespace halang::value {

// A number read from or written to a script value.
struct Number {
  enum class Kind : std::uint8_t { Int = 0, Float = 1, Bool = 2 };

  static constexpr Number Int(std::int64_t v) noexcept { return Number{Kind::Int, v, 0.0, false}; }
  static constexpr Number Float(double v) noexcept { return Number{Kind::Float, 0, v, false}; }
  static constexpr Number Bool(bool v) noexcept { return Number{Kind::Bool, 0, 0.0, v}; }

  bool is_int() const noexcept { return kind == Kind::Int; }
  bool is_float() const noexcept { return kind == Kind::Float; }
  bool is_bool() const noexcept { return kind == Kind::Bool; }
  // The number as a double (a Bool as 0 or 1).
  double to_double() const noexcept {
    return kind == Kind::Int ? static_cast<double>(i) : kind == Kind::Float ? f : (b ? 1.0 : 0.0);
  }
  friend bool operator==(const Number& a, const Number& b) noexcept {
    if (a.kind != b.kind) return false;
    return a.kind == Kind::Int ? a.i == b.i : a.kind == Kind::Float ? a.f == b.f : a.b == b.b;
  }

  Kind kind;
  std::int64_t i;
  double f;
  bool b;
};

// Error texts of the conversions.
inline constexpr std::string_view kNotBool = "not a bool type";
inline constexpr std::string_view kNotString = "not a string type";
inline constexpr std::string_view kNotNumber = "not a number type";
inline constexpr std::string_view kUnsupported = "unsupported value";
inline constexpr std::string_view kNullValue = "Condition failed: `!v.is_null()`";
// "nul byte found in provided data at position: 5"
std::string nul_error(std::size_t position);
// The error of a text that contains a NUL byte, or none.
std::optional<std::string> check_no_nul(std::string_view text);

// The bytes as UTF-8: each maximal invalid subsequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

class Value;

// A view of a script value that the machine owns. A null view (an argument beyond the count, a
// missing result slot) fails every getter with the getter's error and changes nothing.
class ValueRef {
 public:
  ValueRef() noexcept = default;
  explicit ValueRef(core::Value* v) noexcept : v_(v) {}

  bool is_null() const noexcept { return v_ == nullptr; }
  core::Value* raw() const noexcept { return v_; }

  base::Result<bool> as_bool() const;
  base::Result<std::string> as_string() const;
  base::Result<Number> as_number() const;

  // Method, body and headers of an HTTP-client object; none for any other value.
  std::optional<std::string> http_method() const;
  std::optional<std::string> http_body() const;
  std::optional<std::unordered_map<std::string, std::string>> http_headers() const;

  // Setters: false (and no change) for a null view, or a text with a NUL byte.
  bool set_number(Number n) const noexcept;
  bool set_string(std::string_view text) const;
  bool assign(const Value& other) const noexcept;
  // Appends a text to an array value; false when the value is not an array.
  bool array_push_string(std::string_view text) const;
  // Inserts key -> text into a map value; a present key keeps its value. False when the value is
  // not a map or a text holds a NUL byte.
  bool map_insert_string(std::string_view key, std::string_view text) const;

 private:
  core::Value* v_ = nullptr;
};

// The i-th argument of a host function, or a null view when i is not below the count.
inline ValueRef arg(std::uint8_t argc, core::Value* args, std::size_t i) noexcept {
  return (args != nullptr && i < argc) ? ValueRef(args + i) : ValueRef();
}

// An owned script value. Moving it into a call hands it to the machine.
class Value {
 public:
  Value() noexcept = default;  // the Int 0
  explicit Value(core::Value v) noexcept : v_(std::move(v)) {}

  static Value from_u16(std::uint16_t n) noexcept { return Value(core::Value::from_int(n)); }
  static Value from_number(Number n) noexcept;
  // A String value; a text with a NUL byte fails with the NUL error.
  static base::Result<Value> from_str(std::string_view text);
  static base::Result<Value> from_string(std::string_view text) { return from_str(text); }
  static Value new_map();
  static Value new_array();
  // A separately owned copy of a Bool, Int, Double or String value; the value pointed to is not
  // taken over.
  static base::Result<Value> from_raw(const core::Value* v);

  ValueRef ref() noexcept { return ValueRef(&v_); }
  const core::Value& raw() const noexcept { return v_; }
  core::Value& raw() noexcept { return v_; }
  core::Value release() noexcept { return std::move(v_); }

  base::Result<bool> as_bool() const { return cref().as_bool(); }
  base::Result<std::string> as_string() const { return cref().as_string(); }
  base::Result<Number> as_number() const { return cref().as_number(); }
  std::optional<std::string> http_method() const { return cref().http_method(); }
  std::optional<std::string> http_body() const { return cref().http_body(); }
  std::optional<std::unordered_map<std::string, std::string>> http_headers() const { return cref().http_headers(); }

  void set_number(Number n) noexcept { ref().set_number(n); }
  bool set_string(std::string_view text) { return ref().set_string(text); }
  void assign(const Value& other) noexcept { v_ = other.v_; }
  bool array_push_string(std::string_view text) { return ref().array_push_string(text); }
  bool map_insert_string(std::string_view key, std::string_view text) { return ref().map_insert_string(key, text); }

 private:
  // Getters only read through the view.
  ValueRef cref() const noexcept { return ValueRef(const_cast<core::Value*>(&v_)); }
  core::Value v_;
};

}  // namespace halang::value
