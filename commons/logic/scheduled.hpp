#pragma once
// Scheduled blocks: the scheduled-block task runs every block of the scheduler kind when its
// activation time comes, while it is started. The execution service reaches it through a
// `ScheduledBlockExecutor`, whose operations the simulation commands call.
//
//   auto [executor, commands] = scheduled_channel();        // at set-up
//   ... the execution service gets `executor` ...
//   auto task = spawn_scheduled_block_task(service, std::chrono::seconds(1), std::move(commands));
//
// The task has a thread of its own and ticks once a period (the first tick at once). While
// started, a tick makes one pass under the execution service's exclusive lock: every due
// scheduler block runs as an activation, its changes go to the listener and its next activation
// is calculated. A reset makes the next pass zero every block's activation times first.

#include <chrono>
#include <memory>
#include <utility>

#include "commons/result.hpp"
#include "commons/rwlock.hpp"

namespace commons::logic::service::execution {
class LogicBlockExecutionService;
}

namespace commons::logic::scheduled {

// The sender of the scheduled-block task's commands. Never waits; each operation fails with its
// own text when the task no longer receives.
class ScheduledBlockExecutor {
 public:
  virtual ~ScheduledBlockExecutor() = default;
  // The next pass recalculates every scheduled block's next activation from scratch.
  virtual Status reset() = 0;
  // Passes process the scheduled blocks from now on.
  virtual Status start() = 0;
  // Passes do nothing from now on.
  virtual Status stop() = 0;
};

enum class ScheduledCommand { Reset = 0, Start = 1, Stop = 2, End = 3 /* the task's own: ends its thread */ };

using ExecutionService = RwLock<service::execution::LogicBlockExecutionService>;

// One pass over the scheduler blocks, with the service's lock held by the caller.
void process_scheduled_blocks(service::execution::LogicBlockExecutionService& service, bool reset);

// The receiving end of the command channel, for the task.
class ScheduledCommands;

std::pair<std::shared_ptr<ScheduledBlockExecutor>, std::shared_ptr<ScheduledCommands>> scheduled_channel();

// The running task; destroying it ends the thread (after a pass under way) and waits for it.
class ScheduledBlockTask {
 public:
  virtual ~ScheduledBlockTask() = default;
};

std::unique_ptr<ScheduledBlockTask> spawn_scheduled_block_task(std::shared_ptr<ExecutionService> service,
                                                               std::chrono::steady_clock::duration period,
                                                               std::shared_ptr<ScheduledCommands> commands);

}  // namespace commons::logic::scheduled
