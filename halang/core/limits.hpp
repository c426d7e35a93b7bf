#pragma once
// Run limits of a machine. A run that exceeds one ends with its status: 321 when the
// instruction budget is spent, 322 when the value stack would grow past its cap, 323 when a
// native would make a text, array or map larger than its cap.

#include <cstddef>
#include <cstdint>

namespace halang::core {

struct RunLimits {
  std::uint64_t instruction_budget = 50'000'000;  // instructions per run or call
  std::size_t stack_cap = 65'536;                 // values on the value stack, all frames together
  std::size_t text_cap = 64 * 1024 * 1024;        // bytes of one text made by a native
  std::size_t element_cap = 1'000'000;            // elements of one array or entries of one map
};

// The limits that natives on this thread check: those of the machine that is running, or the
// defaults outside a run.
const RunLimits& current_limits() noexcept;

class LimitsScope {
 public:
  explicit LimitsScope(const RunLimits* limits) noexcept;
  ~LimitsScope();
  LimitsScope(const LimitsScope&) = delete;
  LimitsScope& operator=(const LimitsScope&) = delete;

 private:
  const RunLimits* saved_;
};

}  // namespace halang::core
