#pragma once
// The process-wide task runtime on Boost.Asio: worker threads running one io_context, C++20
// coroutines spawned onto it, a separate pool for blocking work, timers, and serial executors.
//
//   auto rt = Runtime::start();                  // once, at process start
//   spawn(do_work());                            // detached task; its JoinHandle may be ignored
//   auto n = co_await spawn_blocking([] { return read_file(); });
//   co_await sleep(std::chrono::seconds(1));
//   auto serial = rt->make_strand();             // work that must run one at a time
//
// The first runtime started is the process runtime (Runtime::current()) until it shuts down.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commons/result.hpp"
#include "commons/runtime/channel.hpp"

namespace commons::runtime {

using Executor = asio::any_io_executor;
using Strand = asio::strand<Executor>;
using Duration = std::chrono::steady_clock::duration;

// The value a task of type T delivers: T itself, std::monostate for void.
template <class T>
using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

struct Options {
  unsigned worker_threads = 0;    // 0: one per hardware thread
  unsigned blocking_threads = 0;  // 0: 4 (never fewer than 2)
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  // Starts the worker threads. Fails with the cause when a thread cannot be started.
  static Result<std::shared_ptr<Runtime>> start(Options options = {});
  // The process runtime, or null before the first start / after its shutdown.
  static std::shared_ptr<Runtime> current();

  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return io_.get_executor(); }
  asio::io_context& io_context() { return io_; }
  asio::thread_pool& blocking_pool() { return *blocking_; }
  // A serial executor: handlers posted to it run one at a time, in order, on the workers.
  Strand make_strand() { return asio::make_strand(executor()); }
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // Stops the workers and the blocking pool and joins them. Pending tasks are dropped. Safe to
  // call twice; must not be called from a worker.
  void shutdown();

  // Runs the coroutine on the runtime and blocks the calling thread until it ends; rethrows
  // what it threw. Not for runtime workers.
  template <class T>
  T block_on(asio::awaitable<T> aw);

 private:
  explicit Runtime(Options options);
  Status run(Options options);

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> workers_;
  std::unique_ptr<asio::thread_pool> blocking_;
  bool stopped_ = false;
};

namespace detail {
// Logs a task's escaped exception under "commons::runtime".
void report_task_failure(std::exception_ptr e) noexcept;
void report_no_runtime() noexcept;
}  // namespace detail

// The result of a spawned task: join() gives its value, or nullopt when it failed (the failure
// is logged) or was dropped by a shutdown. Dropping the handle detaches the task.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(OneshotReceiver<Value<T>> rx) : rx_(std::move(rx)) {}
  auto join() { return rx_.recv(); }
  std::optional<Value<T>> blocking_join() { return rx_.blocking_recv(); }

 private:
  OneshotReceiver<Value<T>> rx_;
};

template <class T>
JoinHandle<T> spawn(Executor ex, asio::awaitable<T> aw) {
  auto [tx, rx] = oneshot<Value<T>>();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(ex, std::move(aw), [tx = std::move(tx)](std::exception_ptr e) mutable {
      if (e) return detail::report_task_failure(e);
      tx.send(std::monostate{});
    });
  } else {
    asio::co_spawn(ex, std::move(aw), [tx = std::move(tx)](std::exception_ptr e, T v) mutable {
      if (e) return detail::report_task_failure(e);
      tx.send(std::move(v));
    });
  }
  return JoinHandle<T>(std::move(rx));
}

// Spawns onto the process runtime. Without one the task is dropped (and that is logged): its
// handle joins as nothing.
template <class T>
JoinHandle<T> spawn(asio::awaitable<T> aw) {
  if (auto rt = Runtime::current()) return spawn(rt->executor(), std::move(aw));
  detail::report_no_runtime();
  auto [tx, rx] = oneshot<Value<T>>();
  return JoinHandle<T>(std::move(rx));
}

// Runs `f` on the blocking pool of the process runtime and resumes the caller with its result
// (rethrowing what it threw). Without a runtime, `f` runs on the calling thread.
template <class F>
auto spawn_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Outcome = std::variant<Value<R>, std::exception_ptr>;
  auto rt = Runtime::current();
  if (!rt) {
    if constexpr (std::is_void_v<R>) {
      f();
      co_return;
    } else {
      co_return f();
    }
  }
  auto [tx, rx] = oneshot<Outcome>();
  asio::post(rt->blocking_pool(), [tx = std::move(tx), f = std::move(f)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        tx.send(Outcome(std::in_place_index<0>));
      } else {
        tx.send(Outcome(std::in_place_index<0>, f()));
      }
    } catch (...) {
      tx.send(Outcome(std::in_place_index<1>, std::current_exception()));
    }
  });
  auto r = co_await rx.recv();
  if (!r) throw std::runtime_error("blocking task dropped");
  if (r->index() == 1) std::rethrow_exception(std::get<1>(*r));
  if constexpr (!std::is_void_v<R>) co_return std::move(std::get<0>(*r));
}

// Waits for the duration on the current coroutine's executor. Cancellable.
asio::awaitable<void> sleep(Duration d);

// A periodic tick: the first tick() completes at once, each next one a period after the previous
// deadline; ticks missed while the caller was busy are skipped, not burst.
class Interval {
 public:
  Interval(Executor ex, Duration period);
  asio::awaitable<void> tick();
  Duration period() const { return period_; }

 private:
  asio::steady_timer timer_;
  Duration period_;
  std::optional<std::chrono::steady_clock::time_point> next_;
};

template <class T>
T Runtime::block_on(asio::awaitable<T> aw) {
  auto handle =
      spawn(executor(), [](asio::awaitable<T> inner) -> asio::awaitable<std::variant<Value<T>, std::exception_ptr>> {
        try {
          if constexpr (std::is_void_v<T>) {
            co_await std::move(inner);
            co_return std::variant<Value<T>, std::exception_ptr>(std::in_place_index<0>);
          } else {
            co_return std::variant<Value<T>, std::exception_ptr>(std::in_place_index<0>, co_await std::move(inner));
          }
        } catch (...) {
          co_return std::variant<Value<T>, std::exception_ptr>(std::in_place_index<1>, std::current_exception());
        }
      }(std::move(aw)));
  auto r = handle.blocking_join();
  if (!r) throw std::runtime_error("task dropped by shutdown");
  if (r->index() == 1) std::rethrow_exception(std::get<1>(*r));
  if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(*r));
}

}  // namespace commons::runtime
