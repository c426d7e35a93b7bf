/*
 * Holds the fixed list of built-in function names with their packed arity rules and hands it out
 * as a read-only view. Three helpers build each rule word at compile time, so the table needs no
 * setup at run time.
 */
#include "halang/compiler/builtins.hpp"

#include <array>

namespace halang::compiler {
namespace {

// The count sits in the high half and the mode in the low half: exactly(2) is 0x200000000,
// at_least(2) is 0x200000001, and any() is 2 with a count of zero that carries no limit.
constexpr std::uint64_t exactly(std::uint32_t n) { return signature(n, ArityMode::Exactly); }
constexpr std::uint64_t at_least(std::uint32_t n) { return signature(n, ArityMode::AtLeast); }
constexpr std::uint64_t any() { return signature(0, ArityMode::Any); }

// Order matters: entries follow the native table, not their prefixes, which is why math::random
// stands last, far from math::round. Keep the size in step with the rows: an extra row fails to
// compile, but a missing one leaves a trailing entry with an empty name and a zero signature,
// which reads as exactly zero arguments.
constexpr std::array<BuiltinSpec, 62> kBuiltins{{
    {"map::new", exactly(0)},
    {"map::len", exactly(1)},
    {"map::contains", exactly(2)},
    {"map::keys", exactly(1)},
    {"map::values", exactly(1)},
    {"map::get", exactly(2)},
    {"map::put", exactly(3)},
    {"map::clear", exactly(1)},
    {"array::new", any()},
    {"array::len", exactly(1)},
    {"array::append", exactly(2)},
    {"array::get_at", exactly(2)},
    {"array::put_at", exactly(3)},
    {"array::clear", exactly(1)},
    {"str::len", exactly(1)},
    {"str::concat", at_least(2)},
    {"str::count", at_least(2)},
    {"str::is_number", exactly(1)},
    {"str::replace", at_least(3)},
    {"str::number", exactly(1)},
    {"str::fmt", at_least(2)},
    {"str::trim", exactly(1)},
    {"str::split", exactly(2)},
    {"str::split_has_next", exactly(1)},
    {"str::split_next", exactly(1)},
    {"math::round", exactly(1)},
    {"math::abs", exactly(1)},
    {"var::is_bool", exactly(1)},
    {"var::is_number", exactly(1)},
    {"var::is_string", exactly(1)},
    {"time::now", exactly(0)},
    {"http::client", exactly(0)},
    {"http::set_header", exactly(3)},
    {"http::set_body", exactly(2)},
    {"http::set_method", exactly(2)},
    {"base64::encode", exactly(1)},
    {"base64::url_encode", exactly(1)},
    {"std::test", any()},
    {"config::get", exactly(1)},
    {"callback::clear", exactly(0)},
    {"input::channel", exactly(0)},
    {"input::value", exactly(0)},
    {"input::get", exactly(1)},
    {"output::get", exactly(1)},
    {"state::get", exactly(1)},
    {"std::print", any()},
    {"callback::set", at_least(2)},
    {"state::set", exactly(2)},
    {"output::set", exactly(2)},
    {"output::toggle", exactly(1)},
    {"register::set", exactly(1)},
    {"time::uptime", exactly(0)},
    {"schedule::get_entry_type", exactly(1)},
    {"schedule::get_entry_value", exactly(1)},
    {"schedule::get_operation_mode", exactly(1)},
    {"schedule::get_next_activation_ts", exactly(1)},
    {"operation_mode::get_state", exactly(1)},
    {"operation_mode::set_state", exactly(2)},
    {"http::call", exactly(2)},
    {"json::get", exactly(2)},
    {"crypto::rs256_sign", exactly(2)},
    {"math::random", exactly(0)},
}};

}  // namespace

// The view refers to an array with static storage, so it stays valid for the whole run and callers
// need not copy it.
std::span<const BuiltinSpec> builtin_specs() { return kBuiltins; }

}  // namespace halang::compiler
