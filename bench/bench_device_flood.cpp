// A hub flooding the live connection with register updates while the window is slow to take
// events: the message loop's frame handling feeds "device" events to a window thread that spends
// a fixed time on each (as the web view does), and a command's answer waits in the same queue of
// the window. With the events coalesced per module (the studio) and with one posted job per
// change (before), for 400,000 updates over 8 modules: messages handled per second, events the
// window received, the most jobs waiting for it, the process's resident memory growth, and a
// command's answer time during the flood and right after it.

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/app_handle.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/modules/service.hpp"
#include "desktop/modules/state.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using hlvn::modules::service::FrameHandler;
using hlvn::modules::state::ModuleRepository;

constexpr int kModules = 8;
constexpr int kUpdates = 400'000;
// What the window spends on one event it delivers to the page.
constexpr auto kDeliveryCost = 20us;

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void spin(std::chrono::microseconds d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) {
  }
}

// The window's thread: runs the jobs posted to it one at a time, in order.
class Window {
 public:
  Window() : thread_([this] { run(); }) {}
  ~Window() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      peak_ = std::max(peak_, jobs_.size());
    }
    wake_.notify_one();
  }
  // How long a job posted now waits until it runs.
  std::chrono::duration<double, std::milli> answer_time() {
    std::promise<Clock::time_point> ran;
    auto when = ran.get_future();
    const auto posted = Clock::now();
    post([&ran] { ran.set_value(Clock::now()); });
    return when.get() - posted;
  }
  std::size_t peak() {
    std::lock_guard lock(mutex_);
    return peak_;
  }
  std::atomic<std::size_t> delivered{0};

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
        if (jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t peak_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

std::string announcement(int m) {
  return fmt::format(
      R"({{"t":"h","v":{{"i":"m{}","up":1,"ls":1,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[{{"i":0,"v":0}},{{"i":1,"v":0}}],"c":[]}}}})",
      m);
}

std::string update(int n) {
  return fmt::format(R"({{"t":"r","v":{{"i":"m{}","up":{},"ls":1,"t":2,"r":[{{"i":0,"v":{}}}]}}}})", n % kModules, n,
                     n);
}

void flood(benchmark::State& state, bool coalesced) {
  const int updates = static_cast<int>(state.range(0));
  std::vector<std::string> frames;
  frames.reserve(static_cast<std::size_t>(updates));
  for (int n = 1; n <= updates; ++n) frames.push_back(update(n));
  for (auto _ : state) {
    const std::size_t rss_before = resident_bytes();
    Window window;
    ModuleRepository repository;
    auto [events_tx, events_rx] = hlvn::events::descriptor::events_channel();
    hlvn::app_handle::LatestEvents latest([&](hlvn::app_handle::LatestEvents::Job job) { window.post(std::move(job)); },
                                          [&](const std::string&, const std::string&) {
                                            spin(kDeliveryCost);
                                            ++window.delivered;
                                          });
    hlvn::modules::service::Emit each = [&](std::string, std::string payload) {
      window.post([&window, payload = std::move(payload)] {
        spin(kDeliveryCost);
        ++window.delivered;
      });
    };
    hlvn::modules::service::EmitLatest by_module = [&](std::string event, std::string key, std::string payload) {
      latest.emit(std::move(event), std::move(key), std::move(payload));
    };
    FrameHandler handler(repository, repository.begin_connection(commons::modules::ModuleId{"hub"}), events_tx, each,
                         coalesced ? by_module : hlvn::modules::service::EmitLatest{});
    for (int m = 0; m < kModules; ++m) handler.text(announcement(m));

    // Commands asked while the flood runs, one every 20 ms; the resident memory sampled meanwhile.
    std::atomic<bool> flooding{true};
    double during_max = 0, during_sum = 0;
    int during_count = 0;
    std::size_t rss_peak = rss_before;
    std::thread asker([&] {
      while (flooding.load()) {
        const double ms = window.answer_time().count();
        during_max = std::max(during_max, ms);
        during_sum += ms;
        ++during_count;
        rss_peak = std::max(rss_peak, resident_bytes());
        std::this_thread::sleep_for(20ms);
      }
    });
    const auto start = Clock::now();
    for (const auto& frame : frames) handler.text(frame);
    const std::chrono::duration<double> took = Clock::now() - start;
    flooding = false;
    asker.join();
    rss_peak = std::max(rss_peak, resident_bytes());
    const double after = window.answer_time().count();

    state.counters["msgs_in_per_s"] = updates / took.count();
    state.counters["events_out"] = static_cast<double>(window.delivered.load());
    state.counters["peak_waiting_jobs"] = static_cast<double>(window.peak());
    state.counters["rss_growth_MiB"] = static_cast<double>(rss_peak - rss_before) / (1024.0 * 1024.0);
    state.counters["cmd_during_max_ms"] = during_max;
    state.counters["cmd_during_mean_ms"] = during_count ? during_sum / during_count : 0.0;
    state.counters["cmd_after_ms"] = after;
  }
}

void BM_DeviceFlood_CoalescedPerModule(benchmark::State& state) { flood(state, true); }
BENCHMARK(BM_DeviceFlood_CoalescedPerModule)
    ->Arg(kUpdates)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Before: every change its own job for the window.
void BM_DeviceFlood_OneJobPerChange(benchmark::State& state) { flood(state, false); }
BENCHMARK(BM_DeviceFlood_OneJobPerChange)->Arg(kUpdates)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
