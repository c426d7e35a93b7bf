// Live hub messages: a module state message read with its kind first and with its payload first
// (held and read again), beside a plain DOM parse of the same bytes; a request body written into
// a fresh 128-byte buffer.

#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "commons/hhub/body.hpp"
#include "commons/modules/model.hpp"

namespace {

using commons::modules::model::read_ws_message;

std::string module_payload() {
  // Returns a complete object, so each benchmark can embed it unchanged as the value of "v".
  std::string p =
      R"({"i":"0123456789abcdef","n":"Boiler room","ra":[{"i":100,"n":"Pump"},{"i":101,"n":"Valve"}],)"
      R"("up":123456789,"ls":1700000000,"t":3,"fw":72339069014638592,"fwt":1600000000,"hw":1,"pd":1500000000,"r":[)";
  // Appends 32 readings with ids 100 to 131; the values rise in steps of 37 from -500 to 647, so
  // both signs occur. The comma goes before every element but the first.
  for (int i = 0; i < 32; ++i) {
    if (i) p += ',';
    p += R"({"i":)" + std::to_string(100 + i) + R"(,"v":)" + std::to_string(i * 37 - 500) + "}";
  }
  p += R"(],"c":[{"k":1,"v":10},{"k":2},{"k":6,"v":3232235777}]})";
  return p;
}

void BM_WsModuleKindFirst(benchmark::State& state) {
  // Built outside the timed loop, so that only the reading is measured.
  const std::string msg = R"({"t":"h","v":)" + module_payload() + "}";
  for (auto _ : state) benchmark::DoNotOptimize(read_ws_message(msg));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_WsModuleKindFirst);

void BM_WsModulePayloadFirst(benchmark::State& state) {
  // The same members in the other order and the same length in bytes, so the throughput compares
  // directly with the kind-first run.
  const std::string msg = R"({"v":)" + module_payload() + R"(,"t":"h"})";
  for (auto _ : state) benchmark::DoNotOptimize(read_ws_message(msg));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_WsModulePayloadFirst);

void BM_WsModuleDomParse(benchmark::State& state) {
  // Byte for byte the kind-first message; here the loop builds a generic tree instead of typed
  // records.
  const std::string msg = R"({"t":"h","v":)" + module_payload() + "}";
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(msg));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * msg.size()));
}
BENCHMARK(BM_WsModuleDomParse);

void BM_GroupPatchBody(benchmark::State& state) {
  commons::hhub::body::GroupPatch patch;
  patch.i = 5;
  patch.a = std::vector<commons::hhub::iam::Policy>{{"admin", {"hall", "roof"}}, {"viewer", {}}};
  patch.d = std::vector<commons::hhub::iam::Policy>{{"installer", {"basement"}}};
  for (auto _ : state) {
    // A new string on each pass keeps the cost of its allocation in the measurement; reusing one
    // would time the writing alone.
    std::string buffer;
    buffer.reserve(128);
    commons::json::write_json(buffer, patch);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_GroupPatchBody);

}  // namespace

BENCHMARK_MAIN();
