// Hub events as incidents. `build_incident` (with the label lookup in the module store and the
// JSON written for the window) beside its floor, reading the event frame that carries it; the
// reply to a Batch (the kept list written by the feed as the event list command's JSON) for kept
// lists of 1,000 to 100,000 incidents, beside the record layer's list writer; and events over the
// fake hub's WebSocket through the live connection and the feed to a counting window: the feed
// must keep up with 5,000 events/s.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/tests/dirs.hpp"
#include "commons/allocator.hpp"
#include "commons/config/config.hpp"
#include "commons/descriptors/events.hpp"
#include "commons/modules/model.hpp"
#include "commons/modules/module.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/events/descriptor.hpp"
#include "desktop/events/incident.hpp"
#include "desktop/modules/service.hpp"
#include "desktop/modules/state.hpp"
#include "testing/fake_hub.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace json = commons::json;
namespace model = commons::modules::model;
using halvane::testing::FakeHub;
using halvane::testing::WsSession;
using halvane::testing::WsStep;
using hlvn::events::descriptor::Batch;
using hlvn::events::descriptor::Dictionaries;
using hlvn::events::descriptor::EventsMessage;
using hlvn::events::descriptor::Incident;
using hlvn::modules::state::ModuleRepository;

const fs::path kFixtures = base::tests::source_dir() / "testing/fixtures/events";

Dictionaries dictionaries() {
  Dictionaries out;
  for (const char* name : {"en.json", "pl.json"}) {
    auto d = commons::descriptors::events::parse(halvane::testing::read_file(kFixtures / name)).value();
    std::string lang = d.lang;
    out.emplace(std::move(lang), std::move(d));
  }
  return out;
}

// The hub's event message: a described event with two data items, of module `module`.
std::string event_frame(std::size_t counter, const char* module = "io-1") {
  return fmt::format(R"({{"t":"e","v":{{"t":{},"k":{{"s":0,"g":1,"c":2}},"c":{},"m":"{}","d":[{{"n":1,"v":"215"}},)"
                     R"({{"n":2,"v":"-3"}}]}}}})",
                     1700000000 + counter, counter, module);
}

commons::modules::events::Event event(std::size_t counter) {
  auto message = model::read_ws_message(event_frame(counter)).value();
  return std::get<commons::modules::events::Event>(std::move(message.payload));
}

// A labelled module in the process's module store, as the live connection keeps it.
void store_module() {
  auto map = hlvn::modules::state::module_repository().modules().write();
  auto message =
      model::read_ws_message(
          R"({"t":"h","v":{"i":"io-1","n":"Boiler room","up":1,"ls":2,"t":3,"fw":0,"fwt":0,"hw":0,"pd":0,"r":[],"c":[]}})")
          .value();
  ModuleRepository::upsert(
      *map, model::Module::try_from_hub(std::get<model::MbedModule>(std::move(message.payload))).value());
}

void BM_BuildIncident(benchmark::State& state) {
  store_module();
  const auto dicts = dictionaries();
  const auto e = event(1);
  std::size_t bytes = 0;
  for (auto _ : state) bytes += json::to_json(hlvn::events::incident::build_incident(e, dicts, "pl")).size();
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BuildIncident);

// The floor: reading the frame that carries the event, which every event costs before the feed.
void BM_ReadEventFrame(benchmark::State& state) {
  const std::string frame = event_frame(1);
  for (auto _ : state) {
    auto message = model::read_ws_message(frame);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadEventFrame);

// The window: counts the incidents it is given and never waits.
class CountingWindow final : public hlvn::app_handle::AppHandle {
 public:
  void restart() override {}
  void emit(std::string, std::string payload) override {
    bytes_ += payload.size();
    if (++count_ >= wanted_.load()) {
      std::lock_guard lock(mutex_);
      reached_.notify_all();
    }
  }
  bool wait_for(std::size_t count, std::chrono::seconds timeout = 60s) {
    wanted_ = count;
    std::unique_lock lock(mutex_);
    return reached_.wait_for(lock, timeout, [&] { return count_.load() >= count; });
  }

 private:
  std::atomic<std::size_t> count_{0};
  std::atomic<std::size_t> bytes_{0};
  std::atomic<std::size_t> wanted_{~std::size_t{0}};
  std::mutex mutex_;
  std::condition_variable reached_;
};

// A running feed in Polish.
struct RunningFeed {
  std::shared_ptr<commons::runtime::Runtime> runtime = commons::runtime::Runtime::start({2, 2}).value();
  std::shared_ptr<CountingWindow> window = std::make_shared<CountingWindow>();
  hlvn::events::descriptor::EventsSender sender;

  RunningFeed() {
    auto [tx, rx] = hlvn::events::descriptor::events_channel();
    sender = std::move(tx);
    commons::runtime::spawn(runtime->executor(),
                            hlvn::events::descriptor::events_push_task(window, std::move(rx), dictionaries(),
                                                                       [] { return std::string("pl"); }));
  }
  ~RunningFeed() {
    sender = {};
    runtime->shutdown();
  }
  // The number of incidents the feed answers a Batch of `events` with.
  std::size_t batch(std::vector<commons::modules::events::Event> events) {
    auto [tx, rx] = commons::runtime::oneshot<hlvn::events::incident::IncidentsJson>();
    sender.try_send(EventsMessage{Batch{std::move(events), std::move(tx)}});
    return json::from_text<std::vector<Incident>>(rx.blocking_recv().value().text).value().size();
  }
};

// One iteration: the event list command's Batch to a feed that keeps N incidents, answered with
// the JSON array of the kept list, written by the feed.
void BM_BatchReplyAsJson(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  store_module();
  RunningFeed feed;
  std::vector<commons::modules::events::Event> events;
  for (std::size_t i = 0; i < n; ++i) events.push_back(event(i));
  if (feed.batch(std::move(events)) != n) state.SkipWithError("the list was not kept");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto [tx, rx] = commons::runtime::oneshot<hlvn::events::incident::IncidentsJson>();
    feed.sender.try_send(EventsMessage{Batch{{}, std::move(tx)}});
    bytes += rx.blocking_recv().value().text.size();
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BatchReplyAsJson)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(30000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The list of incidents written by the record layer's list writer, as a list copied out of the
// feed would be.
void BM_IncidentListToJson(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  store_module();
  const auto dicts = dictionaries();
  std::vector<Incident> list;
  for (std::size_t i = 0; i < n; ++i) list.push_back(hlvn::events::incident::build_incident(event(i), dicts, "pl"));
  std::size_t bytes = 0;
  for (auto _ : state) bytes += json::to_json(list).size();
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_IncidentListToJson)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

// One iteration: a session of 20,000 events over a new connection, each read by the live
// connection, turned into an incident by the feed and emitted to the window.
void BM_EventsOverTheWebSocket(benchmark::State& state) {
  constexpr std::size_t kSession = 20000;
  std::vector<WsStep> steps;
  for (std::size_t i = 0; i < kSession; ++i) steps.push_back(WsStep::text(event_frame(i, i % 2 ? "io-1" : "io-2")));
  steps.push_back(WsStep::silence());
  FakeHub hub;
  hub.ws_script({WsSession{0, std::move(steps)}});
  auto client = halvane::testing::dev_hub_client();
  std::size_t done = 0;
  for (auto _ : state) {
    RunningFeed feed;
    ModuleRepository repository;
    auto pair = hub.tokens().issue("bench");
    commons::tls::TokenData data{
        pair.refresh_token, pair.access_token, {}, commons::modules::ModuleId{"hub-1"}, std::string("bench"), nullptr};
    auto [tx, rx] = commons::runtime::oneshot<hlvn::modules::service::ConnectOutcome>();
    hlvn::modules::service::LiveInputs in{hub.ws_url(), hub.base_url() + "/v1/auth/refresh",
                                          feed.sender,  [](std::string, std::string) {},
                                          client,       std::move(data),
                                          std::move(tx)};
    if (!hlvn::modules::service::start(repository, std::move(in)).ok() || !rx.blocking_recv()) {
      state.SkipWithError("no connection");
      break;
    }
    if (!feed.window->wait_for(kSession)) {
      state.SkipWithError("incidents missing");
      break;
    }
    hlvn::modules::state::close_hub_connection(repository);
    done += kSession;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(done));
}
BENCHMARK(BM_EventsOverTheWebSocket)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// As the studio runs: with its allocator set up before any benchmark.
[[maybe_unused]] const bool kAllocatorTuned = (commons::allocator::tune(), true);

BENCHMARK_MAIN();
