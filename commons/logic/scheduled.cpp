/*
 * Runs the due scheduler blocks from a thread of its own, steered by commands sent over a channel.
 * scheduled_channel makes both ends: the executor queues Reset, Start and Stop, and the task's
 * thread receives them between ticks. The started and reset flags live only in that thread, so
 * they need no lock; the service is locked just for the length of a pass.
 */
#include "commons/logic/scheduled.hpp"

#include <string_view>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/runtime/channel.hpp"

namespace commons::logic::scheduled {

namespace {

constexpr std::string_view kTarget = "commons::logic::scheduled";

// Success means that the command was queued, not that the task has acted on it yet.
class ChannelExecutor final : public ScheduledBlockExecutor {
 public:
  explicit ChannelExecutor(runtime::Sender<ScheduledCommand> tx) : tx_(std::move(tx)) {}
  Status reset() override {
    logger::debug(kTarget, "Resetting scheduled block execution");
    return send(ScheduledCommand::Reset, "Unable to reset the scheduled execution ts");
  }
  Status start() override {
    logger::debug(kTarget, "Starting scheduled block execution");
    return send(ScheduledCommand::Start, "Unable to start the scheduled block execution");
  }
  Status stop() override {
    logger::debug(kTarget, "Stopping scheduled block execution");
    return send(ScheduledCommand::Stop, "Unable to stop the scheduled block execution");
  }

 private:
  Status send(ScheduledCommand c, std::string_view failure) {
    if (tx_.try_send(c) != runtime::TrySend::Sent) return err(std::string(failure));
    return {};
  }
  runtime::Sender<ScheduledCommand> tx_;
};

}  // namespace

// Carries a sender next to the receiver so that the task can queue End to itself without the
// executor.
class ScheduledCommands {
 public:
  ScheduledCommands(runtime::Receiver<ScheduledCommand> rx, runtime::Sender<ScheduledCommand> tx)
      : rx(std::move(rx)), end(std::move(tx)) {}
  runtime::Receiver<ScheduledCommand> rx;
  runtime::Sender<ScheduledCommand> end;
};

namespace {

class ThreadTask final : public ScheduledBlockTask {
 public:
  // end_ is copied from commands before the lambda takes commands over. The thread shares
  // ownership of the service and the channel, so both outlive its last pass.
  ThreadTask(std::shared_ptr<ExecutionService> service, std::chrono::steady_clock::duration period,
             std::shared_ptr<ScheduledCommands> commands)
      : end_(commands->end) {
    thread_ = std::thread([service = std::move(service), period, commands = std::move(commands)] {
      run(*service, period, commands->rx);
    });
  }
  // Must not run on the task's own thread, which cannot join itself.
  ~ThreadTask() override {
    (void)end_.try_send(ScheduledCommand::End);
    if (thread_.joinable()) thread_.join();
  }

 private:
  static void run(ExecutionService& service, std::chrono::steady_clock::duration period,
                  runtime::Receiver<ScheduledCommand>& rx) {
    bool started = false, reset_pending = false;
    // The due time moves in whole periods from this start. With a period of 1 s and a pass lasting
    // from 0 to 2.5 s, the wait for 1 s ends at once, and next_tick then steps over 2 s to 3 s.
    auto next_tick = std::chrono::steady_clock::now();
    for (;;) {
      auto got = rx.blocking_recv_until(next_tick);
      if (!got.timed_out) {
        if (!got.value) {
          std::this_thread::sleep_until(next_tick);  // no commands any more: ticks only
        } else {
          switch (*got.value) {
            case ScheduledCommand::Reset:
              // Only noted here, so several resets before a pass count as one.
              reset_pending = true;
              break;
            case ScheduledCommand::Start:
              started = true;
              break;
            case ScheduledCommand::Stop:
              started = false;
              break;
            case ScheduledCommand::End:
              return;
          }
          // next_tick is unchanged, so a command does not delay or bring forward the tick.
          continue;
        }
      }
      // A tick; ticks missed while a pass ran are skipped.
      const auto now = std::chrono::steady_clock::now();
      while (next_tick <= now) next_tick += period;
      // A reset received while stopped stays pending until the first pass after a start.
      if (!started) continue;
      // Taken anew for each pass and released before the next wait, so other users of the service
      // get their turn.
      auto guard = service.write();
      process_scheduled_blocks(*guard, reset_pending);
      reset_pending = false;
    }
  }

  runtime::Sender<ScheduledCommand> end_;
  std::thread thread_;
};

}  // namespace

void process_scheduled_blocks(service::execution::LogicBlockExecutionService& service, bool reset) {
  logger::info(kTarget, "Processing scheduled blocks...");
  // The list is fetched once, and the reset applies to that fetch. A block that fails is logged
  // without calculating its next activation, and the blocks after it still run.
  for (const auto& block : service.get_due_scheduled_blocks(reset)) {
    auto result = service.execute_block_without_input(block.id);
    if (!result) {
      logger::error(kTarget, "Error processing scheduled block: {}, error: {}", block.id.str(), result.error());
      continue;
    }
    service.notify_listener(std::move(result->states), std::move(result->registers));
    if (auto calculated = service.execute_scheduled_block_next_activation_ts_calculation(block); !calculated)
      logger::error(kTarget, "Calculation of the next activation ts failed with error: {}", calculated.error());
  }
}

std::pair<std::shared_ptr<ScheduledBlockExecutor>, std::shared_ptr<ScheduledCommands>> scheduled_channel() {
  auto [tx, rx] = runtime::unbounded_channel<ScheduledCommand>();
  // tx is copied here first, because the next line moves it into the executor.
  auto commands = std::make_shared<ScheduledCommands>(std::move(rx), tx);
  return {std::make_shared<ChannelExecutor>(std::move(tx)), std::move(commands)};
}

// The period must be greater than zero: the loop that moves the due time past the present would
// otherwise not end.
std::unique_ptr<ScheduledBlockTask> spawn_scheduled_block_task(std::shared_ptr<ExecutionService> service,
                                                               std::chrono::steady_clock::duration period,
                                                               std::shared_ptr<ScheduledCommands> commands) {
  return std::make_unique<ThreadTask>(std::move(service), period, std::move(commands));
}

}  // namespace commons::logic::scheduled
