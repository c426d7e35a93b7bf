#pragma once
// Run limits of a machine. A run that exceeds one ends with its status: 321 when the
// instruction budget is spent, 322 when the value stack would grow past its cap, 323 when a
// native would make a text, array or map larger than its cap, or the texts, arrays and maps
// alive at once would pass the memory budget (or any allocation fails).
//
// Natives charge the instruction budget for their work: one instruction per 64 bytes they make
// or scan and one per element (`charge_work`), on top of the call instruction itself. Memory is
// counted where texts, arrays and maps allocate (`take_memory`, `give_memory`), so every native
// is covered without counting of its own.

#include <cstddef>
#include <cstdint>

namespace halang::core {

struct RunLimits {
  std::uint64_t instruction_budget = 50'000'000;  // instructions per run or call
  std::size_t stack_cap = 65'536;                 // values on the value stack, all frames together
  std::size_t text_cap = 64 * 1024 * 1024;        // bytes of one text made by a native
  std::size_t element_cap = 1'000'000;            // elements of one array or entries of one map
  std::size_t memory_budget = 256 * 1024 * 1024;  // bytes of texts, arrays and maps alive at once
};

// What a run has spent. The machine hands its instruction budget to the meter before each
// native call and takes back what is left after it.
struct RunMeter {
  std::uint64_t budget_left = 0;
  std::int64_t memory = 0;  // bytes made during the run minus bytes freed during it
  std::int64_t memory_budget = 0;
};

// The limits that natives on this thread check: those of the machine that is running, or the
// defaults outside a run.
const RunLimits& current_limits() noexcept;

// Installs a run's limits and meter on this thread for the scope's life (a null meter: nothing
// is charged).
class LimitsScope {
 public:
  explicit LimitsScope(const RunLimits* limits, RunMeter* meter = nullptr) noexcept;
  ~LimitsScope();
  LimitsScope(const LimitsScope&) = delete;
  LimitsScope& operator=(const LimitsScope&) = delete;

 private:
  const RunLimits* saved_;
  RunMeter* saved_meter_;
};

// Charges the running native for work on `bytes` bytes and `elements` elements. False when that
// spends the budget: the native then returns `status::kBudget` without doing the work. Outside a
// run nothing is charged.
bool charge_work(std::size_t bytes, std::size_t elements = 0) noexcept;

// Counts `bytes` of a text, array or map as alive; throws std::bad_alloc when the run's memory
// budget would be passed (the machine ends the run with 323).
void take_memory(std::size_t bytes);
// Counts `bytes` as freed.
void give_memory(std::size_t bytes) noexcept;

}  // namespace halang::core
