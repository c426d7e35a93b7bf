// Runs through the execution service over a stored configuration (the logic state service on a
// real store, the descriptor repository with compiled scripts), each process block running
//
//   output::set("out1", input::value())
//
//  * a chain of N process blocks, the first one triggered: N runs over N waves;
//  * a fan-out: one block's output linked to K blocks: K runs in one wave;
//  * a chain of 3 among B unrelated blocks: what B adds to a propagation (the service keeps its
//    index of the configuration between runs, so it should add nothing);
//  * one block whose image is padded to 1 KB ... 1 MB with a function that never runs: the
//    program is kept with its descriptor (loaded and checked once), so a run does not grow with
//    the image;
//  * one block through the service, against the floor in the same run: a bare machine made,
//    the same two host functions bound with minimal bodies, the kept program run;
//  * the memory the runs keep: per block, what the first propagation of a chain makes (the
//    block's state and its place in the service's index), and a machine alone after a run, as
//    a machine kept per block would hold it.
//
// Chains and fan-outs reach 100,000 blocks with the propagation budget raised to fit them.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>

#include "bench/bare_hosts.hpp"
#include "commons/logic/service/execution.hpp"
#include "halang/lib.hpp"
#include "halang/vm.hpp"
#include "testing/logic_fixture.hpp"

namespace {

namespace ex = commons::logic::service::execution;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockType;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockLink;
using commons::logic::block::VirtualIOPointer;
using halvane::testing::VarType;

constexpr const char* kScript = "output::set(\"out1\", input::value())\n";

// A stored configuration of one hub and the execution service over it.
struct World {
  halvane::testing::LogicWorld logic;
  LogicBlockDescriptor relay = halvane::testing::make_descriptor("relay", {VarType::Number}, {VarType::Number});
  std::unique_ptr<ex::LogicBlockExecutionService> service;

  explicit World(const std::string& script = kScript) {
    relay.group = LogicBlockType::Process;
    auto added = logic.descriptors->write()->add(relay, script);
    if (!added) throw std::runtime_error(added.error());
  }
  static std::string id(const char* prefix, std::int64_t i) { return prefix + std::to_string(i); }
  LogicBlock block(std::string id) const {
    LogicBlock b;
    b.id = BlockId(std::move(id));
    b.descriptor_id = relay.id;
    b.group = LogicBlockType::Process;
    b.name = b.id.str();
    return b;
  }
  static LogicBlockLink link(const std::string& from, const std::string& to, std::int64_t n) {
    return LogicBlockLink{BlockId("l" + std::to_string(n)), {BlockId(from), 1}, {BlockId(to), 1}};
  }
  void store(std::vector<LogicBlock> blocks, std::vector<LogicBlockLink> links) {
    auto stored = logic.service->set_full_config("hub", {}, std::move(blocks), std::move(links));
    if (!stored) throw std::runtime_error(stored.error());
    logic.service->init_repositories("hub");
    // No listener: execute() returns the changes and never hands them over itself.
    service =
        std::make_unique<ex::LogicBlockExecutionService>(logic.service, nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::size_t n = logic.service->get_linked_blocks().size();
    service->set_budget(ex::PropagationBudget{n + 1, n + 1});
  }
  // Triggers the block's input 1 with an integer; the number of state changes of the run.
  std::size_t trigger(const std::string& block) {
    auto r = service->execute(VirtualIOPointer{BlockId(block), 1}, commons::descriptors::varval::Number::Int(1), false,
                              false);
    if (!r) throw std::runtime_error(r.error());
    return r->states.size();
  }
};

void per_block(benchmark::State& state, std::int64_t runs) {
  state.SetComplexityN(state.range(0));
  state.counters["per_block_run"] = benchmark::Counter(
      static_cast<double>(runs), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Propagation_Chain(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  World w;
  std::vector<LogicBlock> blocks;
  std::vector<LogicBlockLink> links;
  for (std::int64_t i = 0; i < n; ++i) {
    blocks.push_back(w.block(World::id("p", i)));
    if (i > 0) links.push_back(World::link(World::id("p", i - 1), World::id("p", i), i));
  }
  w.store(std::move(blocks), std::move(links));
  const std::size_t before = mallinfo2().uordblks;
  w.trigger("p0");  // every block's state and the index made
  state.counters["kept_bytes_per_block"] = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(n);
  for (auto _ : state) benchmark::DoNotOptimize(w.trigger("p0"));
  per_block(state, n);
}
BENCHMARK(BM_Propagation_Chain)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity(benchmark::oN);

void BM_Propagation_FanOut(benchmark::State& state) {
  const std::int64_t k = state.range(0);
  World w;
  std::vector<LogicBlock> blocks{w.block("src")};
  std::vector<LogicBlockLink> links;
  for (std::int64_t i = 0; i < k; ++i) {
    blocks.push_back(w.block(World::id("q", i)));
    links.push_back(World::link("src", World::id("q", i), i));
  }
  w.store(std::move(blocks), std::move(links));
  for (auto _ : state) benchmark::DoNotOptimize(w.trigger("src"));
  per_block(state, k + 1);
}
BENCHMARK(BM_Propagation_FanOut)->RangeMultiplier(10)->Range(1'000, 100'000)->Complexity(benchmark::oN);

void BM_Propagation_ChainOf3AmongUnrelated(benchmark::State& state) {
  const std::int64_t b = state.range(0);
  World w;
  std::vector<LogicBlock> blocks;
  std::vector<LogicBlockLink> links;
  for (std::int64_t i = 0; i < b; ++i) blocks.push_back(w.block(World::id("u", i)));
  for (const char* id : {"a", "b", "c"}) blocks.push_back(w.block(id));
  links.push_back(World::link("a", "b", 0));
  links.push_back(World::link("b", "c", 1));
  w.store(std::move(blocks), std::move(links));
  for (auto _ : state) benchmark::DoNotOptimize(w.trigger("a"));
  state.SetComplexityN(b);
}
BENCHMARK(BM_Propagation_ChainOf3AmongUnrelated)->RangeMultiplier(10)->Range(10, 10'000)->Complexity(benchmark::oN);

// The relay script and functions that never run, whose text constants pad the image. Each
// constant has its own letter: equal constants are stored once in an image.
std::string padded_script(std::int64_t bytes) {
  std::string script = kScript;
  std::int64_t left = bytes - 200;
  for (int f = 0; left > 0; ++f) {
    const std::int64_t chunk = std::min<std::int64_t>(left, 60'000);
    script += "extern fn pad" + std::to_string(f) + "() {\ns = \"" +
              std::string(static_cast<std::size_t>(chunk), static_cast<char>('a' + f % 26)) + "\"\nreturn s\n}\n";
    left -= chunk;
  }
  return script;
}

void BM_Propagation_KeptImageSize(benchmark::State& state) {
  World w(padded_script(state.range(0)));
  w.store({w.block("p")}, {});
  const auto entry = w.logic.service->get_descriptor_entry(w.relay.id);
  for (auto _ : state) benchmark::DoNotOptimize(w.trigger("p"));
  state.counters["image_bytes"] = static_cast<double>(entry ? entry->program.size() : 0);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Propagation_KeptImageSize)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::o1);

std::shared_ptr<const halang::vm::Program> relay_program() {
  halang::Compiler compiler;
  auto image = compiler.compile(kScript);
  if (!image) throw std::runtime_error(image.error());
  auto program = halang::vm::load_program(*image);
  if (!program) throw std::runtime_error("relay program: " + std::to_string(program.error()));
  return *program;
}

// The floor of one block run: a bare machine made, two host functions bound, the kept program run.
void BM_OneBlock_KeptProgramFloor(benchmark::State& state) {
  const auto program = relay_program();
  halvane::bench::BareHosts hosts;
  for (auto _ : state) {
    halang::vm::Vm vm;
    hosts.bind(vm);
    benchmark::DoNotOptimize(vm.run(*program));
  }
  benchmark::DoNotOptimize(hosts.sink);
}
BENCHMARK(BM_OneBlock_KeptProgramFloor);

// One process block triggered through the service, nothing linked to it.
void BM_OneBlock_ThroughTheService(benchmark::State& state) {
  World w;
  w.store({w.block("p")}, {});
  for (auto _ : state) benchmark::DoNotOptimize(w.trigger("p"));
}
BENCHMARK(BM_OneBlock_ThroughTheService);

// A machine as a block keeps it between runs: one run of the relay program, then reset.
void BM_KeptMachine_Memory(benchmark::State& state) {
  const auto program = relay_program();
  const auto n = static_cast<std::size_t>(state.range(0));
  halvane::bench::BareHosts hosts;
  for (auto _ : state) {
    std::vector<std::unique_ptr<halang::vm::Vm>> kept;
    kept.reserve(n);
    const std::size_t before = mallinfo2().uordblks;
    for (std::size_t i = 0; i < n; ++i) {
      auto vm = std::make_unique<halang::vm::Vm>();
      hosts.bind(*vm);
      benchmark::DoNotOptimize(vm->run(*program));
      vm->reset();
      kept.push_back(std::move(vm));
    }
    state.counters["bytes_per_machine"] = static_cast<double>(mallinfo2().uordblks - before) / static_cast<double>(n);
  }
}
BENCHMARK(BM_KeptMachine_Memory)->Arg(100'000)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
