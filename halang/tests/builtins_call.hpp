#pragma once
// Calls a core native of the default native table by name, as CALL_NATIVE does.

#include <string_view>
#include <vector>

#include "halang/core/builtins.hpp"

namespace halang::core::testing {

inline const NativeEntry& native(std::string_view name) {
  const std::uint64_t h = name_hash(name);
  for (const NativeEntry& e : default_native_table())
    if (e.hash == h) return e;
  static const NativeEntry none{};
  return none;
}

// The result slot starts as the Int 0; `args` are handed over as the machine hands them.
inline Status call_native(std::string_view name, std::vector<Value> args, Value& ret) {
  ret = Value();
  const NativeEntry& e = native(name);
  return e.fn(static_cast<std::uint8_t>(args.size()), args.empty() ? nullptr : args.data(), &ret, e.user);
}

inline Value I(std::int64_t v) { return Value::from_int(v); }
inline Value D(double v) { return Value::from_double(v); }
inline Value B(bool v) { return Value::from_bool(v); }
inline Value S(std::string_view v) { return Value::from_string(v); }

}  // namespace halang::core::testing
