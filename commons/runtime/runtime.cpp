#include "commons/runtime/runtime.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "commons/logger/log.hpp"

namespace commons::runtime {

namespace {
std::mutex g_mutex;
std::weak_ptr<Runtime> g_current;
Runtime* g_current_raw = nullptr;

// io_context's shutdown (destroy every operation still pending in its services) is protected; a
// derived type names it for us.
struct ContextShutdown : asio::io_context {
  static void run(asio::execution_context& context) {
    void (asio::execution_context::*shutdown_services)() = &ContextShutdown::shutdown;
    (context.*shutdown_services)();
  }
};
}  // namespace

namespace detail {
namespace {

// An execution context's record of the channels that have had operations waiting for it.
class ChannelWaiters final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ChannelWaiters(asio::execution_context& context) : service(context) {}

  std::weak_ptr<void> add(std::weak_ptr<WaiterOwner> owner) {
    std::lock_guard lock(m_);
    // Channels come and go; their entries are swept whenever the record has doubled.
    if (owners_.size() >= sweep_at_) {
      std::erase_if(owners_, [](const auto& o) { return o.expired(); });
      sweep_at_ = std::max<std::size_t>(64, owners_.size() * 2);
    }
    owners_.push_back(std::move(owner));
    return alive_;
  }

 private:
  void shutdown() override {
    // Destroying an operation may end a task whose frame held another channel with operations
    // waiting: repeat until nothing is left.
    for (;;) {
      std::vector<std::weak_ptr<WaiterOwner>> owners;
      {
        std::lock_guard lock(m_);
        owners.swap(owners_);
      }
      if (owners.empty()) return;
      for (auto& o : owners) {
        if (auto owner = o.lock()) owner->drop_waiters(context());
      }
    }
  }

  std::mutex m_;
  std::vector<std::weak_ptr<WaiterOwner>> owners_;
  std::size_t sweep_at_ = 64;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

std::weak_ptr<void> watch_waiters(asio::execution_context& context, std::weak_ptr<WaiterOwner> owner) {
  return asio::use_service<ChannelWaiters>(context).add(std::move(owner));
}

}  // namespace detail

Runtime::Runtime(Options) {}

Result<std::shared_ptr<Runtime>> Runtime::start(Options options) {
  std::shared_ptr<Runtime> rt(new Runtime(options));
  if (auto s = rt->run(options); !s) {
    rt->shutdown();
    return err(std::move(s).error());
  }
  std::lock_guard lock(g_mutex);
  if (!g_current.lock()) {
    g_current = rt;
    g_current_raw = rt.get();
  }
  return rt;
}

std::shared_ptr<Runtime> Runtime::current() {
  std::lock_guard lock(g_mutex);
  return g_current.lock();
}

Status Runtime::run(Options options) {
  unsigned workers = options.worker_threads;
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  unsigned blocking = options.blocking_threads == 0 ? 4 : std::max(2u, options.blocking_threads);
  guard_.emplace(io_.get_executor());
  try {
    blocking_ = std::make_unique<asio::thread_pool>(blocking);
    for (unsigned i = 0; i < workers; ++i) {
      workers_.emplace_back([this] {
        for (;;) {
          try {
            io_.run();
            return;
          } catch (...) {
            // A handler threw: log it and keep the worker serving.
            detail::report_task_failure(std::current_exception());
          }
        }
      });
    }
  } catch (const std::exception& e) {
    return err(std::string(e.what()));
  }
  return {};
}

void Runtime::shutdown() {
  {
    std::lock_guard lock(g_mutex);
    if (g_current_raw == this) {
      g_current.reset();
      g_current_raw = nullptr;
    }
  }
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  bool on_worker = false;
  for (auto& t : workers_) {
    if (t.get_id() == std::this_thread::get_id()) {
      on_worker = true;
      t.detach();  // the last owner let go on a worker: that worker ends by itself
    } else if (t.joinable()) {
      t.join();
    }
  }
  workers_.clear();
  if (blocking_) {
    blocking_->stop();
    blocking_->join();
  }
  // Tasks still suspended when the runtime stops (a read on a socket, a timer, a wait on a strand)
  // are destroyed now, with everything their frames hold: a frame kept alive by an operation of a
  // stream it owns itself would otherwise never be freed. Not from a worker, whose handler is
  // still running.
  if (!on_worker) ContextShutdown::run(io_);
}

Runtime::~Runtime() { shutdown(); }

namespace detail {

void report_task_failure(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    commons::logger::error("commons::runtime", "task failed: {}", ex.what());
  } catch (...) {
    commons::logger::error("commons::runtime", "task failed: unknown exception");
  }
}

void report_no_runtime() noexcept { commons::logger::error("commons::runtime", "task dropped: no runtime is running"); }

}  // namespace detail

asio::awaitable<void> sleep(Duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Interval::Interval(Executor ex, Duration period) : timer_(ex), period_(period) {}

asio::awaitable<void> Interval::tick() {
  auto now = std::chrono::steady_clock::now();
  if (!next_) {
    next_ = now + period_;
    co_return;
  }
  timer_.expires_at(*next_);
  co_await timer_.async_wait(asio::use_awaitable);
  now = std::chrono::steady_clock::now();
  *next_ += period_;
  if (*next_ <= now) next_ = now + period_;  // we fell behind: skip the missed ticks
}

}  // namespace commons::runtime
