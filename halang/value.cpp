/*
 * Moves data between host types and script values, checking kind and content at the boundary.
 * Reads go through a view, which tests for null and for the kind before touching the payload, then
 * copies the result out, with text passing through the lossy UTF-8 conversion. Writes test the
 * target and the text first, so a refusal leaves the old value in place. Owned values share the
 * number conversion and the NUL check with the views.
 */
#include "halang/value.hpp"

#include <charconv>

#include "base/utf8.hpp"

namespace halang::value {

std::string nul_error(std::size_t position) {
  // 24 characters hold any 64-bit position, which needs at most 20 digits. to_chars writes no
  // terminator, so the string's end comes from r.ptr.
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, position);
  return "nul byte found in provided data at position: " + std::string(digits, r.ptr);
}

std::optional<std::string> check_no_nul(std::string_view text) {
  // The position counts bytes from zero: "ab\0c" reports 2. Only the first NUL is reported.
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return nul_error(at);
}

std::string utf8_lossy(std::string_view bytes) { return base::utf8::lossy(bytes); }

// ---- views -------------------------------------------------------------------

base::Result<bool> ValueRef::as_bool() const {
  // Nothing is coerced: an Int 1 fails here, although as_number accepts a Bool.
  if (v_ == nullptr || !v_->is_bool()) return base::err(std::string(kNotBool));
  return v_->as_bool();
}

base::Result<std::string> ValueRef::as_string() const {
  if (v_ == nullptr || !v_->is_string()) return base::err(std::string(kNotString));
  return utf8_lossy(v_->as_string());
}

base::Result<Number> ValueRef::as_number() const {
  if (v_ != nullptr) {
    if (v_->is_bool()) return Number::Bool(v_->as_bool());
    if (v_->is_int()) return Number::Int(v_->as_int());
    if (v_->is_double()) return Number::Float(v_->as_double());
  }
  return base::err(std::string(kNotNumber));
}

std::optional<std::string> ValueRef::http_method() const {
  const core::HttpClient* c = v_ != nullptr ? v_->http_client() : nullptr;
  if (c == nullptr) return std::nullopt;
  return utf8_lossy(c->method);
}

std::optional<std::string> ValueRef::http_body() const {
  const core::HttpClient* c = v_ != nullptr ? v_->http_client() : nullptr;
  if (c == nullptr) return std::nullopt;
  return utf8_lossy(c->body);
}

std::optional<std::unordered_map<std::string, std::string>> ValueRef::http_headers() const {
  const core::HttpClient* c = v_ != nullptr ? v_->http_client() : nullptr;
  if (c == nullptr) return std::nullopt;
  std::unordered_map<std::string, std::string> out;
  out.reserve(c->headers.size());
  // Distinct raw names can become equal once invalid bytes turn into U+FFFD; the entry visited
  // last then wins.
  for (const auto& [name, value] : c->headers) out.insert_or_assign(utf8_lossy(name), utf8_lossy(value));
  return out;
}

namespace {
core::Value from_number_raw(Number n) noexcept {
  switch (n.kind) {
    case Number::Kind::Int:
      return core::Value::from_int(n.i);
    case Number::Kind::Float:
      return core::Value::from_double(n.f);
    case Number::Kind::Bool:
      break;
  }
  // Placed after the switch so that a kind outside the enumerators also returns a value, taken
  // from n.b.
  return core::Value::from_bool(n.b);
}
}  // namespace

bool ValueRef::set_number(Number n) const noexcept {
  if (v_ == nullptr) return false;
  *v_ = from_number_raw(n);
  return true;
}

bool ValueRef::set_string(std::string_view text) const {
  if (v_ == nullptr || text.find('\0') != std::string_view::npos) return false;
  v_->set_string(text);
  return true;
}

bool ValueRef::assign(const Value& other) const noexcept {
  if (v_ == nullptr) return false;
  *v_ = other.raw();
  return true;
}

bool ValueRef::array_push_string(std::string_view text) const {
  auto* a = v_ != nullptr ? v_->array() : nullptr;
  // Only NUL is refused; other invalid UTF-8 is passed on as it stands and is replaced when
  // as_string reads it.
  if (a == nullptr || text.find('\0') != std::string_view::npos) return false;
  a->push_back(core::Value::from_string(text));
  return true;
}

bool ValueRef::map_insert_string(std::string_view key, std::string_view text) const {
  auto* m = v_ != nullptr ? v_->map() : nullptr;
  if (m == nullptr || key.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos)
    return false;
  // True means the key is present, not that text was stored: inserting "a" -> "1" and then "a" ->
  // "2" returns true twice and keeps "1".
  if (m->find(key) == nullptr) m->insert(key, core::Value::from_string(text));
  return true;
}

// ---- owned values ------------------------------------------------------------

Value Value::from_number(Number n) noexcept { return Value(from_number_raw(n)); }

base::Result<Value> Value::from_str(std::string_view text) {
  if (auto e = check_no_nul(text)) return base::err(std::move(*e));
  return Value(core::Value::from_string(text));
}

Value Value::new_map() { return Value(core::Value::new_map()); }
Value Value::new_array() { return Value(core::Value::new_array()); }

base::Result<Value> Value::from_raw(const core::Value* v) {
  if (v == nullptr) return base::err(std::string(kNullValue));
  switch (v->kind()) {
    case core::ValueKind::Int:
    case core::ValueKind::Double:
    case core::ValueKind::Bool:
      return Value(*v);
    case core::ValueKind::String:
      // The text comes from the machine rather than through from_str, so the NUL rule is applied
      // again before copying.
      if (auto e = check_no_nul(v->as_string())) return base::err(std::move(*e));
      return Value(*v);
    case core::ValueKind::Object:
      break;
  }
  // Reached by Object values and by a kind outside the listed ones.
  return base::err(std::string(kUnsupported));
}

}  // namespace halang::value
