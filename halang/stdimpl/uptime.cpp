/*
 * Reports how many milliseconds have passed since one steady clock reading that was taken at
 * static initialisation. clock_base hands out that same reading, so times derived from it and from
 * uptime share one origin.
 */
#include "halang/stdimpl/uptime.hpp"

#include "halang/log.hpp"

namespace halang::stdimpl::uptime {

namespace {
// Read during static initialisation, before main and so before any machine exists.
const std::chrono::steady_clock::time_point g_base = std::chrono::steady_clock::now();
}  // namespace

std::chrono::steady_clock::time_point clock_base() noexcept { return g_base; }

core::Status uptime(std::uint8_t, core::Value*, core::Value* ret, void*) {
  if (ret == nullptr) {
    log::error("halang::stdimpl::uptime", "uptime: ret_val argument is required");
    return core::status::kBadArgument;
  }
  const auto elapsed = std::chrono::steady_clock::now() - g_base;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  // Whole milliseconds, with the rest cut off: 2.3459 s is 2 * 1000 + 345 = 2345.
  ret->set_int(static_cast<std::int64_t>(secs.count()) * 1000 + static_cast<std::int64_t>(nanos.count()) / 1'000'000);
  return core::status::kOk;
}

}  // namespace halang::stdimpl::uptime
