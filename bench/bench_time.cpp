// Time in the engine:
//
//  * the callback scheduler idle with 0, 100 and 10,000 callbacks due in a day: the process's CPU
//    time per second of wall time while it sleeps, and the wake-ups of the process's other threads
//    (the goal: no wake-ups while nothing is due);
//  * lateness of 1,000 callbacks of 10 ms, one after the other (from the due time to the hand-over
//    of the callback run's changes to the listener), p50 and p99, beside a plain clock_nanosleep
//    loop to absolute deadlines 10 ms apart, the floor of any sleeping thread;
//  * one scheduled-block pass over 10 ... 1,000 scheduler blocks that are not due (each checked:
//    its two activation times read), which should grow linearly.

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commons/clock.hpp"
#include "commons/logic/callback.hpp"
#include "commons/logic/scheduled.hpp"
#include "commons/logic/service/execution.hpp"
#include "halang/vm.hpp"
#include "testing/logic_fixture.hpp"

namespace {

namespace cb = commons::logic::callback;
namespace ex = commons::logic::service::execution;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using halvane::testing::VarType;

// Notes the wall time of every hand-over.
struct Stamps : ex::BlockEventListener {
  void on_block_events(std::vector<commons::logic::events::BlockStateEvent>,
                       std::vector<commons::logic::events::BlockRegisterEvent>) override {
    std::lock_guard g(m);
    at.push_back(commons::clock::system()->now());
    cv.notify_all();
  }
  void wait_for(std::size_t n) {
    std::unique_lock g(m);
    cv.wait(g, [&] { return at.size() >= n; });
  }
  std::mutex m;
  std::condition_variable cv;
  std::vector<commons::clock::Instant> at;
};

struct Engine {
  explicit Engine(const std::string& script, std::vector<LogicBlock> blocks = {}) {
    auto d = halvane::testing::make_descriptor("tick", {VarType::Number}, {VarType::Number});
    d.group = LogicBlockType::Process;
    if (auto added = world.descriptors->write()->add(d, script); !added) throw std::runtime_error(added.error());
    LogicBlock b;
    b.id = BlockId("t");
    b.descriptor_id = d.id;
    b.group = LogicBlockType::Process;
    blocks.push_back(b);
    for (auto& x : blocks) x.descriptor_id = d.id;
    if (auto stored = world.service->set_full_config("hub", {}, std::move(blocks), {}); !stored)
      throw std::runtime_error(stored.error());
    world.service->init_repositories("hub");
    auto [scheduler, commands] = cb::callback_channel();
    this->scheduler = scheduler;
    service = std::make_shared<commons::RwLock<ex::LogicBlockExecutionService>>(world.service, stamps, scheduler,
                                                                                nullptr, nullptr, nullptr);
    this->commands = std::move(commands);
  }
  void start() { task = cb::spawn_callback_scheduler(service, commands, commons::clock::system()); }
  std::uint64_t schedule(commons::clock::Instant due) {
    return scheduler->schedule(cb::LogicCallback{BlockId("t"), std::vector<halang::value::Value>{},
                                                 halang::vm::fn_hash("tick"), cb::next_callback_id(), due});
  }

  halvane::testing::LogicWorld world;
  std::shared_ptr<Stamps> stamps = std::make_shared<Stamps>();
  std::shared_ptr<cb::CallbackScheduler> scheduler;
  std::shared_ptr<commons::RwLock<ex::LogicBlockExecutionService>> service;
  std::shared_ptr<cb::CallbackCommands> commands;
  std::unique_ptr<cb::CallbackSchedulerTask> task;
};

constexpr const char* kTick = "extern fn tick() {\noutput::set(\"out1\", 1)\n}\n";

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Context switches of every thread of the process but the calling one: each wake-up of a
// sleeping thread is one.
double other_threads_switches() {
  const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  double n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return n;
}

void BM_CallbackScheduler_Idle(benchmark::State& state) {
  Engine engine(kTick);
  engine.start();
  const auto far = commons::clock::system()->now() + std::chrono::hours(24);
  for (std::int64_t i = 0; i < state.range(0); ++i) engine.schedule(far);
  // The commands are taken in: until a tenth of a second passes with no CPU spent to speak of.
  for (double before = process_cpu_seconds();;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double after = process_cpu_seconds();
    if (after - before < 0.001) break;
    before = after;
  }
  double cpu = 0, wall = 0, switches = 0;
  for (auto _ : state) {
    const double c0 = process_cpu_seconds();
    const double s0 = other_threads_switches();
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    switches += other_threads_switches() - s0;
    cpu += process_cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_us_per_s"] = cpu / wall * 1e6;
  state.counters["wakeups_per_s"] = switches / wall;
}
BENCHMARK(BM_CallbackScheduler_Idle)->Arg(0)->Arg(100)->Arg(10'000)->Iterations(4)->Unit(benchmark::kMillisecond);

void percentiles(benchmark::State& state, std::vector<double> late_us) {
  std::sort(late_us.begin(), late_us.end());
  state.counters["p50_us"] = late_us[late_us.size() / 2];
  state.counters["p99_us"] = late_us[late_us.size() * 99 / 100];
}

void BM_CallbackScheduler_Lateness10ms(benchmark::State& state) {
  std::vector<double> late_us;
  for (auto _ : state) {
    Engine engine(kTick);
    engine.start();
    for (std::size_t i = 0; i < 1000; ++i) {
      const auto due = commons::clock::system()->now() + std::chrono::milliseconds(10);
      engine.schedule(due);
      engine.stamps->wait_for(i + 1);
      std::lock_guard g(engine.stamps->m);
      late_us.push_back(std::chrono::duration<double, std::micro>(engine.stamps->at[i] - due).count());
    }
  }
  percentiles(state, std::move(late_us));
}
BENCHMARK(BM_CallbackScheduler_Lateness10ms)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ClockNanosleep_Lateness10ms(benchmark::State& state) {
  std::vector<double> late_us;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      std::int64_t due = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec + 10'000'000;
      timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &at, nullptr);
      clock_gettime(CLOCK_REALTIME, &now);
      late_us.push_back(static_cast<double>(static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - due) /
                        1e3);
    }
  }
  percentiles(state, std::move(late_us));
}
BENCHMARK(BM_ClockNanosleep_Lateness10ms)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ScheduledPass(benchmark::State& state) {
  std::vector<LogicBlock> blocks;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    LogicBlock b;
    b.id = BlockId("s" + std::to_string(i));
    b.group = LogicBlockType::Process;
    b.io_type = LogicBlockIOType::Scheduler;
    blocks.push_back(b);
  }
  // Every block's next activation lies a day ahead: each pass checks every block and runs none.
  const std::string script = "extern fn std::next_activation_at() {\nreturn " +
                             std::to_string(commons::clock::system()->unix_now() + 86400) + "\n}\n" + kTick;
  Engine engine(script, std::move(blocks));
  auto guard = engine.service->write();
  commons::logic::scheduled::process_scheduled_blocks(*guard, true);  // the first activation times
  for (auto _ : state) commons::logic::scheduled::process_scheduled_blocks(*guard, false);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ScheduledPass)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
