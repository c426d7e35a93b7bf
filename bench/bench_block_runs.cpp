// One block run through the run layer (trigger selection, the input stored, configuration values,
// a fresh machine with every host function of the run bound, the script run, its output change
// stored and recorded) against the floor: a bare machine created, the same two host functions
// bound with minimal bodies, and the same program run.
//
//   output::set("o", input::value())

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_hosts.hpp"
#include "commons/hlvm/hlvm.hpp"
#include "commons/logic/state.hpp"
#include "halang/lib.hpp"
#include "halang/vm.hpp"

namespace {

using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorIO;
using VarType = commons::descriptors::block::LogicBlockDescriptorVariableType;
using commons::logic::events::BlockChannelValue;
using commons::logic::events::BlockIoDirection;
using commons::logic::events::BlockStateEvent;

constexpr const char* kScript = "output::set(\"o\", input::value())\n";

std::vector<std::uint8_t> compile(const char* script) {
  halang::Compiler compiler;
  auto image = compiler.compile(script);
  return image.ok() ? image.value() : std::vector<std::uint8_t>{};
}

void BM_BlockRun_BareMachine(benchmark::State& state) {
  const auto image = compile(kScript);
  halvane::bench::BareHosts hosts;
  for (auto _ : state) {
    halang::vm::Vm vm;
    hosts.bind(vm);
    benchmark::DoNotOptimize(vm.run(image));
  }
  benchmark::DoNotOptimize(hosts.sink);
}
BENCHMARK(BM_BlockRun_BareMachine);

LogicBlockDescriptorIO io(std::string id) {
  LogicBlockDescriptorIO x;
  x.variable.id = std::move(id);
  x.variable.kind = VarType::Number;
  x.variable.default_.assign(1, '0');
  return x;
}

void BM_BlockRun_ProcessRun(benchmark::State& state) {
  const auto image = compile(kScript);
  LogicBlockDescriptor d;
  d.inputs = {io("i")};
  d.outputs = {io("o")};
  auto block_state = commons::logic::state::LogicBlockState::from_descriptor(d);
  const commons::logic::block::BlockId id{"3f0b6a52-8d3c-4a51-9a7e-0c1d2e3f4a5b"};
  commons::hlvm::RunServices services;
  const BlockStateEvent trigger{{id, 1}, BlockIoDirection::Input, BlockChannelValue::integer(1)};
  for (auto _ : state) {
    commons::hlvm::BlockRun run;
    run.program = image;
    run.block_id = &id;
    run.state = block_state;
    run.outputs = d.outputs;
    run.inputs = d.inputs;
    run.services = &services;
    auto events = commons::hlvm::execute_process(std::move(run), trigger);
    benchmark::DoNotOptimize(events.ok() ? events->size() : 0);
  }
}
BENCHMARK(BM_BlockRun_ProcessRun);

}  // namespace

BENCHMARK_MAIN();
