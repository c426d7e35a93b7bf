// Module updates through the live connection's message loop: each update frame is read through
// the wire records, applied to the module repository, the stored module serialised and posted to
// a counting sink standing for the window. From frames in memory (the loop's frame handling
// alone) and over the fake hub's WebSocket (TLS, the reader and the loop), for a module of 10 and
// of 130 registers, beside the floor: reading the same frames and serialising the module alone.
// Last, the process's CPU time while the connection is down (the loop has ended; nothing polls).

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "commons/modules/module.hpp"
#include "commons/runtime/runtime.hpp"
#include "commons/tls/connector.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/modules/service.hpp"
#include "desktop/modules/state.hpp"
#include "testing/fake_hub.hpp"

namespace {

using namespace std::chrono_literals;
namespace model = commons::modules::model;
using halvane::testing::FakeHub;
using halvane::testing::WsSession;
using halvane::testing::WsStep;
using hlvn::modules::service::ConnectOutcome;
using hlvn::modules::service::FrameHandler;
using hlvn::modules::service::LiveInputs;
using hlvn::modules::state::ModuleRepository;

constexpr std::size_t kFrames = 64;  // distinct update frames, used in turn

std::string announcement(int registers) {
  std::string r;
  for (int i = 0; i < registers; ++i) r += (i ? "," : "") + fmt::format(R"({{"i":{},"v":0}})", i);
  return R"({"t":"h","v":{"i":"m1","n":"Bench","up":1,"ls":1,"t":2,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[)" + r +
         R"(],"c":[{"k":1,"v":5}]}})";
}

// Every register gets a new value in each frame.
std::vector<std::string> updates(int registers) {
  std::vector<std::string> frames;
  for (std::size_t f = 0; f < kFrames; ++f) {
    std::string r;
    for (int i = 0; i < registers; ++i) r += (i ? "," : "") + fmt::format(R"({{"i":{},"v":{}}})", i, f * 1000 + i);
    frames.push_back(fmt::format(R"({{"t":"r","v":{{"i":"m1","up":{},"ls":{},"t":2,"r":[{}]}}}})", f + 2, f + 2, r));
  }
  return frames;
}

// The window: counts what it is given and never waits; wakes the benchmark only once the count
// it waits for is reached.
struct CountingSink {
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
  std::atomic<std::size_t> wanted{0};
  std::mutex mutex;
  std::condition_variable reached;

  hlvn::modules::service::Emit emit() {
    return [this](std::string, std::string payload) {
      bytes += payload.size();
      if (++events == wanted.load()) {
        std::lock_guard lock(mutex);
        reached.notify_all();
      }
    };
  }
  bool wait_for(std::size_t count, std::chrono::seconds timeout = 60s) {
    wanted = count;
    std::unique_lock lock(mutex);
    return reached.wait_for(lock, timeout, [&] { return events >= count; });
  }
};

void BM_UpdatesThroughTheLoop_FromMemory(benchmark::State& state) {
  const int registers = static_cast<int>(state.range(0));
  const auto frames = updates(registers);
  ModuleRepository repository;
  auto [events_tx, events_rx] = commons::runtime::unbounded_channel<hlvn::events::descriptor::EventsMessage>();
  CountingSink sink;
  FrameHandler handler(repository, repository.begin_connection(commons::modules::ModuleId{"hub"}), events_tx,
                       sink.emit());
  handler.text(announcement(registers));
  std::size_t n = 0;
  for (auto _ : state) handler.text(frames[n++ % kFrames]);
  if (sink.events != n + 1) state.SkipWithError("an update was not emitted");
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_UpdatesThroughTheLoop_FromMemory)->Arg(10)->Arg(130);

// The floor: the same frames read through the wire records, and the module serialised.
void BM_ReadAndSerialiseAlone(benchmark::State& state) {
  const int registers = static_cast<int>(state.range(0));
  const auto frames = updates(registers);
  auto module = model::Module::try_from_hub(
      std::get<model::MbedModule>(model::read_ws_message(announcement(registers)).value().payload));
  std::size_t n = 0, bytes = 0;
  for (auto _ : state) {
    auto message = model::read_ws_message(frames[n++ % kFrames]);
    benchmark::DoNotOptimize(message);
    bytes += model::to_json(module.value()).size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_ReadAndSerialiseAlone)->Arg(10)->Arg(130);

struct Live {
  std::shared_ptr<commons::runtime::Runtime> runtime = commons::runtime::Runtime::start({2, 2}).value();
  // The events channel; the updates carry no events, so nothing reads it.
  std::pair<hlvn::events::descriptor::EventsSender, hlvn::events::descriptor::EventsReceiver> events =
      hlvn::events::descriptor::events_channel();
  std::shared_ptr<const commons::tls::HttpsClient> client = halvane::testing::dev_hub_client();
  ~Live() { runtime->shutdown(); }

  ConnectOutcome connect(FakeHub& hub, ModuleRepository& repository, CountingSink& sink) {
    auto pair = hub.tokens().issue("bench");
    commons::tls::TokenData data{
        pair.refresh_token, pair.access_token, {}, commons::modules::ModuleId{"hub-1"}, std::string("bench"), nullptr};
    auto [tx, rx] = commons::runtime::oneshot<ConnectOutcome>();
    LiveInputs in{hub.ws_url(), hub.base_url() + "/v1/auth/refresh", events.first, sink.emit(), client, std::move(data),
                  std::move(tx)};
    if (!hlvn::modules::service::start(repository, std::move(in)).ok()) {
      return commons::err(hlvn::modules::service::Error::other("no runtime"));
    }
    auto got = rx.blocking_recv();
    if (!got) return commons::err(hlvn::modules::service::Error::other("no outcome"));
    return std::move(*got);
  }
};

// One iteration: a whole session of `kSession` updates over a new connection.
void BM_UpdatesThroughTheLoop_OverTheWebSocket(benchmark::State& state) {
  constexpr std::size_t kSession = 4000;
  const int registers = static_cast<int>(state.range(0));
  const auto frames = updates(registers);
  std::vector<WsStep> steps{WsStep::text(announcement(registers))};
  for (std::size_t i = 0; i < kSession; ++i) steps.push_back(WsStep::text(frames[i % kFrames]));
  steps.push_back(WsStep::silence());
  FakeHub hub;
  hub.ws_script({WsSession{0, std::move(steps)}});
  Live live;
  std::size_t updates_done = 0;
  for (auto _ : state) {
    ModuleRepository repository;
    CountingSink sink;
    if (!live.connect(hub, repository, sink).ok()) {
      state.SkipWithError("no connection");
      break;
    }
    if (!sink.wait_for(kSession + 1)) {
      state.SkipWithError("updates missing");
      break;
    }
    hlvn::modules::state::close_hub_connection(repository);
    updates_done += kSession;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(updates_done));
}
BENCHMARK(BM_UpdatesThroughTheLoop_OverTheWebSocket)
    ->Arg(10)
    ->Arg(130)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The floor over the WebSocket: the same session read by a bare Beast WebSocket client over the
// same TLS connector, nothing done with the frames.
void BM_BareWebSocketRead(benchmark::State& state) {
  constexpr std::size_t kSession = 4000;
  const int registers = static_cast<int>(state.range(0));
  const auto frames = updates(registers);
  std::vector<WsStep> steps{WsStep::text(announcement(registers))};
  for (std::size_t i = 0; i < kSession; ++i) steps.push_back(WsStep::text(frames[i % kFrames]));
  steps.push_back(WsStep::close());
  FakeHub hub;
  hub.ws_script({WsSession{0, std::move(steps)}});
  auto client = halvane::testing::dev_hub_client();
  std::size_t read_total = 0;
  for (auto _ : state) {
    const auto pair = hub.tokens().issue("bench");
    boost::asio::io_context io;
    std::size_t read = 0;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto tls = co_await client->connector().connect("127.0.0.1", hub.port());
          if (!tls) co_return;
          boost::beast::websocket::stream<commons::tls::Stream> ws(std::move(*tls.value()));
          ws.set_option(boost::beast::websocket::stream_base::decorator(
              [auth = "Bearer " + pair.access_token](boost::beast::websocket::request_type& req) {
                req.set(boost::beast::http::field::authorization, auth);
              }));
          co_await ws.async_handshake("127.0.0.1", "/v1/ws", boost::asio::use_awaitable);
          boost::beast::flat_buffer buffer;
          for (;;) {
            auto [ec, n] = co_await ws.async_read(buffer, boost::asio::as_tuple(boost::asio::use_awaitable));
            if (ec) break;
            benchmark::DoNotOptimize(n);
            buffer.consume(buffer.size());
            ++read;
          }
        },
        boost::asio::detached);
    io.run();
    if (read != kSession + 1) {
      state.SkipWithError("frames missing");
      break;
    }
    read_total += kSession;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(read_total));
}
BENCHMARK(BM_BareWebSocketRead)
    ->Arg(10)
    ->Arg(130)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The process's CPU time while the hub connection is down: the connection dropped and reported
// "disconnected"; the studio waits for the window to ask for a reconnect.
void BM_CpuWhileDisconnected(benchmark::State& state) {
  FakeHub hub;
  hub.ws_script({WsSession{0, {WsStep::text(announcement(10)), WsStep::drop()}}});
  Live live;
  ModuleRepository repository;
  CountingSink sink;
  if (!live.connect(hub, repository, sink).ok() || !sink.wait_for(2)) {
    state.SkipWithError("the connection did not end");
    return;
  }
  for (auto _ : state) std::this_thread::sleep_for(200ms);
}
BENCHMARK(BM_CpuWhileDisconnected)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
