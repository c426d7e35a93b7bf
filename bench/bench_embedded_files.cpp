// Serving the embedded interface: a path lookup (one hash, one table access, one comparison),
// a route that falls through every candidate, and the decompression of a served file.

#include <benchmark/benchmark.h>
#include <brotli/encode.h>

#include <random>
#include <string>
#include <vector>

#include "desktop/shell/assets.hpp"

namespace {

using namespace hlvn::shell;

// Holds a synthetic site for the lookups. The entries keep raw pointers into the strings of paths
// and packed, so neither vector may change once entries is filled, and a copied Site would still
// point into the one it came from.
struct Site {
  std::vector<std::string> paths;
  std::vector<std::string> packed;
  std::vector<std::size_t> sizes;
  std::vector<Displacement> displacements;
  std::vector<EmbeddedFile> entries;
  FileTable table;

  Site() {
    // The fixed seed gives the same names and file sizes in every run, so results can be compared.
    std::mt19937 rng(7);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    paths.push_back("/index.html");
    for (const char* route : {"beditor", "events", "fw", "logic", "logic_configs", "modules", "settings", "users"})
      paths.push_back(std::string("/") + route + "/index.html");
    // Nine pages are in already, so this adds 251 script names.
    while (paths.size() < 260) {
      std::string name = "/assets/";
      for (int i = 0; i < 8; ++i) name += alphabet[rng() % 64];
      paths.push_back(name + ".js");
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Script-like text: repetitive, as the real chunks are.
      std::string text;
      // The index gets at least 200,000 bytes, the others a target from 2,000 to 61,999. Whole
      // lines are appended, so a text can overshoot its target; sizes therefore records the real
      // length.
      const std::size_t size = i == 0 ? 200000 : 2000 + rng() % 60000;
      while (text.size() < size) text += "export function f" + std::to_string(rng() % 1000) + "(a,b){return a+b;}\n";
      std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
      // The encoder reads n as the room available and overwrites it with the compressed length,
      // which the resize then cuts to.
      std::size_t n = out.size();
      BrotliEncoderCompress(9, 22, BROTLI_MODE_TEXT, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                            &n, reinterpret_cast<std::uint8_t*>(out.data()));
      out.resize(n);
      packed.push_back(std::move(out));
      sizes.push_back(text.size());
    }
    auto plan = plan_table(paths, 0xb33780d1db3dcb27ULL);
    displacements = plan->displacements;
    entries.resize(paths.size());
    // The plan decides the order: file i goes into slot slot_of[i], not into slot i.
    for (std::size_t i = 0; i < paths.size(); ++i)
      entries[plan->slot_of[i]] =
          EmbeddedFile{paths[i].data(), paths[i].size(), reinterpret_cast<const unsigned char*>(packed[i].data()),
                       packed[i].size(), sizes[i]};
    table = FileTable{plan->key, displacements, entries};
  }
};

// Built once, on the first call. Each benchmark calls it before its timed loop, which keeps
// compression and planning out of the figures.
const Site& site() {
  static const Site s;
  return s;
}

void BM_FindFile(benchmark::State& state) {
  const Site& s = site();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(find_file(s.table, s.paths[i]));
    i = (i + 1) % s.paths.size();
  }
}
BENCHMARK(BM_FindFile);

void BM_ResolveRouteFallingThrough(benchmark::State& state) {
  const Site& s = site();
  for (auto _ : state) benchmark::DoNotOptimize(resolve_request(s.table, "/modules/7"));
}
BENCHMARK(BM_ResolveRouteFallingThrough);

void BM_DecompressIndexDocument(benchmark::State& state) {
  const Site& s = site();
  const EmbeddedFile* index = find_file(s.table, "/index.html");
  for (auto _ : state) benchmark::DoNotOptimize(decompress(*index));
  // Counts decompressed bytes, so the rate shown is output produced, not packed input read.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * index->original_size));
}
BENCHMARK(BM_DecompressIndexDocument);

}  // namespace

BENCHMARK_MAIN();
