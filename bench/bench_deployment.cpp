// What a deployment does in the studio before anything goes to the hub, over a stored
// configuration of B blocks (10 ... 10,000) of ten block types, each block with three config
// values (one with two validation rules, one shown by an ENUM), chained by B - 1 links:
//
//  * get_full_config: the rooms, blocks (stamped with their program ids) and links as one JSON
//    value, written as the compact text the hub gets;
//  * validate: every block against its descriptor;
//  * get_programs: one program per block type in use;
//  * all three, as logic_deploy_config and logic_deploy_programs run them.
//
// The floor is the writing alone: the same configuration, already in memory, turned into the
// JSON value and its text. Each is fitted against B (expected: linear).

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "commons/json/value.hpp"
#include "commons/logic/service/deployment.hpp"
#include "testing/logic_fixture.hpp"

namespace {

namespace json = commons::json;
using commons::descriptors::block::LogicBlockDescriptor;
using commons::descriptors::block::LogicBlockDescriptorVariableValidationType;
using commons::descriptors::block::LogicBlockDescriptorVariableVisibleWhen;
using commons::logic::block::BlockId;
using commons::logic::block::LogicBlock;
using commons::logic::block::LogicBlockLink;
using commons::logic::block::LogicConfig;
using commons::logic::block::VirtualIOPointer;
using commons::logic::service::deployment::LogicDeploymentService;
using halvane::testing::make_descriptor;
using halvane::testing::make_variable;
using halvane::testing::VarType;

constexpr const char* kHub = "hub-1";

struct World {
  halvane::testing::LogicWorld logic;
  LogicDeploymentService service{logic.rooms, logic.links, logic.blocks, logic.descriptors};
  LogicConfig config;

  explicit World(std::int64_t count) {
    std::vector<LogicBlockDescriptor> types;
    for (int t = 0; t < 10; ++t) {
      auto d = make_descriptor("type" + std::to_string(t), {VarType::Number}, {VarType::Number});
      auto limit = make_variable("limit", VarType::Number, "5");
      limit.validation = {{{LogicBlockDescriptorVariableValidationType::Gte, 0.0, std::nullopt},
                           {LogicBlockDescriptorVariableValidationType::Lte, std::nullopt, "max"}}};
      auto mode = make_variable("mode", VarType::Enum, "0");
      mode.values = {"off", "on"};
      auto max = make_variable("max", VarType::Number, "100");
      max.visible_when = LogicBlockDescriptorVariableVisibleWhen{"mode", {"on"}};
      d.config = {limit, mode, max};
      auto added = logic.descriptors->write()->add(d, "output::set(\"out1\", input::value())\n");
      if (!added) throw std::runtime_error(added.error());
      types.push_back(std::move(d));
    }
    for (std::int64_t i = 0; i < count; ++i) {
      LogicBlock b;
      b.id = BlockId("block-" + std::to_string(i));
      b.descriptor_id = types[static_cast<std::size_t>(i % 10)].id;
      b.name = b.id.str();
      b.config = {{"limit", std::to_string(i % 90)}, {"mode", "1"}, {"max", "100"}};
      config.blocks.push_back(std::move(b));
      if (i > 0) {
        const auto src = VirtualIOPointer{BlockId("block-" + std::to_string(i - 1)), 1};
        const auto dst = VirtualIOPointer{BlockId("block-" + std::to_string(i)), 1};
        config.links.push_back(LogicBlockLink{commons::logic::block::derived_link_id(src, dst), src, dst});
      }
    }
    auto stored = logic.service->set_full_config(kHub, {}, config.blocks, config.links);
    if (!stored) throw std::runtime_error(stored.error());
    config.groups = logic.service->get_rooms(kHub).value();
    if (!service.validate()) throw std::runtime_error("the benchmark's configuration does not validate");
  }
};

void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {10, 100, 1000, 10000}) b->Arg(n);
  b->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);
}

void BM_FullConfig(benchmark::State& state) {
  World w(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(json::write_value(w.service.get_full_config(kHub).value()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FullConfig)->Apply(Sizes);

void BM_Validate(benchmark::State& state) {
  World w(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(w.service.validate().ok());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Validate)->Apply(Sizes);

void BM_Programs(benchmark::State& state) {
  World w(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(w.service.get_programs().value().size());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Programs)->Apply(Sizes);

void BM_DeploymentChecksAndBodies(benchmark::State& state) {
  World w(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(w.service.validate().ok());
    benchmark::DoNotOptimize(w.service.get_programs().value().size());
    benchmark::DoNotOptimize(json::write_value(w.service.get_full_config(kHub).value()));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeploymentChecksAndBodies)->Apply(Sizes);

void BM_Floor_WriteConfigOnly(benchmark::State& state) {
  World w(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(json::write_value(json::to_value(w.config)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Floor_WriteConfigOnly)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
