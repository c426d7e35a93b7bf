// Start-up cost of the block library: validating one definition (schema compile included), and
// loading the fixture library (walk, validation, locale files).

#include <filesystem>
#include <fstream>
#include <sstream>

#include <benchmark/benchmark.h>

#include "base/tests/dirs.hpp"
#include "commons/descriptors/block.hpp"
#include "commons/descriptors/block/repo.hpp"

namespace {

const std::filesystem::path kLibrary = base::tests::source_dir() / "testing/fixtures/blocks";

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void BM_ValidateDefinition(benchmark::State& state) {
  // Read once before the loop, so file access is not timed. A file that can't be opened gives an
  // empty string here.
  const std::string text = slurp(kLibrary / "acme/3/thermostat/definition.json");
  for (auto _ : state) {
    auto r = commons::descriptors::block::validate_definition(text);
    // Marks the run as failed, so that the time of a rejected definition is not reported as a
    // result.
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ValidateDefinition);

void BM_LoadFixtureLibrary(benchmark::State& state) {
  for (auto _ : state) {
    auto r = commons::descriptors::block::repo::load_blocks(kLibrary, true);
    // The failure test comes first, since r->size() needs a value. The exact count keeps a partly
    // loaded library from passing as a faster load.
    if (!r || r->size() != 3) state.SkipWithError("fixture library did not load");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LoadFixtureLibrary);

}  // namespace

BENCHMARK_MAIN();
