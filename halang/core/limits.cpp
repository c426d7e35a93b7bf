/*
 * Keeps the running machine's limits and meter in thread-local pointers that LimitsScope installs
 * and then restores, so scopes can nest; without a meter, charging does nothing.
 */
#include "halang/core/limits.hpp"

#include <new>

#include "halang/core/native_access.hpp"

namespace halang::core {

namespace {
const RunLimits kDefaultLimits{};
thread_local const RunLimits* t_limits = nullptr;
thread_local RunMeter* t_meter = nullptr;
}  // namespace

const RunLimits& current_limits() noexcept { return t_limits != nullptr ? *t_limits : kDefaultLimits; }

LimitsScope::LimitsScope(const RunLimits* limits, RunMeter* meter) noexcept : saved_(t_limits), saved_meter_(t_meter) {
  t_limits = limits;
  t_meter = meter;
}

LimitsScope::~LimitsScope() {
  t_limits = saved_;
  t_meter = saved_meter_;
}

bool charge_work(std::size_t bytes, std::size_t elements) noexcept {
  RunMeter* m = t_meter;
  if (m == nullptr) return true;
  const std::uint64_t cost = work_cost(bytes, elements);
  // A cost equal to what is left is still paid: 130 bytes and 3 elements cost 5, which a budget of
  // 5 covers.
  if (cost > m->budget_left) {
    m->budget_left = 0;
    return false;
  }
  m->budget_left -= cost;
  return true;
}

void take_memory(std::size_t bytes) {
  RunMeter* m = t_meter;
  if (m == nullptr) return;
  // Subtracting from the budget keeps the sum from overflowing: with 60 of 100 used, 40 fits and
  // 41 throws, uncounted.
  if (bytes > static_cast<std::size_t>(INT64_MAX) || m->memory > m->memory_budget - static_cast<std::int64_t>(bytes))
    throw std::bad_alloc();
  m->memory += static_cast<std::int64_t>(bytes);
}

void give_memory(std::size_t bytes) noexcept {
  // Can go below zero when bytes made before the run are freed during it.
  if (RunMeter* m = t_meter) m->memory -= static_cast<std::int64_t>(bytes);
}

}  // namespace halang::core
