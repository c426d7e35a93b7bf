/*
 * Turns a chain of calls into a run-time description that code knowing nothing of the C++ type can
 * use. A record's builder measures where each member lies in a probe object and pairs that offset
 * with a table of functions which cast an untyped pointer back to the member's type. Modifiers
 * such as `named` or `secret` change the field added last, so they follow their field in the
 * chain. `build` finishes the description and moves it out, so a builder yields its result once.
 */
#pragma once
// Declaring records and enumerations: json::record<T>("Name").field(...) and
// json::enumeration<E>("Name").variant(...) build the descriptions that `json_record` and
// `json_enum` return (the usage guide is at the top of "commons/json/json.hpp").

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commons/json/codec.hpp"
#include "commons/json/desc.hpp"

namespace commons::json {

namespace detail {
template <class M>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};

// One constant table per codec and member type. Each `p` must point to an M, the member itself and
// not its record. The entries are matched to FieldOps by position, so their order must follow its
// declaration.
template <class C, class M>
inline constexpr FieldOps kOps = {
    [](Reader& r, void* p) { return C::read(r, *static_cast<M*>(p)); },
    [](const Value& v, void* p, ValueCtx& c) { return C::read(v, *static_cast<M*>(p), c); },
    [](Writer& w, const void* p) { C::write(w, *static_cast<const M*>(p)); },
    [](Value& v, const void* p) { C::to_value(v, *static_cast<const M*>(p)); },
    [](std::string& out, const void* p) { C::debug(out, *static_cast<const M*>(p)); },
    [](const void* p) {
      if constexpr (IsOptional<M>::value)
        return !static_cast<const M*>(p)->has_value();
      else
        return false;
    },
    [](const void* p) {
      // Texts, lists and maps have `empty()`; a number, a boolean or an optional has not and
      // reports false, even an optional that holds an empty text.
      if constexpr (requires(const M& m) { m.empty(); })
        return static_cast<const M*>(p)->empty();
      else
        return false;
    },
    [](void* p) {
      if constexpr (IsOptional<M>::value) static_cast<M*>(p)->reset();
    },
    &codec_shape<C, M>,
};
}  // namespace detail

template <class T>
class RecordBuilder {
 public:
  explicit RecordBuilder(std::string_view name) { desc_.name = name; }

  template <class M>
  RecordBuilder& field(std::string_view key, M T::*member) {
    return field_with<Codec<M>>(key, member, detail::IsOptional<M>::value ? Presence::Optional : Presence::Required);
  }
  template <class M>
  RecordBuilder& field(std::string_view key, M T::*member, Presence presence) {
    return field_with<Codec<M>>(key, member, presence);
  }
  // A defaulted field whose default comes from make(), called only when the key is absent.
  template <class M, class F>
  RecordBuilder& field_default(std::string_view key, M T::*member, F make) {
    // The field must be added first, because the next line attaches the default maker to the last
    // field in the list.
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
    // The offset is measured on a live object because a pointer to member gives no byte offset by
    // itself. In a struct of two 32-bit integers the second member gets 4.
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
    // The record is marked as well as the field, so the flag can be tested without walking the
    // fields.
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
  // Serves only for address arithmetic in `field_with`; it requires T to be default constructible.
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

}  // namespace commons::json
