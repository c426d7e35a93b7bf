// The window's answer to a plugin call made while a call with a large argument (1, 8, 32 MiB) is
// being read: from the moment the page sent the large call to the moment the plugin call runs on
// the window's thread. "off the window" is the studio's intake (the large call read on its own
// lane off the window's thread); "on the window" reads every call where it arrives, as the window
// thread did before, and is the comparison.

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "commons/json/writer.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/intake.hpp"

namespace {

using namespace hlvn::shell;
using Clock = std::chrono::steady_clock;

// The window's thread: jobs run when the benchmark's thread drains the queue.
class Window {
 public:
  void post(Job job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    ready_.notify_one();
  }
  // Runs jobs until `done` holds.
  template <class Pred>
  void run_until(Pred done) {
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (jobs_.empty()) {
        ready_.wait(lock);
        continue;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
};

// The bridge's message of a call whose argument "data" is `size` bytes of archive-like JSON text
// (quotes escaped twice over, as the bridge sends it).
std::string large_message(std::size_t size) {
  std::string data;
  while (data.size() < size) data += R"({"key":"settings.envs","value":"[{\"address\":\"10.0.0.7\"}]"},)";
  std::string args = R"({"data":)";
  commons::json::append_json_string(args, data);
  args += "}";
  std::string message = R"({"page":"p","id":1,"cmd":"settings_import_storage","args":)";
  commons::json::append_json_string(message, args);
  return message + "}";
}

const std::string kPluginCall = R"({"page":"p","id":2,"cmd":"plugin:os|platform","args":"{}"})";

void plugin_latency(benchmark::State& state, bool off_window) {
  static auto runtime = commons::runtime::Runtime::start({2, 2});
  const std::string large = large_message(static_cast<std::size_t>(state.range(0)) << 20);
  Window window;
  bool plugin_ran = false, command_read = false;
  Clock::time_point answered;
  Intake::Roads roads;
  if (off_window) {
    roads.commands = blocking_lane(**runtime);
    roads.plugins = blocking_lane(**runtime);
  }
  roads.window = [&window](Job job) { window.post(std::move(job)); };
  roads.plugin = [&](InvokeMessage) {
    answered = Clock::now();
    plugin_ran = true;
  };
  roads.command = [&](InvokeMessage) { window.post([&] { command_read = true; }); };
  roads.refuse = [](InvokeMessage) {};
  const Intake intake(std::move(roads));
  for (auto _ : state) {
    plugin_ran = command_read = false;
    MessageText big = message_text(large), small = message_text(kPluginCall);
    const auto sent = Clock::now();
    // The page's two calls arrive on the window's thread, one after the other.
    window.post([&] {
      intake.receive(std::move(big));
      intake.receive(std::move(small));
    });
    window.run_until([&] { return plugin_ran; });
    state.SetIterationTime(std::chrono::duration<double>(answered - sent).count());
    window.run_until([&] { return command_read; });
  }
}

void BM_PluginCallDuringLargeCall_OffTheWindow(benchmark::State& state) { plugin_latency(state, true); }
void BM_PluginCallDuringLargeCall_OnTheWindow(benchmark::State& state) { plugin_latency(state, false); }

// The measured time is a small part of an iteration (which also reads the large call), so the
// count of iterations is fixed rather than grown until the measured time adds up.
BENCHMARK(BM_PluginCallDuringLargeCall_OffTheWindow)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PluginCallDuringLargeCall_OnTheWindow)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
