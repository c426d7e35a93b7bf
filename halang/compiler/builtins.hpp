#pragma once
// The compiler's table of built-in functions: every name a script may call without declaring
// it, with the arity rule the compiler checks at each call.

#include <cstdint>
#include <span>
#include <string_view>

namespace halang::compiler {

// Signature word: high 32 bits an argument count, low 32 bits the mode.
enum class ArityMode : std::uint32_t { Exactly = 0, AtLeast = 1, Any = 2 };

constexpr std::uint64_t signature(std::uint32_t count, ArityMode mode) {
  return static_cast<std::uint64_t>(count) << 32 | static_cast<std::uint32_t>(mode);
}

struct BuiltinSpec {
  std::string_view name;
  std::uint64_t signature;
};

// The 62 built-ins: the machine's core natives, then its host slots, in native-table order.
std::span<const BuiltinSpec> builtin_specs();

}  // namespace halang::compiler
