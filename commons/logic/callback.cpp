/*
 * Runs callbacks of logic blocks on a single thread once they are due. A scheduler only posts
 * commands to an unbounded channel; the thread takes them into its own PendingCallbacks, which
 * therefore needs no lock, waits for the earliest due time, and executes under the write lock of
 * the execution service. callback_channel comes first, since it makes the commands object that
 * spawn_callback_scheduler hands to the thread. Destroying the returned task ends the thread and
 * drops what is still pending.
 */
#include "commons/logic/callback.hpp"

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

#include "commons/logger/log.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/rfc3339.hpp"
#include "commons/runtime/channel.hpp"

namespace commons::logic::callback {

namespace {

constexpr std::string_view kTarget = "commons::logic::callback";

std::atomic<std::uint64_t> g_next_id{0};

// The remainder has to lie within 0 to 999999999, so unix_seconds must round down: 1.5 s gives s =
// 1 and 500000000 ns, and an instant 0.5 s before 1970 needs s = -1 to give 500000000 as well.
rfc3339::UtcTime utc(clock::Instant t) {
  const auto ns = t.time_since_epoch().count();
  const std::int64_t s = clock::unix_seconds(t);
  return rfc3339::UtcTime{s, static_cast<std::uint32_t>(ns - s * 1'000'000'000)};
}

// "2026-03-29 01:00:00.5 UTC"-like: date, a blank, the time with its fraction, " UTC".
std::string spaced(clock::Instant t) {
  // Position 10 is the 'T' after the ten characters of the date, and the last character is the
  // 'Z'.
  std::string text = rfc3339::format(utc(t));
  text[10] = ' ';
  text.pop_back();
  text += " UTC";
  return text;
}

class ChannelScheduler final : public CallbackScheduler {
 public:
  explicit ChannelScheduler(runtime::Sender<CallbackCommand> tx) : tx_(std::move(tx)) {}
  std::uint64_t schedule(LogicCallback callback) override {
    logger::debug(kTarget, "Scheduling callback - {}", spaced(callback.due_at));
    const std::uint64_t id = callback.id;
    CallbackCommand command;
    command.callback = std::move(callback);
    (void)tx_.try_send(std::move(command));
    return id;
  }
  // Returns without waiting for the thread to see the command. A callback that is already running,
  // or due in the pass under way, still runs.
  void cancel(std::uint64_t id) override {
    logger::debug(kTarget, "Cancelling callback - {}", id);
    CallbackCommand command;
    command.kind = CallbackCommand::Kind::Cancel;
    command.id = id;
    (void)tx_.try_send(std::move(command));
  }
  runtime::Sender<CallbackCommand> sender() const { return tx_; }

 private:
  runtime::Sender<CallbackCommand> tx_;
};

}  // namespace

class CallbackCommands {
 public:
  CallbackCommands(runtime::Receiver<CallbackCommand> rx, runtime::Sender<CallbackCommand> tx)
      : rx(std::move(rx)), stop(std::move(tx)) {}
  runtime::Receiver<CallbackCommand> rx;
  runtime::Sender<CallbackCommand> stop;  // for the task's own end
};

namespace {

class ThreadTask final : public CallbackSchedulerTask {
 public:
  ThreadTask(SharedExecutionService service, std::shared_ptr<CallbackCommands> commands,
             std::shared_ptr<const clock::Clock> clock)
      : stop_(commands->stop) {
    thread_ = std::thread([service = std::move(service), commands = std::move(commands), clock = std::move(clock)] {
      run(*service, commands->rx, *clock);
    });
  }
  // Stop queues behind earlier commands, and a pass under way runs to its end before it is read.
  // The task must not be destroyed while holding the service's lock: the thread may be waiting for
  // that lock in execute_callback, and join would never return.
  ~ThreadTask() override {
    CallbackCommand command;
    command.kind = CallbackCommand::Kind::Stop;
    (void)stop_.try_send(std::move(command));
    if (thread_.joinable()) thread_.join();
  }

 private:
  static void run(RwLock<service::execution::LogicBlockExecutionService>& service,
                  runtime::Receiver<CallbackCommand>& rx, const clock::Clock& clock) {
    PendingCallbacks pending;
    auto take = [&](std::optional<CallbackCommand> command) {
      if (command->kind == CallbackCommand::Kind::Stop) return false;
      pending.apply(std::move(*command));
      return true;
    };
    for (;;) {
      // Every command that waits first, then one pass when something is due.
      while (auto command = rx.try_recv())
        if (!take(std::move(command))) return;
      const clock::Instant now = clock.now();
      const auto due = pending.earliest_due();
      if (due && *due <= now) {
        pending.process_due(now, [&](LogicCallback& callback) {
          execute_callback(service, callback);
          // Let a command waiting for the execution lock in before the next callback.
          std::this_thread::yield();
        });
        // Back to the channel first, because the callbacks just run may have scheduled or
        // cancelled others.
        continue;
      }
      if (!due) {
        auto command = rx.blocking_recv();
        if (!command) return;  // no scheduler left and nothing pending: nothing can come
        if (!take(std::move(command))) return;
        continue;
      }
      // The due time belongs to the given clock and the wait to the steady one, so only the
      // difference carries over: due at 12.5 s with now at 10 s waits 2.5 s. If the given clock is
      // still short on waking, the loop computes a new wait.
      const auto deadline = std::chrono::steady_clock::now() + (*due - now);
      auto got = rx.blocking_recv_until(deadline);
      if (got.timed_out) continue;
      if (!got.value) {
        // Every scheduler is gone: only the pending callbacks are left to run.
        std::this_thread::sleep_until(deadline);
        continue;
      }
      if (!take(std::move(got.value))) return;
    }
  }

  runtime::Sender<CallbackCommand> stop_;
  std::thread thread_;
};

}  // namespace

std::uint64_t next_callback_id() noexcept { return g_next_id.fetch_add(1); }

void PendingCallbacks::apply(CallbackCommand command) {
  switch (command.kind) {
    case CallbackCommand::Kind::Schedule:
      list_.push_back(std::move(command.callback));
      break;
    case CallbackCommand::Kind::Cancel:
      std::erase_if(list_, [&](const LogicCallback& c) { return c.id == command.id; });
      break;
    case CallbackCommand::Kind::Stop:
      break;
  }
}

std::optional<clock::Instant> PendingCallbacks::earliest_due() const {
  std::optional<clock::Instant> earliest;
  for (const auto& c : list_)
    if (!earliest || c.due_at < *earliest) earliest = c.due_at;
  return earliest;
}

// Runs callbacks in the order they were scheduled, not by due time: at now = 10, entries due at
// 12, 8 and 10 run the second and third, keep the first and return 2. run must not change this
// object, since list_ is being walked.
std::size_t PendingCallbacks::process_due(clock::Instant now, const std::function<void(LogicCallback&)>& run) {
  std::size_t ran = 0;
  std::vector<LogicCallback> kept;
  kept.reserve(list_.size());
  for (auto& c : list_) {
    if (c.due_at > now) {
      kept.push_back(std::move(c));
      continue;
    }
    run(c);
    ++ran;
  }
  list_ = std::move(kept);
  return ran;
}

std::pair<std::shared_ptr<CallbackScheduler>, std::shared_ptr<CallbackCommands>> callback_channel() {
  auto [tx, rx] = runtime::unbounded_channel<CallbackCommand>();
  // tx is copied here and moved only in the next line; the other order would leave the commands
  // without a sender.
  auto commands = std::make_shared<CallbackCommands>(std::move(rx), tx);
  return {std::make_shared<ChannelScheduler>(std::move(tx)), std::move(commands)};
}

void execute_callback(RwLock<service::execution::LogicBlockExecutionService>& service, LogicCallback& callback) {
  logger::debug(kTarget, "Executing callback - ts: {}", rfc3339::format(utc(callback.due_at)));
  std::optional<hlvm::CallbackCall> call(std::in_place);
  call->fn_hash = callback.fn_hash;
  // Takes the arguments over without a copy and leaves the callback's own empty; process_due
  // discards it after the run.
  call->args.swap(callback.args);
  call->id = callback.id;
  auto guard = service.write();
  auto result = guard->execute(block::VirtualIOPointer{callback.block_id, 0}, descriptors::varval::Number::Int(0), true,
                               false, std::move(call));
  if (!result) {
    logger::error(kTarget, "Error executing logic block callback: {}, {}", callback.block_id.str(), result.error());
    return;
  }
  // guard still holds the write lock, so no other execution comes between the results and their
  // notification.
  guard->notify_listener(std::move(result->states), std::move(result->registers));
}

std::unique_ptr<CallbackSchedulerTask> spawn_callback_scheduler(SharedExecutionService service,
                                                                std::shared_ptr<CallbackCommands> commands,
                                                                std::shared_ptr<const clock::Clock> clock) {
  return std::make_unique<ThreadTask>(std::move(service), std::move(commands), std::move(clock));
}

}  // namespace commons::logic::callback
