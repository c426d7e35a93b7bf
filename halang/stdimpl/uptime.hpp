#pragma once
// `time::uptime` (): milliseconds since the process started, from the monotonic clock.

#include <chrono>
#include <cstdint>

#include "halang/core/status.hpp"
#include "halang/core/value.hpp"

namespace halang::stdimpl::uptime {

// The monotonic clock reading taken once while the process starts; every machine counts from it.
std::chrono::steady_clock::time_point clock_base() noexcept;

core::Status uptime(std::uint8_t argc, core::Value* args, core::Value* ret, void* usr);

}  // namespace halang::stdimpl::uptime
