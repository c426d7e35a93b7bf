// The per-block state store: entries made from a descriptor's defaults, reads that copy, writes
// that replace, removal, snapshots, and the entries a changed descriptor adds; and the execution
// service's table of states.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commons/logic/service/execution.hpp"
#include "commons/logic/state.hpp"
#include "commons/tests/hlvm_support.hpp"

namespace commons {
namespace {

using namespace halvane::testing;

using logic::state::StateKind;

LogicBlockDescriptor thermostat() {
  LogicBlockDescriptor d;
  d.id = {"acme", "thermostat", 1};
  d.group = LogicBlockType::Process;
  d.state = {var("count", VarType::Number, "-7"),     var("ratio", VarType::Number, "1.5"),
             var("sign", VarType::Number, "+"),       var("armed", VarType::Boolean, "yes"),
             var("on", VarType::Boolean, "true"),     var("name", VarType::String, "abc"),
             var("choice", VarType::Enum, "x"),       var("plan", VarType::Schedule, "12"),
             var("mode", VarType::OperationMode, "3")};
  d.inputs = {io("t", VarType::Number, "20"), io("t", VarType::Number, "21")};
  d.outputs = {io("heat", VarType::Boolean, "false")};
  d.config = {var("limit", VarType::Number, "5")};
  return d;
}

TEST(BlockState, StartsFromTheDescriptorDefaults) {
  auto state = LogicBlockState::from_descriptor(thermostat());
  const struct {
    StateKey key;
    std::optional<VarVal> value;
  } cases[] = {
      {StateKey::state("count"), I(-7)},
      {StateKey::state("ratio"), F(1.5)},
      {StateKey::state("sign"), std::nullopt},   // a lone sign does not read
      {StateKey::state("armed"), std::nullopt},  // neither true nor false
      {StateKey::state("on"), B(true)},
      {StateKey::state("name"), T("abc")},
      {StateKey::state("choice"), I(0)},
      {StateKey::state("plan"), I(0)},  // schedules and modes start at 0 whatever the text
      {StateKey::state("mode"), I(0)},
      {StateKey::input("t"), I(21)},  // the later of two inputs with one id
      {StateKey::output("heat"), B(false)},
      {StateKey::state("limit"), std::nullopt},  // config variables are not stored
      {StateKey::output("t"), std::nullopt},     // kinds keep ids apart
      {StateKey::input_register(), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(same(state->get(c.key), c.value)) << c.key.id << ": " << show(state->get(c.key));

  // Entries without a value are left out of a snapshot.
  const auto snap = state->snapshot();
  EXPECT_EQ(snap.size(), 9u);
  EXPECT_EQ(snap.count(StateKey::state("armed")), 0u);
  EXPECT_TRUE(same(snap.at(StateKey::input("t")), I(21)));
}

TEST(BlockState, RegisterEntriesByGroupAndWritesReplaceOrAdd) {
  LogicBlockDescriptor in;
  in.group = LogicBlockType::Input;
  in.io_type = LogicBlockIOType::Register;
  LogicBlockDescriptor out = in;
  out.group = LogicBlockType::Output;
  LogicBlockDescriptor process = in;
  process.group = LogicBlockType::Process;

  // The register entry exists without a value: its removal finds nothing, and so does a
  // snapshot; after a write it reads back.
  auto input = LogicBlockState::from_descriptor(in);
  EXPECT_FALSE(input->get(StateKey::input_register()).has_value());
  input->insert_number(StateKey::input_register(), -1);
  EXPECT_TRUE(same(input->get(StateKey::input_register()), I(-1)));  // sign kept, not 4294967295
  EXPECT_EQ(input->snapshot().size(), 1u);
  EXPECT_EQ(LogicBlockState::from_descriptor(out)->snapshot().size(), 0u);
  EXPECT_FALSE(LogicBlockState::from_descriptor(process)->remove(StateKey::output_register()).has_value());

  auto state = LogicBlockState::from_descriptor(thermostat());
  EXPECT_FALSE(state->remove(StateKey::callback()).has_value());  // nothing pending
  EXPECT_EQ(state->snapshot().size(), 9u);
  state->insert_entry(StateKey::callback(), Number::Int(4));
  state->insert_value(StateKey::state("name"), T("new"));
  state->insert_value(StateKey::state("armed"), B(false));
  EXPECT_TRUE(same(state->get(StateKey::state("name")), T("new")));
  EXPECT_TRUE(same(state->remove(StateKey::callback()), I(4)));
  EXPECT_FALSE(state->get(StateKey::callback()).has_value());
  EXPECT_EQ(state->snapshot().size(), 10u);
}

// A store that grows past a few dozen entries is also hashed: writes, removals (which move
// entries) and reads agree with a plain map throughout, from the first entry to hundreds.
TEST(BlockState, ManyEntriesReadBackThroughWritesAndRemovals) {
  auto state = LogicBlockState::from_descriptor(thermostat());
  std::map<std::string, std::int64_t> expected;
  std::mt19937 random(7);
  for (int step = 0; step < 3000; ++step) {
    const std::string name = "v" + std::to_string(random() % 300);
    if (random() % 3 == 0) {
      const auto removed = state->remove(StateKey::state(name));
      const auto it = expected.find(name);
      ASSERT_EQ(removed.has_value(), it != expected.end()) << name;
      if (it != expected.end()) {
        EXPECT_TRUE(same(removed, I(it->second))) << name;
        expected.erase(it);
      }
    } else {
      state->insert_value(StateKey::state(name), I(step));
      expected[name] = step;
    }
    if (step % 100 == 0)
      for (int v = 0; v < 300; ++v) {
        const std::string n = "v" + std::to_string(v);
        const auto it = expected.find(n);
        ASSERT_TRUE(same(state->get(StateKey::state(n)),
                         it == expected.end() ? std::optional<VarVal>{} : std::optional<VarVal>{I(it->second)}))
            << n << " at step " << step;
      }
  }
  // The descriptor's own entries are where they were.
  EXPECT_TRUE(same(state->get(StateKey::input("t")), I(21)));
  EXPECT_TRUE(same(state->get(StateKey::output("heat")), B(false)));
  EXPECT_EQ(state->snapshot().size(), 9u + expected.size());
}

// Stores that a pool makes side by side read as stores of their own do, also once writes grow
// them past the room they were made with, and a handle keeps its store after the pool is gone.
TEST(BlockState, PooledStoresMatchStoresOfTheirOwnAndOutliveThePool) {
  LogicBlockDescriptor relay;
  relay.inputs = {io("in", VarType::Number, "1")};
  relay.outputs = {io("out", VarType::String, "x")};
  auto wide = thermostat();  // past the size from which a store is hashed
  for (int v = 0; v < 30; ++v) wide.state.push_back(var("w" + std::to_string(v), VarType::Number, "2"));
  const auto heater = thermostat();
  const LogicBlockDescriptor* kinds[] = {&relay, &wide, &heater};

  std::vector<logic::state::SharedBlockState> kept;
  {
    logic::state::StatePool pool;
    std::vector<logic::state::SharedBlockState> pooled, own;
    for (int i = 0; i < 3000; ++i) {  // enough for several blocks of memory
      pooled.push_back(pool.make(*kinds[i % 3]));
      own.push_back(LogicBlockState::from_descriptor(*kinds[i % 3]));
    }
    for (int i = 0; i < 3000; ++i)
      for (auto* s : {pooled[i].get(), own[i].get()}) {
        s->insert_value(StateKey::output("out"), T("b" + std::to_string(i)));
        for (int e = 0; e <= i % 4; ++e) s->insert_value(StateKey::state("extra" + std::to_string(e)), I(i));
        s->insert_entry(StateKey::callback(), Number::Int(i));
        s->remove(StateKey::input("in"));
      }
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(pooled[i]->snapshot(), own[i]->snapshot()) << "store " << i;
    kept = {pooled.front(), pooled.back()};
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    kept[k]->insert_value(StateKey::state("late"), I(5));
    EXPECT_TRUE(same(kept[k]->get(StateKey::state("late")), I(5)));
    EXPECT_TRUE(same(kept[k]->get(StateKey::callback()), I(k == 0 ? 0 : 2999)));
  }
}

TEST(BlockState, ChangedDescriptorAddsItsNewEntriesOnly) {
  auto state = LogicBlockState::from_descriptor(thermostat());
  state->insert_value(StateKey::state("count"), I(99));
  auto grown = thermostat();
  grown.state.push_back(var("extra", VarType::String, "e"));
  grown.outputs.push_back(io("fan", VarType::Number, "2"));
  grown.state[0].default_ = "1";  // a changed default does not reset a kept value
  state->add_missing(grown);
  EXPECT_TRUE(same(state->get(StateKey::state("count")), I(99)));
  EXPECT_TRUE(same(state->get(StateKey::state("extra")), T("e")));
  EXPECT_TRUE(same(state->get(StateKey::output("fan")), I(2)));
  EXPECT_FALSE(state->get(StateKey::state("armed")).has_value());  // present, still without a value
}

TEST(BlockState, TableKeepsOneStatePerBlockAndFollowsDescriptorChanges) {
  using logic::repo::descriptors::BlockDescriptorEntry;
  logic::service::execution::BlockStates table;
  auto first = std::make_shared<const BlockDescriptorEntry>(BlockDescriptorEntry{thermostat(), "", {}, nullptr});
  const logic::block::BlockId a{"a"}, b{"b"};

  auto s = table.ensure(a, first);
  s->insert_value(StateKey::state("count"), I(5));
  EXPECT_EQ(table.ensure(a, first), s);
  EXPECT_NE(table.ensure(b, first), s);
  EXPECT_EQ(table.find(a), s);
  EXPECT_EQ(table.find(logic::block::BlockId{"c"}), nullptr);

  auto changed = thermostat();
  changed.state.push_back(var("extra", VarType::Boolean, "true"));
  auto second = std::make_shared<const BlockDescriptorEntry>(BlockDescriptorEntry{changed, "", {}, nullptr});
  EXPECT_EQ(table.ensure(a, second), s);
  EXPECT_TRUE(same(s->get(StateKey::state("extra")), B(true)));
  EXPECT_TRUE(same(s->get(StateKey::state("count")), I(5)));
  EXPECT_EQ(table.size(), 2u);

  // Concurrent first runs of one block share one state.
  logic::service::execution::BlockStates racing;
  std::vector<logic::state::SharedBlockState> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = racing.ensure(a, first); });
  for (auto& t : threads) t.join();
  for (const auto& x : seen) EXPECT_EQ(x, seen[0]);
}

}  // namespace
}  // namespace commons
