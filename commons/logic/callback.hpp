#pragma once
// Callbacks of block scripts: a script asks for one of its own functions to be called later with
// some arguments. The callback scheduler task keeps the pending callbacks and runs each through
// the execution service when it falls due; scripts and the script HTTP requests reach it through
// a `CallbackScheduler`, which the execution service hands to every block run.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "commons/logic/block.hpp"
#include "halang/value.hpp"

namespace commons::logic::callback {

// One pending callback.
struct LogicCallback {
  block::BlockId block_id;
  // The extra arguments of the call; taken out when the callback runs.
  std::optional<std::vector<halang::value::Value>> args;
  std::uint64_t fn_hash = 0;  // halang::vm::fn_hash of the function's name
  std::uint64_t id = 0;       // unique within the process
  std::chrono::system_clock::time_point due_at;
};

// The sender of the scheduler task's commands. Never waits; when the task no longer receives,
// a scheduled callback is dropped (its id is still answered) and a cancel does nothing.
class CallbackScheduler {
 public:
  virtual ~CallbackScheduler() = default;
  // Adds the callback to the pending list; answers its id.
  virtual std::uint64_t schedule(LogicCallback callback) = 0;
  // Drops every pending callback with the id.
  virtual void cancel(std::uint64_t id) = 0;
};

}  // namespace commons::logic::callback
