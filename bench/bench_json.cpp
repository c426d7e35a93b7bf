// The logic configuration records against plain DOM parses of the same bytes: deterministically
// generated configurations of about 1 and 20 MiB (groups, blocks with config maps and register
// pointers, links; the argument is the size in MiB) are read into LogicConfig with its text
// reader, and written back, beside nlohmann::json::parse and RapidJSON's DOM parse with UTF-8
// validation of those bytes (RapidJSON as Debian builds it; it is used here only).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <nlohmann/json.hpp>

#include "commons/allocator.hpp"
#include "commons/json/json.hpp"
#include "commons/logic/block.hpp"
#include "commons/module_id.hpp"
#include "commons/rfc3339.hpp"

namespace bench {

namespace json = commons::json;
using namespace commons::logic::block;
using commons::descriptors::block::LogicBlockIOType;
using commons::descriptors::block::LogicBlockType;

struct Rng {
  std::uint64_t s = 0x243F6A8885A308D3ull;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
};

std::string uuid(Rng& rng) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 36; ++i) s += (i == 8 || i == 13 || i == 18 || i == 23) ? '-' : hex[rng.below(16)];
  return s;
}

// A configuration whose compact JSON text is about `target` bytes.
std::string make_document(std::size_t target) {
  Rng rng;
  LogicConfig c;
  std::size_t estimate = 0;
  std::vector<BlockId> ids;
  while (estimate < target) {
    LogicGroup g;
    g.id = BlockId(uuid(rng));
    g.name = "Room " + std::to_string(c.groups.size()) +
             " \xc5\x82\xc3\xb3"
             "d\xc5\xba";
    g.create_date = commons::rfc3339::from_parts(2024, 5, 17, 10, 20 + rng.below(10), 0, 123456000).value();
    for (int b = 0; b < 12; ++b) {
      LogicBlock k;
      k.id = BlockId(uuid(rng));
      k.descriptor_id = {"halvane", "block_" + std::to_string(rng.below(40)), rng.below(5) + 1};
      if (rng.below(2) != 0) k.d_id = BlockId(uuid(rng));
      k.group = static_cast<LogicBlockType>(rng.below(3));
      k.name = "Block \"" + std::to_string(b) + "\" of group";
      if (k.group != LogicBlockType::Process) {
        k.io_type = static_cast<LogicBlockIOType>(rng.below(4));
        k.io_register = IOPointer{rng.below(20), commons::modules::ModuleId(uuid(rng).substr(0, 8)),
                                  static_cast<std::uint8_t>(rng.below(256))};
      }
      const int entries = 2 + static_cast<int>(rng.below(6));
      for (int e = 0; e < entries; ++e)
        k.config.insert_or_assign("var_" + std::to_string(e), std::to_string(rng.below(100000)) + ".5");
      g.blocks.push_back(
          {k.id, static_cast<std::int32_t>(rng.below(4000)) - 2000, static_cast<std::int32_t>(rng.below(3000))});
      ids.push_back(k.id);
      c.blocks.push_back(std::move(k));
      estimate += 470;
    }
    c.groups.push_back(std::move(g));
    for (int l = 0; l < 10; ++l) {
      c.links.push_back({BlockId(uuid(rng)),
                         {ids[rng.below(static_cast<std::uint32_t>(ids.size()))], rng.below(8)},
                         {ids[rng.below(static_cast<std::uint32_t>(ids.size()))], rng.below(8)}});
      estimate += 170;
    }
  }
  return json::to_json(c);
}

// The document of about `mib` MiB, made once per size.
const std::string& document(std::int64_t mib) {
  static std::map<std::int64_t, std::string> docs;
  auto& doc = docs[mib];
  if (doc.empty()) doc = make_document(static_cast<std::size_t>(mib) << 20);
  return doc;
}

void BM_RecordRead(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  for (auto _ : state) {
    auto c = LogicConfig::from_text(doc);
    if (!c.ok()) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_RecordReadWrite(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  std::string out;
  for (auto _ : state) {
    auto c = LogicConfig::from_text(doc);
    if (!c.ok()) state.SkipWithError(c.error().c_str());
    out.clear();
    json::write_json(out, *c);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != doc) state.SkipWithError("written text differs from the document");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_RecordWrite(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  auto c = LogicConfig::from_text(doc);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_json(out, *c);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// The reader's goal: at least as fast as this, on the same bytes.
void BM_RapidJsonValidatingParse(benchmark::State& state) {
  const std::string& doc = document(state.range(0));
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse<rapidjson::kParseValidateEncodingFlag>(doc.data(), doc.size());
    if (d.HasParseError()) state.SkipWithError(rapidjson::GetParseError_En(d.GetParseError()));
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_RapidJsonValidatingParse)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRead)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordReadWrite)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWrite)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace bench

// As the studio runs: with its allocator set up before any benchmark.
[[maybe_unused]] const bool kAllocatorTuned = (commons::allocator::tune(), true);

BENCHMARK_MAIN();
