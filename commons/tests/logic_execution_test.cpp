// The execution service: propagation through links wave by wave (order of runs and of results,
// fan-in, skipped and failing blocks, links to deleted blocks, the budget on cycles and lattices),
// checked against the literal scans of the block and link lists on random configurations; and
// block runs of a stored configuration with real scripts.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "commons/logger/testing.hpp"
#include "commons/logic/service/execution.hpp"
#include "commons/tests/hlvm_support.hpp"
#include "testing/logic_fixture.hpp"
#include "testing/rng.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

namespace ex = logic::service::execution;
using logic::block::BlockId;
using logic::block::LogicBlock;
using logic::block::LogicBlockLink;
using logic::block::VirtualIOPointer;
using logic::events::BlockChannelValue;
using logic::events::BlockIoDirection;
using logic::events::BlockRegisterEvent;
using logic::events::BlockStateEvent;

LogicBlock blk(std::string id, LogicBlockType group) {
  LogicBlock b;
  b.id = BlockId(std::move(id));
  b.group = group;
  return b;
}

LogicBlockLink link(std::string src, std::uint32_t sc, std::string dst, std::uint32_t dc) {
  return LogicBlockLink{BlockId("l"), {BlockId(std::move(src)), sc}, {BlockId(std::move(dst)), dc}};
}

BlockStateEvent change(std::string id, std::uint32_t ch, std::int64_t v,
                       BlockIoDirection d = BlockIoDirection::Output) {
  return BlockStateEvent{{BlockId(std::move(id)), ch}, d, BlockChannelValue::integer(v)};
}

std::string text(const BlockStateEvent& e) {
  return e.pointer.block_id.str() + ":" + std::to_string(e.pointer.channel_id) +
         (e.direction == BlockIoDirection::Input ? "<" : ">") + e.value.to_text();
}

std::vector<std::string> texts(const ex::ExecutionResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.states) out.push_back(text(e));
  for (const auto& e : r.registers) out.push_back("R " + e.block_id + "=" + std::to_string(e.value));
  return out;
}

// Stand-in scripts: a process block puts value + 1 on each of its `fan` output channels while the
// value is below `limit`; an output block writes the value; ids in `missing` have no descriptor,
// ids in `failing` fail. Every run is recorded.
struct Scripts {
  int fan = 1;
  std::int64_t limit = 1'000'000;
  std::set<std::string> missing, failing;
  std::vector<std::string> calls;

  ex::LinkedRuns runs() {
    ex::LinkedRuns r;
    r.process = [this](const LogicBlock& b,
                       const BlockStateEvent& t) -> std::optional<Result<std::vector<BlockStateEvent>>> {
      if (missing.count(b.id.str())) return std::nullopt;
      calls.push_back("P " + text(t));
      if (failing.count(b.id.str())) return Result<std::vector<BlockStateEvent>>(err("script failed"));
      const auto v = std::get<std::int64_t>(t.value.get());
      std::vector<BlockStateEvent> out;
      if (v < limit)
        for (int c = 1; c <= fan; ++c) out.push_back(change(b.id.str(), static_cast<std::uint32_t>(c), v + 1));
      return out;
    };
    r.output = [this](const LogicBlock& b, const BlockStateEvent& t) -> std::optional<Result<BlockRegisterEvent>> {
      if (missing.count(b.id.str())) return std::nullopt;
      calls.push_back("O " + text(t));
      if (failing.count(b.id.str())) return Result<BlockRegisterEvent>(err("register failed"));
      return BlockRegisterEvent{b.id.str(), std::get<std::int64_t>(t.value.get())};
    };
    return r;
  }
};

// The propagation as the scans of the whole lists describe it, for comparison.
ex::ExecutionResult reference(const std::vector<LogicBlock>& blocks, const std::vector<LogicBlockLink>& links,
                              std::vector<BlockStateEvent> changes, const ex::LinkedRuns& runs) {
  ex::ExecutionResult all;
  all.states = changes;
  auto frontier = changes;
  while (!frontier.empty()) {
    std::vector<BlockStateEvent> linked;
    for (const auto& c : frontier)
      for (const auto& l : links)
        if (l.src == c.pointer) linked.push_back({l.dst, BlockIoDirection::Input, c.value});
    all.states.insert(all.states.end(), linked.begin(), linked.end());
    std::vector<BlockStateEvent> next;
    for (const auto& b : blocks) {
      if (b.group != LogicBlockType::Process) continue;
      for (const auto& li : linked) {
        if (li.pointer.block_id != b.id) continue;
        auto r = runs.process(b, li);
        if (r && *r) next.insert(next.end(), (*r)->begin(), (*r)->end());
      }
    }
    all.states.insert(all.states.end(), next.begin(), next.end());
    for (const auto& b : blocks) {
      if (b.group != LogicBlockType::Output) continue;
      for (const auto& li : linked) {
        if (li.pointer.block_id != b.id) continue;
        auto r = runs.output(b, li);
        if (r && *r) all.registers.push_back(r->value());
      }
    }
    frontier = std::move(next);
  }
  return all;
}

TEST(Propagation, RunsWaveByWaveInListOrder) {
  // a feeds b and c from one output, c twice on two channels (fan-in), d through b; o is an
  // output block in the first wave; i is an input block (listed, never run); x was deleted.
  const std::vector<LogicBlock> blocks = {blk("d", LogicBlockType::Process), blk("o", LogicBlockType::Output),
                                          blk("c", LogicBlockType::Process), blk("b", LogicBlockType::Process),
                                          blk("i", LogicBlockType::Input)};
  const std::vector<LogicBlockLink> links = {link("a", 1, "c", 1), link("a", 1, "b", 1), link("a", 1, "c", 2),
                                             link("a", 1, "o", 1), link("a", 1, "i", 1), link("a", 1, "x", 1),
                                             link("b", 1, "d", 1)};
  Scripts s;
  s.limit = 12;
  auto result = ex::propagate(blocks, links, {change("a", 1, 10)}, s.runs());
  EXPECT_EQ(texts(result), (std::vector<std::string>{"a:1>10", "c:1<10", "b:1<10", "c:2<10", "o:1<10", "i:1<10",
                                                     "x:1<10",                      // wave 1 linked inputs
                                                     "c:1>11", "c:1>11", "b:1>11",  // c twice, then b
                                                     "d:1<11", "d:1>12",            // wave 2
                                                     "R o=10"}));
  EXPECT_EQ(s.calls, (std::vector<std::string>{"P c:1<10", "P c:2<10", "P b:1<10", "O o:1<10", "P d:1<11"}));
}

TEST(Propagation, SkipsBlocksWithoutDescriptorsAndGoesOnAfterFailures) {
  const std::vector<LogicBlock> blocks = {blk("p", LogicBlockType::Process), blk("q", LogicBlockType::Process),
                                          blk("r", LogicBlockType::Process), blk("o", LogicBlockType::Output)};
  const std::vector<LogicBlockLink> links = {link("a", 1, "p", 1), link("a", 1, "q", 1), link("a", 1, "r", 1),
                                             link("a", 1, "o", 1)};
  Scripts s;
  s.limit = 1;
  s.missing = {"p"};
  s.failing = {"q", "o"};
  logger::testing::Capture logs;
  auto result = ex::propagate(blocks, links, {change("a", 1, 0)}, s.runs());
  EXPECT_EQ(texts(result), (std::vector<std::string>{"a:1>0", "p:1<0", "q:1<0", "r:1<0", "o:1<0", "r:1>1"}));
  EXPECT_TRUE(logs.contains("Execute process block ID: q, error: script failed"));
  EXPECT_TRUE(logs.contains("Execute output block ID: o, error: register failed"));
  EXPECT_FALSE(logs.contains("block ID: p"));
  // No changes: no wave, no run.
  EXPECT_TRUE(texts(ex::propagate(blocks, links, {}, s.runs())).empty());
}

TEST(Propagation, BudgetStopsCyclesAndLatticesAndKeepsTheChangesSoFar) {
  // Two process blocks feeding each other for ever.
  const std::vector<LogicBlock> pair = {blk("a", LogicBlockType::Process), blk("b", LogicBlockType::Process)};
  const std::vector<LogicBlockLink> cycle = {link("a", 1, "b", 1), link("b", 1, "a", 1)};
  Scripts s;
  logger::testing::Capture logs;
  auto result = ex::propagate(pair, cycle, {change("a", 1, 0)}, s.runs());
  EXPECT_EQ(s.calls.size(), 10'000u);
  EXPECT_EQ(result.states.size(), 1u + 2 * 10'000u);
  EXPECT_TRUE(logs.contains("Propagation stopped at its budget after 10000 waves and 10000 runs"));

  // A lattice: every block feeds both blocks of the next layer on two channels, so the runs
  // double with every wave; the run budget stops it.
  std::vector<LogicBlock> layers;
  std::vector<LogicBlockLink> links;
  for (int l = 0; l < 40; ++l)
    for (int k = 0; k < 2; ++k) {
      const std::string id = "n" + std::to_string(l) + "_" + std::to_string(k);
      layers.push_back(blk(id, LogicBlockType::Process));
      for (int t = 0; t < 2; ++t)
        for (std::uint32_t c = 1; c <= 2; ++c)
          links.push_back(link(id, c, "n" + std::to_string(l + 1) + "_" + std::to_string(t), c));
    }
  Scripts lattice;
  lattice.fan = 2;
  logs.clear();
  ex::PropagationBudget budget;
  auto big = ex::propagate(layers, links, {change("n0_0", 1, 0), change("n0_0", 2, 0)}, lattice.runs(), budget);
  EXPECT_EQ(lattice.calls.size(), 100'000u);
  EXPECT_TRUE(logs.contains("waves and 100000 runs"));
  EXPECT_GT(big.states.size(), 100'000u);
}

TEST(Propagation, ChangesOnChannelsOfOtherBlocksFollowThoseBlocksLinks) {
  // A run may report channels of any block: p's run reports q's channel 1 and the channel of z,
  // which is no listed block but the source of a link.
  const std::vector<LogicBlock> blocks = {blk("p", LogicBlockType::Process), blk("q", LogicBlockType::Process),
                                          blk("r", LogicBlockType::Process), blk("o", LogicBlockType::Output)};
  const std::vector<LogicBlockLink> links = {link("a", 1, "p", 1), link("q", 1, "r", 1), link("z", 1, "o", 1),
                                             link("a", 1, "q", 2), link("q", 2, "r", 2)};
  std::vector<std::string> calls;
  ex::LinkedRuns runs;
  runs.process = [&](const LogicBlock& b,
                     const BlockStateEvent& t) -> std::optional<Result<std::vector<BlockStateEvent>>> {
    calls.push_back("P " + text(t));
    if (b.id.str() != "p") return std::vector<BlockStateEvent>{};
    return std::vector<BlockStateEvent>{change("q", 1, 5), change("z", 1, 6), change("p", 1, 7)};
  };
  runs.output = [&](const LogicBlock& b, const BlockStateEvent& t) -> std::optional<Result<BlockRegisterEvent>> {
    calls.push_back("O " + text(t));
    return BlockRegisterEvent{b.id.str(), 0};
  };
  const auto indexed = texts(ex::propagate(blocks, links, {change("a", 1, 0)}, runs));
  const auto indexed_calls = std::exchange(calls, {});
  EXPECT_EQ(indexed, (std::vector<std::string>{"a:1>0", "p:1<0", "q:2<0", "q:1>5", "z:1>6", "p:1>7", "r:1<5", "o:1<6",
                                               "R o=0"}));
  EXPECT_EQ(indexed_calls, (std::vector<std::string>{"P p:1<0", "P q:2<0", "P r:1<5", "O o:1<6"}));
  EXPECT_EQ(texts(reference(blocks, links, {change("a", 1, 0)}, runs)), indexed);
  EXPECT_EQ(calls, indexed_calls);
}

TEST(Propagation, IndexedRunsMatchTheListScansOnRandomConfigurations) {
  halvane::testing::Rng rng(29);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const int n = 1 + static_cast<int>(rng.below(12));
    std::vector<LogicBlock> blocks;
    for (int i = 0; i < n; ++i)
      blocks.push_back(blk("b" + std::to_string(i), static_cast<LogicBlockType>(rng.below(3))));
    std::vector<LogicBlockLink> links;
    const int m = static_cast<int>(rng.below(30));
    // Ids up to n + 1: some links lead to blocks that are not in the list.
    auto pick = [&] { return "b" + std::to_string(rng.below(static_cast<std::uint64_t>(n) + 2)); };
    for (int i = 0; i < m; ++i)
      links.push_back(link(pick(), 1 + static_cast<std::uint32_t>(rng.below(2)), pick(),
                           1 + static_cast<std::uint32_t>(rng.below(2))));
    Scripts a, b;
    a.fan = b.fan = 1 + static_cast<int>(rng.below(2));
    a.limit = b.limit = static_cast<std::int64_t>(rng.below(6));
    for (auto* s : {&a, &b}) {
      s->missing = {"b1"};
      s->failing = {"b2"};
    }
    std::vector<BlockStateEvent> start = {change(pick(), 1 + static_cast<std::uint32_t>(rng.below(2)), 0)};
    auto indexed = ex::propagate(blocks, links, start, a.runs());
    auto scanned = reference(blocks, links, start, b.runs());
    ASSERT_EQ(texts(indexed), texts(scanned));
    ASSERT_EQ(a.calls, b.calls);
  }
}

}  // namespace
}  // namespace commons

namespace commons {
namespace {

using namespace halvane::testing;

struct Recorder : ex::BlockEventListener {
  std::vector<std::string> seen;
  void on_block_events(std::vector<BlockStateEvent> states, std::vector<BlockRegisterEvent> registers) override {
    for (const auto& e : states) seen.push_back(text(e));
    for (const auto& e : registers) seen.push_back("R " + e.block_id + "=" + std::to_string(e.value));
  }
};

LogicBlockDescriptor described(std::string name, LogicBlockType group, std::vector<LogicBlockDescriptorIO> inputs,
                               std::vector<LogicBlockDescriptorIO> outputs) {
  LogicBlockDescriptor d;
  d.id = {"acme", std::move(name), 1};
  d.group = group;
  d.inputs = std::move(inputs);
  d.outputs = std::move(outputs);
  return d;
}

TEST(ExecutionService, RunsAStoredConfigurationThroughItsLinks) {
  halvane::testing::LogicWorld world;
  auto in = described("in", LogicBlockType::Input, {}, {io("o", VarType::Number, "0")});
  auto proc =
      described("proc", LogicBlockType::Process, {io("i", VarType::Number, "0")}, {io("o", VarType::Number, "0")});
  proc.state = {var("count", VarType::Number, "0")};
  auto out = described("out", LogicBlockType::Output, {io("i", VarType::Number, "0")}, {});
  const std::string proc_code =
      "state::set(\"count\", state::get(\"count\") + 1)\noutput::set(\"o\", input::value() + state::get(\"count\"))\n";
  ASSERT_TRUE(world.descriptors->write()->add(in, "output::set(\"o\", input::value() * 2)\n").ok());
  ASSERT_TRUE(world.descriptors->write()->add(proc, proc_code).ok());
  ASSERT_TRUE(world.descriptors->write()->add(out, "register::set(input::value())\n").ok());
  auto place = [&](std::string id, const LogicBlockDescriptor& d) {
    LogicBlock b = blk(std::move(id), d.group);
    b.descriptor_id = d.id;
    ASSERT_TRUE(world.blocks->write()->save("hub", b).ok());
  };
  place("in1", in);
  place("p1", proc);
  place("out1", out);
  LogicBlock orphan = blk("orphan", LogicBlockType::Process);
  orphan.descriptor_id = {"acme", "gone", 1};
  ASSERT_TRUE(world.blocks->write()->save("hub", orphan).ok());
  ASSERT_TRUE(world.links->write()->save("hub", link("in1", 1, "p1", 1)).ok());
  ASSERT_TRUE(
      world.links->write()->save("hub", LogicBlockLink{BlockId("l2"), {BlockId("p1"), 1}, {BlockId("out1"), 1}}).ok());

  auto recorder = std::make_shared<Recorder>();
  ex::LogicBlockExecutionService service(world.service, recorder, nullptr, nullptr, std::make_shared<NoSchedules>(),
                                         std::make_shared<FakeModes>());
  auto first = service.execute_with_value(BlockId("in1"), 5);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(texts(*first), (std::vector<std::string>{"in1:1>10", "p1:1<10", "p1:1>11", "out1:1<11", "R out1=11"}));
  // The second run sees the state the first one stored.
  auto second = service.execute_with_value(BlockId("in1"), 5);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(texts(*second)[2], "p1:1>12");
  service.notify_listener(std::move(second->states), std::move(second->registers));
  EXPECT_EQ(recorder->seen, (std::vector<std::string>{"in1:1>10", "p1:1<10", "p1:1>12", "out1:1<12", "R out1=12"}));

  EXPECT_EQ(service.execute_with_value(BlockId("nope"), 1).error(), "block not found");
  EXPECT_EQ(service.execute_with_value(BlockId("orphan"), 1).error(), "block descriptor not found");
  EXPECT_EQ(service.execute_with_value(BlockId("p1"), 1).error(),
            "input descriptor not found during execute_process, channel_id is 0");
  // An activation of the input block: `true * 2` fails in the script.
  EXPECT_EQ(service.execute_block_without_input(BlockId("in1")).error(), "302");
  {
    logger::testing::Capture logs;
    auto r = service.execute(VirtualIOPointer{BlockId("in1"), 0}, F(1.5), false, false);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->states.empty() && r->registers.empty());
    EXPECT_TRUE(logs.contains("Only Number::Int can be passed as an input to an Input block"));
  }
  // A callback run takes the pending-callback entry away, even when the run then fails.
  auto state = service.block_states().find(BlockId("p1"));
  ASSERT_NE(state, nullptr);
  state->insert_entry(StateKey::callback(), Number::Int(3));
  auto call = service.execute(VirtualIOPointer{BlockId("p1"), 0}, T("x"), true, false);
  EXPECT_EQ(call.error(), "302");  // "x" + 3
  EXPECT_FALSE(state->get(StateKey::callback()).has_value());

  EXPECT_EQ(service.get_script_code(proc.id), proc_code);
  EXPECT_FALSE(service.get_script_code({"acme", "gone", 1}).has_value());
}

TEST(ExecutionService, RunsSeeEveryChangeOfBlocksLinksAndDescriptorsMadeBetweenThem) {
  // What the runs keep of the configuration between them is made again after any write, whether
  // through the state service or straight to a repository.
  halvane::testing::LogicWorld world;
  auto relay =
      described("relay", LogicBlockType::Process, {io("i", VarType::Number, "0")}, {io("o", VarType::Number, "0")});
  ASSERT_TRUE(world.descriptors->write()->add(relay, "output::set(\"o\", input::value() + 1)\n").ok());
  auto place = [&](std::string id) {
    LogicBlock b = blk(std::move(id), LogicBlockType::Process);
    b.descriptor_id = relay.id;
    ASSERT_TRUE(world.service->save_block("hub", b).ok());
  };
  place("a");
  place("b");
  const LogicBlockLink ab{BlockId("ab"), {BlockId("a"), 1}, {BlockId("b"), 1}};
  ASSERT_TRUE(world.service->save_link("hub", ab).ok());
  ex::LogicBlockExecutionService service(world.service, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto run_a = [&] {
    auto r = service.execute(VirtualIOPointer{BlockId("a"), 1}, Number::Int(1), false, false);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? texts(*r) : std::vector<std::string>{};
  };
  EXPECT_EQ(run_a(), (std::vector<std::string>{"a:1>2", "b:1<2", "b:1>3"}));
  const auto state_a = service.block_states().find(BlockId("a"));

  // A block and a link written to the repositories directly.
  {
    LogicBlock c = blk("c", LogicBlockType::Process);
    c.descriptor_id = relay.id;
    ASSERT_TRUE(world.blocks->write()->save("hub", c).ok());
    ASSERT_TRUE(
        world.links->write()->save("hub", LogicBlockLink{BlockId("bc"), {BlockId("b"), 1}, {BlockId("c"), 1}}).ok());
  }
  EXPECT_EQ(run_a(), (std::vector<std::string>{"a:1>2", "b:1<2", "b:1>3", "c:1<3", "c:1>4"}));

  // A new form of the descriptor: its script runs, and the kept state gains its new entry.
  relay.state = {var("seen", VarType::Number, "7")};
  ASSERT_TRUE(world.descriptors->write()->add(relay, "output::set(\"o\", input::value() * 10)\n").ok());
  EXPECT_EQ(run_a(), (std::vector<std::string>{"a:1>10", "b:1<10", "b:1>100", "c:1<100", "c:1>1000"}));
  EXPECT_EQ(service.block_states().find(BlockId("a")), state_a);
  EXPECT_TRUE(same(state_a->get(StateKey::state("seen")), I(7)));

  // A link removed, a block deleted (with its links), the descriptors unloaded.
  ASSERT_TRUE(world.service->remove_link("hub", ab).ok());
  EXPECT_EQ(run_a(), (std::vector<std::string>{"a:1>10"}));
  ASSERT_TRUE(world.service->delete_block("hub", BlockId("c")).ok());
  EXPECT_EQ(service.execute_with_value(BlockId("c"), 1).error(), "block not found");
  EXPECT_EQ(texts(service.execute_linked_blocks({change("b", 1, 5)})), (std::vector<std::string>{"b:1>5"}));
  world.descriptors->write()->clear();
  EXPECT_EQ(service.execute(VirtualIOPointer{BlockId("a"), 1}, Number::Int(1), false, false).error(),
            "block descriptor not found");
}

TEST(ExecutionService, ARunThatFailsAfterSettingOutputsLeavesNoneOfThemInThePropagation) {
  // `cut` sets its output, then fails on inputs above 1; `relay` passes value + 1 on. Source `a`
  // reaches `cut` (which feeds `d`) and `c` in one wave.
  halvane::testing::LogicWorld world;
  auto relay =
      described("relay", LogicBlockType::Process, {io("i", VarType::Number, "0")}, {io("o", VarType::Number, "0")});
  auto cut =
      described("cut", LogicBlockType::Process, {io("i", VarType::Number, "0")}, {io("o", VarType::Number, "0")});
  ASSERT_TRUE(world.descriptors->write()->add(relay, "output::set(\"o\", input::value() + 1)\n").ok());
  ASSERT_TRUE(world.descriptors->write()
                  ->add(cut,
                        "output::set(\"o\", input::value() + 1)\nif (input::value() > 1) {\nx = input::channel() + "
                        "input::value()\n}\n")
                  .ok());
  for (const auto& [id, d] : std::vector<std::pair<std::string, const LogicBlockDescriptor*>>{
           {"a", &relay}, {"b", &cut}, {"c", &relay}, {"d", &relay}}) {
    LogicBlock b = blk(id, LogicBlockType::Process);
    b.descriptor_id = d->id;
    ASSERT_TRUE(world.service->save_block("hub", b).ok());
  }
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"a", "c"}, {"b", "d"}})
    ASSERT_TRUE(
        world.service->save_link("hub", LogicBlockLink{BlockId(from + to), {BlockId(from), 1}, {BlockId(to), 1}}).ok());
  ex::LogicBlockExecutionService service(world.service, nullptr, nullptr, nullptr, nullptr, nullptr);
  auto run_a = [&](std::int64_t v) {
    auto r = service.execute(VirtualIOPointer{BlockId("a"), 1}, Number::Int(v), false, false);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? texts(*r) : std::vector<std::string>{};
  };
  // Each propagation in turn reaches further or less far than the one before it from `a`.
  EXPECT_EQ(run_a(0), (std::vector<std::string>{"a:1>1", "b:1<1", "c:1<1", "b:1>2", "c:1>2", "d:1<2", "d:1>3"}));
  {
    logger::testing::Capture logs;
    EXPECT_EQ(run_a(5), (std::vector<std::string>{"a:1>6", "b:1<6", "c:1<6", "c:1>7"}));
    EXPECT_TRUE(logs.contains("Execute process block ID: b, error: 302"));
  }
  EXPECT_EQ(run_a(0), (std::vector<std::string>{"a:1>1", "b:1<1", "c:1<1", "b:1>2", "c:1>2", "d:1<2", "d:1>3"}));
  // The failing run still stored what it was given and what it set.
  EXPECT_TRUE(same(service.block_states().find(BlockId("b"))->get(StateKey::input("i")), I(1)));
  EXPECT_EQ(run_a(5).size(), 4u);
  EXPECT_TRUE(same(service.block_states().find(BlockId("b"))->get(StateKey::output("o")), I(7)));
}

// Schedules by id, as the schedule cache answers them.
class KnownSchedules : public hlvm::services::ScheduleLookup {
 public:
  explicit KnownSchedules(std::map<std::uint8_t, std::vector<std::uint8_t>> modes) : modes_(std::move(modes)) {}
  std::optional<logic_config::schedules::Schedule> get_schedule(std::uint8_t id) const override {
    auto it = modes_.find(id);
    if (it == modes_.end()) return std::nullopt;
    logic_config::schedules::Schedule s;
    s.i = id;
    s.m = it->second;
    return s;
  }

 private:
  std::map<std::uint8_t, std::vector<std::uint8_t>> modes_;
};

TEST(ExecutionService, AModeChangeRunsTheModesBlocksThenTheBlocksOfSchedulesFollowingIt) {
  halvane::testing::LogicWorld world;
  // An operation-mode input block doubles the mode id; a process block with a schedule variable
  // adds 100 to it in its configuration-change run; the mode input block `bad` fails.
  auto mode_in = described("mode_in", LogicBlockType::Input, {}, {io("o", VarType::Number, "0")});
  mode_in.config = {var("sch", VarType::Schedule, "0")};
  auto sched =
      described("sched", LogicBlockType::Process, {io("i", VarType::Number, "0")}, {io("o", VarType::Number, "0")});
  sched.config = {var("other", VarType::Number, "0"), var("sch", VarType::Schedule, "0")};
  auto bad = described("bad", LogicBlockType::Input, {}, {io("o", VarType::Number, "0")});
  ASSERT_TRUE(world.descriptors->write()->add(mode_in, "output::set(\"o\", input::value() * 2)\n").ok());
  ASSERT_TRUE(world.descriptors->write()->add(sched, "output::set(\"o\", input::value() + 100)\n").ok());
  ASSERT_TRUE(world.descriptors->write()->add(bad, "output::set(\"o\", input::value() + \"x\")\n").ok());
  auto place = [&](std::string id, const LogicBlockDescriptor& d, std::map<std::string, std::string> config,
                   std::optional<LogicBlockIOType> kind = LogicBlockIOType::OperationMode) {
    LogicBlock b = blk(std::move(id), d.group);
    b.descriptor_id = d.id;
    b.io_type = kind;
    b.config = std::move(config);
    ASSERT_TRUE(world.blocks->write()->save("hub", b).ok());
  };
  // Selected for mode 3 (block ids give the list order).
  place("m1", mode_in, {{"operation_mode", "+3"}});
  place("m2", mode_in, {{"operation_mode", "03"}, {"sch", "4"}});  // also schedule-based: runs twice
  place("m3", bad, {{"operation_mode", "3"}});
  place("s1", sched, {{"other", "4"}, {"sch", "260"}}, std::nullopt);  // schedule 260 is schedule 4
  place("s2", sched, {{"sch", "x"}, {"other", "4"}}, std::nullopt);
  // Not selected: another value, another kind, other schedules.
  int n = 0;
  for (const char* value : {" 3", "3.0", "", "-", "259", "-1"})
    place("n" + std::to_string(n++), mode_in, {{"operation_mode", value}});
  place("n_missing", mode_in, {});
  place("n_constant", mode_in, {{"operation_mode", "3"}}, LogicBlockIOType::Constant);
  place("n_sched5", sched, {{"sch", "5"}}, std::nullopt);   // schedule 5 follows mode 1 only
  place("n_sched9", sched, {{"sch", "9"}}, std::nullopt);   // no schedule 9
  place("n_other", sched, {{"other", "4"}}, std::nullopt);  // not a schedule variable

  ex::LogicBlockExecutionService service(
      world.service, std::make_shared<Recorder>(), nullptr, nullptr,
      std::make_shared<KnownSchedules>(std::map<std::uint8_t, std::vector<std::uint8_t>>{{4, {1, 3}}, {5, {1}}}),
      std::make_shared<FakeModes>());
  logger::testing::Capture logs;
  auto result = service.execute_operation_mode_blocks(3);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(texts(*result), (std::vector<std::string>{"m1:1>6", "m2:1>6", "m2:1>6", "s1:1>103"}));
  EXPECT_TRUE(logs.contains("Failed to execute operation mode block m3: 302"));
  EXPECT_FALSE(logs.contains("schedule-based block"));

  // Nothing follows mode 7; mode 1 runs only the blocks of schedules 4 and 5.
  ASSERT_TRUE(service.execute_operation_mode_blocks(7)->states.empty());
  EXPECT_EQ(texts(*service.execute_operation_mode_blocks(1)),
            (std::vector<std::string>{"m2:1>2", "n_sched5:1>101", "s1:1>101"}));
}

}  // namespace
}  // namespace commons
