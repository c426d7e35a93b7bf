#pragma once
// The entry points of the record layer: reading a record (or any codec type) from a parsed
// value, from JSON text or bytes; writing it as compact JSON text or a JSON value; its
// diagnostic text; and the helpers of hand-written readers (read, read_text_list, match_key).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/json/codec.hpp"
#include "commons/json/desc.hpp"
#include "commons/json/reader.hpp"
#include "commons/json/writer.hpp"
#include "commons/result.hpp"

namespace commons::json {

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
