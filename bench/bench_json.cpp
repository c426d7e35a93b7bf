// The record layer against a plain DOM parse of the same bytes: a deterministically generated
// logic configuration of about 1 MiB (groups, blocks with config maps, links) is read into its
// records with the text driver, and written back, beside nlohmann::json::parse of those bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/json/json.hpp"

namespace bench {

namespace json = commons::json;

enum class BlockKind { Input, Process, Output };
enum class IoKind { Register, Scheduler, OperationMode, Constant };

struct Member {
  std::string block_id;
  std::int32_t pos_x = 0;
  std::int32_t pos_y = 0;
};
struct Group {
  std::string id;
  std::string name;
  std::string create_date;
  std::vector<Member> blocks;
};
struct DescriptorId {
  std::string provider;
  std::string name;
  std::uint32_t version = 0;
};
struct Block {
  std::string id;
  DescriptorId descriptor_id;
  std::optional<std::string> d_id;
  BlockKind group = BlockKind::Process;
  std::string name;
  std::optional<IoKind> io_type;
  std::optional<std::uint32_t> io_register;
  json::OrderedMap<std::string> config;
};
struct Pointer {
  std::string block_id;
  std::uint32_t channel_id = 0;
};
struct Link {
  std::string id;
  Pointer src;
  Pointer dst;
};
struct Config {
  std::vector<Group> groups;
  std::vector<Block> blocks;
  std::vector<Link> links;
};

const json::EnumDesc& json_enum(json::Tag<BlockKind>) {
  static const json::EnumDesc d = json::enumeration<BlockKind>("LogicBlockType")
                                      .variant(BlockKind::Input, "input", "Input")
                                      .variant(BlockKind::Process, "process", "Process")
                                      .variant(BlockKind::Output, "output", "Output");
  return d;
}
const json::EnumDesc& json_enum(json::Tag<IoKind>) {
  static const json::EnumDesc d = json::enumeration<IoKind>("LogicBlockIOType")
                                      .variant(IoKind::Register, "register", "Register")
                                      .variant(IoKind::Scheduler, "scheduler", "Scheduler")
                                      .variant(IoKind::OperationMode, "operation_mode", "OperationMode")
                                      .variant(IoKind::Constant, "constant", "Constant");
  return d;
}
const json::RecordDesc& json_record(json::Tag<Member>) {
  static const json::RecordDesc d = json::record<Member>("LogicGroupMember")
                                        .field("block_id", &Member::block_id)
                                        .field("pos_x", &Member::pos_x)
                                        .field("pos_y", &Member::pos_y);
  return d;
}
const json::RecordDesc& json_record(json::Tag<Group>) {
  static const json::RecordDesc d = json::record<Group>("LogicGroup")
                                        .field("id", &Group::id, json::Default)
                                        .field("name", &Group::name)
                                        .field("create_date", &Group::create_date, json::Default)
                                        .field("blocks", &Group::blocks);
  return d;
}
const json::RecordDesc& json_record(json::Tag<DescriptorId>) {
  static const json::RecordDesc d = json::record<DescriptorId>("LogicBlockDescriptorId")
                                        .field("provider", &DescriptorId::provider)
                                        .field("name", &DescriptorId::name)
                                        .field("version", &DescriptorId::version);
  return d;
}
const json::RecordDesc& json_record(json::Tag<Block>) {
  static const json::RecordDesc d = json::record<Block>("LogicBlock")
                                        .field("id", &Block::id)
                                        .field("descriptor_id", &Block::descriptor_id)
                                        .field("d_id", &Block::d_id)
                                        .field("group", &Block::group)
                                        .field("name", &Block::name)
                                        .field("ioType", &Block::io_type)
                                        .named("io_type")
                                        .field("ioRegister", &Block::io_register)
                                        .named("io_register")
                                        .field("config", &Block::config, json::Default);
  return d;
}
const json::RecordDesc& json_record(json::Tag<Pointer>) {
  static const json::RecordDesc d = json::record<Pointer>("VirtualIOPointer")
                                        .field("blockId", &Pointer::block_id)
                                        .named("block_id")
                                        .field("channelId", &Pointer::channel_id)
                                        .named("channel_id");
  return d;
}
const json::RecordDesc& json_record(json::Tag<Link>) {
  static const json::RecordDesc d = json::record<Link>("LogicBlockLink")
                                        .field("id", &Link::id)
                                        .field("src", &Link::src)
                                        .field("dst", &Link::dst);
  return d;
}
const json::RecordDesc& json_record(json::Tag<Config>) {
  static const json::RecordDesc d = json::record<Config>("LogicConfig")
                                        .field("groups", &Config::groups)
                                        .field("blocks", &Config::blocks)
                                        .field("links", &Config::links);
  return d;
}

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
  Config c;
  std::size_t estimate = 0;
  std::vector<std::string> ids;
  while (estimate < target) {
    Group g;
    g.id = uuid(rng);
    g.name = "Room " + std::to_string(c.groups.size()) + " \xc5\x82\xc3\xb3" "d\xc5\xba";
    g.create_date = "2024-05-17T10:2" + std::to_string(rng.below(10)) + ":00.123456Z";
    for (int b = 0; b < 12; ++b) {
      Block k;
      k.id = uuid(rng);
      k.descriptor_id = {"halvane", "block_" + std::to_string(rng.below(40)), rng.below(5) + 1};
      if (rng.below(2) != 0) k.d_id = uuid(rng);
      k.group = static_cast<BlockKind>(rng.below(3));
      k.name = "Block \"" + std::to_string(b) + "\" of group";
      if (k.group != BlockKind::Process) {
        k.io_type = static_cast<IoKind>(rng.below(4));
        k.io_register = rng.below(256);
      }
      const int entries = 2 + static_cast<int>(rng.below(6));
      for (int e = 0; e < entries; ++e)
        k.config.insert_or_assign("var_" + std::to_string(e), std::to_string(rng.below(100000)) + ".5");
      g.blocks.push_back({k.id, static_cast<std::int32_t>(rng.below(4000)) - 2000,
                          static_cast<std::int32_t>(rng.below(3000))});
      ids.push_back(k.id);
      c.blocks.push_back(std::move(k));
      estimate += 420;
    }
    c.groups.push_back(std::move(g));
    for (int l = 0; l < 10; ++l) {
      c.links.push_back({uuid(rng),
                         {ids[rng.below(static_cast<std::uint32_t>(ids.size()))], rng.below(8)},
                         {ids[rng.below(static_cast<std::uint32_t>(ids.size()))], rng.below(8)}});
      estimate += 170;
    }
  }
  return json::to_json(c);
}

const std::string& document() {
  static const std::string doc = make_document(1 << 20);
  return doc;
}

void BM_RecordRead(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto c = json::from_text<Config>(doc);
    if (!c.ok()) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_RecordReadWrite(benchmark::State& state) {
  const std::string& doc = document();
  std::string out;
  for (auto _ : state) {
    auto c = json::from_text<Config>(doc);
    if (!c.ok()) state.SkipWithError(c.error().c_str());
    out.clear();
    json::write_json(out, *c);
    benchmark::DoNotOptimize(out.data());
  }
  if (out != doc) state.SkipWithError("written text differs from the document");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_RecordWrite(benchmark::State& state) {
  const std::string& doc = document();
  auto c = json::from_text<Config>(doc);
  std::string out;
  for (auto _ : state) {
    out.clear();
    json::write_json(out, *c);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordReadWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordWrite)->Unit(benchmark::kMillisecond);

}  // namespace bench

BENCHMARK_MAIN();
