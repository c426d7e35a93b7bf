#pragma once
// Scheduled blocks: the scheduled-block task runs every block of the scheduler kind when its
// activation time comes, while it is started. The execution service reaches it through a
// `ScheduledBlockExecutor`, whose operations the simulation commands call.

#include "commons/result.hpp"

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

}  // namespace commons::logic::scheduled
