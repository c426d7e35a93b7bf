// Costs of the ground floor: channel hand-offs, log records (written and filtered out), and the
// key/value store's reads and writes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "commons/config/config.hpp"
#include "commons/logger/logger.hpp"
#include "commons/runtime/channel.hpp"
#include "commons/runtime/runtime.hpp"
#include "commons/storage/sqlite.hpp"

namespace fs = std::filesystem;
using namespace commons;
namespace asio = boost::asio;

namespace {

// Creates a fresh directory that the caller must remove. mkdtemp replaces the X's in place, hence
// the writable, null-terminated copy of the template. On failure the result is an empty path.
fs::path scratch_dir() {
  std::string templ = (fs::temp_directory_path() / "halvane-bench-XXXXXX").string();
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  return ::mkdtemp(buf.data()) ? fs::path(buf.data()) : fs::path();
}

// One producer thread, the receiver on the calling thread.
void BM_UnboundedChannelAcrossThreads(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = runtime::unbounded_channel<int>();
    // The thread's function owns the sender, which is destroyed when the function ends. The
    // receiving loop depends on that: it stops only when blocking_recv comes back empty.
    std::thread producer([tx = std::move(tx), n]() mutable {
      for (int i = 0; i < n; ++i) tx.try_send(i);
    });
    long sum = 0;
    while (auto v = rx.blocking_recv()) sum += *v;
    producer.join();
    benchmark::DoNotOptimize(sum);
  }
  // An item is one value passed through the channel, so 100,000 count per iteration, and the
  // thread's start and join are spread over them.
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_UnboundedChannelAcrossThreads)->Arg(100000);

// Two coroutines on the runtime through a bounded channel of capacity 2 (the sender waits).
void BM_BoundedChannelCoroutines(benchmark::State& state) {
  auto rt = runtime::Runtime::start(runtime::Options{.worker_threads = 2}).value();
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto [tx, rx] = runtime::channel<int>(2);
    // The channel end and n are passed as parameters, which live in the coroutine's frame.
    // Captures would live in the temporary lambda, gone after this statement while the coroutine
    // may still be suspended.
    auto producer = runtime::spawn(rt->executor(), [](runtime::Sender<int> tx, int n) -> asio::awaitable<void> {
      for (int i = 0; i < n; ++i) co_await tx.send(i);
    }(std::move(tx), n));
    // Blocks the benchmark thread until the receiver has seen the channel end, so an iteration
    // covers the whole hand-off.
    long sum = rt->block_on([](runtime::Receiver<int> rx) -> asio::awaitable<long> {
      long s = 0;
      while (auto v = co_await rx.recv()) s += *v;
      co_return s;
    }(std::move(rx)));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n);
  rt->shutdown();
}
BENCHMARK(BM_BoundedChannelCoroutines)->Arg(20000)->UseRealTime();

void BM_LogRecordToFile(benchmark::State& state) {
  fs::path dir = scratch_dir();
  // Built once outside the loop, so only the write is timed. The records go straight to this
  // config, not through the logging functions.
  auto cfg = logger::build_config(logger::LoggerConfig{}.with_dir(dir), logger::studio_modules()).value();
  for (auto _ : state)
    cfg->write(logger::Level::Info, "commons::bench", "a record of ordinary length, about sixty bytes");
  state.SetItemsProcessed(state.iterations());
  fs::remove_all(dir);
}
BENCHMARK(BM_LogRecordToFile);

// A debug record while the logger is at info: rejected before any formatting.
void BM_LogRecordFilteredOut(benchmark::State& state) {
  // Made before the loop so that its allocation isn't counted.
  const std::string big(200, 'x');
  for (auto _ : state) logger::debug("commons::bench", "value {} and {}", 42, big);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRecordFilteredOut);

// A store of 1,000 keys in its own scratch directory. dir is declared first because the
// constructor body needs it already set.
struct Store {
  fs::path dir = scratch_dir();
  std::shared_ptr<storage::Sqlite> db;
  Store() {
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // Must come after XDG_DATA_HOME is pointed at the scratch directory. That variable changes for
    // the whole process and is not restored.
    auto c = config::Config::create(std::nullopt).value();
    db = storage::Sqlite::open(std::make_shared<RwLock<config::Config>>(std::move(c))).value();
    for (int i = 0; i < 1000; ++i) (void)db->set("settings.key" + std::to_string(i), "value");
  }
  ~Store() { fs::remove_all(dir); }
};

void BM_StoreGet(benchmark::State& state) {
  Store s;
  int i = 0;
  // The index wraps at 1,000, matching the keys filled in, so every read asks for a key that was
  // stored.
  for (auto _ : state) benchmark::DoNotOptimize(s.db->get("settings.key" + std::to_string(i++ % 1000)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreGet);

void BM_StoreSet(benchmark::State& state) {
  Store s;
  int i = 0;
  // Overwrites stored keys and adds none, so the store stays at 1,000 keys however long this runs.
  for (auto _ : state) benchmark::DoNotOptimize(s.db->set("settings.key" + std::to_string(i++ % 1000), "new value"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreSet);

void BM_StoreKeysUnderPrefix(benchmark::State& state) {
  Store s;
  // Taken as a plain text prefix, this matches key1, key10 to key19 and key100 to key199: 111 of
  // the 1,000 keys.
  for (auto _ : state) benchmark::DoNotOptimize(s.db->keys("settings.key1"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreKeysUnderPrefix);

}  // namespace

BENCHMARK_MAIN();
