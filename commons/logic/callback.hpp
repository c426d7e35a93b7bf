#pragma once
// Callbacks of block scripts: a script asks for one of its own functions to be called later with
// some arguments. The callback scheduler task keeps the pending callbacks and runs each through
// the execution service when it falls due; scripts and the script HTTP requests reach it through
// a `CallbackScheduler`, which the execution service hands to every block run.
//
//   auto [scheduler, commands] = callback_channel();          // at set-up
//   ... the execution service gets `scheduler` ...
//   auto task = spawn_callback_scheduler(service, std::move(commands), clock);
//
// The task has a thread of its own. It sleeps until the earliest due time or the next command,
// whichever comes first, and then makes one pass over its pending list: every callback that is
// due runs, in list order (the order of scheduling, not of due times), each in one exclusive
// section of the execution service that also hands its changes to the block event listener. A
// callback leaves the list when it has run, whatever the outcome, or when it is cancelled.
// Idle, with nothing due, it does not wake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "commons/clock.hpp"
#include "commons/logic/block.hpp"
#include "commons/rwlock.hpp"
#include "halang/value.hpp"

namespace commons::logic::service::execution {
class LogicBlockExecutionService;
}

namespace commons::logic::callback {

// One pending callback.
struct LogicCallback {
  block::BlockId block_id;
  // The extra arguments of the call; taken out when the callback runs.
  std::optional<std::vector<halang::value::Value>> args;
  std::uint64_t fn_hash = 0;  // halang::vm::fn_hash of the function's name
  std::uint64_t id = 0;       // unique within the process
  clock::Instant due_at;
};

// The next callback id of the process: 0, 1, 2, ... never reused.
std::uint64_t next_callback_id() noexcept;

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

// A message of the scheduler task.
struct CallbackCommand {
  enum class Kind { Schedule, Cancel, Stop };
  Kind kind = Kind::Schedule;
  LogicCallback callback;  // Schedule
  std::uint64_t id = 0;    // Cancel
};

// The pending list of the scheduler task, in the order of scheduling.
class PendingCallbacks {
 public:
  // Schedule appends; Cancel removes every callback with the id, the others keeping their order.
  void apply(CallbackCommand command);
  // The earliest due time, or none when nothing is pending.
  std::optional<clock::Instant> earliest_due() const;
  // Runs every callback due at `now` (due at or before it), in list order, and removes it;
  // answers how many ran.
  std::size_t process_due(clock::Instant now, const std::function<void(LogicCallback&)>& run);
  const std::vector<LogicCallback>& list() const noexcept { return list_; }

 private:
  std::vector<LogicCallback> list_;
};

// The receiving end of the command channel, for the task.
class CallbackCommands;

// The command channel: its sending end as the scheduler that runs are given, and its receiving
// end for the task.
std::pair<std::shared_ptr<CallbackScheduler>, std::shared_ptr<CallbackCommands>> callback_channel();

using SharedExecutionService = std::shared_ptr<RwLock<service::execution::LogicBlockExecutionService>>;

// Runs one due callback: the block's callback run through the service, and its changes to the
// listener, in one exclusive section; a failure is logged.
void execute_callback(RwLock<service::execution::LogicBlockExecutionService>& service, LogicCallback& callback);

// The running scheduler task. Destroying it stops the thread (after the pass under way) and
// waits for it; callbacks still pending are dropped.
class CallbackSchedulerTask {
 public:
  virtual ~CallbackSchedulerTask() = default;
};

// Starts the task's thread over the service, the commands and the clock.
std::unique_ptr<CallbackSchedulerTask> spawn_callback_scheduler(SharedExecutionService service,
                                                                std::shared_ptr<CallbackCommands> commands,
                                                                std::shared_ptr<const clock::Clock> clock);

}  // namespace commons::logic::callback
