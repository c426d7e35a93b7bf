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

halang::core::Status bare_set(std::uint8_t argc, halang::core::Value* args, halang::core::Value*, void* usr) {
  auto v = halang::value::arg(argc, args, 1).as_number();
  if (!v) return 313;
  *static_cast<double*>(usr) += v->to_double();
  return 0;
}

halang::core::Status bare_value(std::uint8_t, halang::core::Value*, halang::core::Value* ret, void* usr) {
  halang::value::ValueRef(ret).assign(*static_cast<const halang::value::Value*>(usr));
  return 0;
}

void BM_BlockRun_BareMachine(benchmark::State& state) {
  const auto image = compile(kScript);
  double sink = 0;
  const auto value = halang::value::Value::from_number(halang::value::Number::Int(1));
  for (auto _ : state) {
    halang::vm::Vm vm;
    vm.register_host(&bare_set, halang::vm::HostNative::OutputSet, &sink);
    vm.register_host(&bare_value, halang::vm::HostNative::InputValue, const_cast<halang::value::Value*>(&value));
    benchmark::DoNotOptimize(vm.run(image));
  }
  benchmark::DoNotOptimize(sink);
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
