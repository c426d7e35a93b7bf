#pragma once
// `std::print` (values ...): one line on standard output, each value's text followed by a space.

#include <cstdint>
#include <optional>
#include <string>

#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::stdimpl::print {

// The shortest decimal digits that read back as the same double, without an exponent: 1 for
// 1.0, 0.0000001 for 1e-7, 100000000000000000000000 for 1e23, -0, NaN, inf, -inf.
std::string format_double(double d);
// The line std::print writes (line feed included), or none when it prints nothing: no values, or
// an array, map or other object among them.
std::optional<std::string> format_line(std::uint8_t argc, const core::Value* args);

core::Status print(std::uint8_t argc, core::Value* args, core::Value* ret, void* usr);

}  // namespace halang::stdimpl::print
