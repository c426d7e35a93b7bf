#pragma once
// `math::random` (): a double in [0, 1) from the calling thread's generator; every multiple of
// 2^-53 in that range is equally likely.

#include <cstdint>

#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::stdimpl::random {

// The double of one 64-bit random word: its top 53 bits times 2^-53.
constexpr double unit_double(std::uint64_t word) noexcept { return static_cast<double>(word >> 11) * 0x1.0p-53; }

core::Status random(std::uint8_t argc, core::Value* args, core::Value* ret, void* usr);

}  // namespace halang::stdimpl::random
