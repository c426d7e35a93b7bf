// The module repository's operations on the module map and the disconnect of the live connection.
#include <gtest/gtest.h>

#include "commons/logger/testing.hpp"
#include "desktop/modules/state.hpp"

namespace {

using namespace hlvn::modules::state;
using commons::modules::model::MbedModule;

// Builds the record by way of the hub's own form and try_from_hub, so the tests start from a
// converted module. Type 2 becomes NodeType::Relay. The label is set afterwards, as a field that
// value updates must leave alone.
Module module(const std::string& id, std::map<std::uint32_t, std::int64_t> registers = {}) {
  MbedModule m;
  m.i = ModuleId(id);
  m.t = 2;
  for (auto [i, v] : registers) m.r.push_back({i, v});
  auto converted = Module::try_from_hub(m).value();
  converted.label = "L-" + id;
  return converted;
}

// Runs a value update, an update of the times only and a full record against the same module, to
// show which of them merge and which replace.
TEST(ModuleRepository, UpdatesMergeValuesThenRemoveAndKeepEverythingElse) {
  ModuleMap map;
  ModuleRepository::upsert(map, module("m1", {{1, 10}, {2, 20}, {3, 30}}));
  ModuleValuesUpdate u;
  u.id = ModuleId("m1");
  u.registers = {{3, 33}, {9, 90}};
  // Register 3 is both set and removed: the values go in first, giving {1: 10, 2: 20, 3: 33, 9:
  // 90}, and the removals then leave {1: 10, 9: 90}. Removing 77, which is not there, does
  // nothing.
  u.removed_registers = {3, 2, 77};
  u.uptime = 5;
  u.last_seen = 6;
  const Module* m = ModuleRepository::update(map, u);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->registers, (std::map<std::uint32_t, std::int64_t>{{1, 10}, {9, 90}}));
  EXPECT_EQ(m->label, "L-m1");
  EXPECT_EQ(m->uptime, 5u);

  // An update without values still refreshes the times.
  ModuleValuesUpdate times;
  times.id = ModuleId("m1");
  times.uptime = 7;
  times.last_seen = 8;
  // Both value lists are empty here, which must not be taken as a reason to skip the update.
  ASSERT_NE(ModuleRepository::update(map, times), nullptr);
  EXPECT_EQ(ModuleRepository::get(map, ModuleId("m1"))->last_seen, 8u);

  // A second full record replaces the first whole.
  ModuleRepository::upsert(map, module("m1", {{4, 40}}));
  // Registers 1 and 9 are gone: a full record is not merged with the old one.
  EXPECT_EQ(ModuleRepository::get(map, ModuleId("m1"))->registers, (std::map<std::uint32_t, std::int64_t>{{4, 40}}));
}

// A hub's change message applied to the stored module straight away leaves it as the update
// record built from the message would: values set in message order (the last one for an index
// wins, in any order of indices), then the entries without a value removed, the times replaced.
TEST(ModuleRepository, AHubChangeMessageAppliesAsItsUpdateRecord) {
  using commons::modules::model::MbedModuleConfig;
  using commons::modules::model::MbedModuleRegister;
  using Values = std::map<std::uint32_t, std::int64_t>;
  struct Case {
    std::vector<MbedModuleRegister> entries;
    Values registers;  // after the change, from {1: 10, 2: 20, 3: 30}
    Values configs;    // after the same entries as configuration values, from none
  };
  // In the fourth case a removal wins wherever it stands: 2 is removed before it is set and 4
  // after, and neither remains. Where an index has two values, as in the third, the later one
  // counts. No entries at all leave the values unchanged.
  const std::vector<Case> cases = {
      {{{1, 11}, {2, 21}, {3, 31}}, {{1, 11}, {2, 21}, {3, 31}}, {{1, 11}, {2, 21}, {3, 31}}},
      {{{3, 33}, {1, 11}, {9, 90}, {0, 5}},
       {{0, 5}, {1, 11}, {2, 20}, {3, 33}, {9, 90}},
       {{0, 5}, {1, 11}, {3, 33}, {9, 90}}},
      {{{2, 1}, {2, 2}, {7, 1}, {7, 3}}, {{1, 10}, {2, 2}, {3, 30}, {7, 3}}, {{2, 2}, {7, 3}}},
      {{{2, std::nullopt}, {2, 22}, {4, 44}, {4, std::nullopt}, {77, std::nullopt}}, {{1, 10}, {3, 30}}, {}},
      {{}, {{1, 10}, {2, 20}, {3, 30}}, {}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    // Two equal starting maps, one for each way of applying the message, so that the results can
    // be compared as whole modules.
    ModuleMap direct, through_record;
    ModuleRepository::upsert(direct, module("m1", {{1, 10}, {2, 20}, {3, 30}}));
    ModuleRepository::upsert(through_record, module("m1", {{1, 10}, {2, 20}, {3, 30}}));
    const MbedRegistryUpdate message{ModuleId("m1"), 5, 6, 2, c.entries};
    const Module* m = ModuleRepository::update(direct, message);
    ASSERT_NE(m, nullptr) << n;
    EXPECT_EQ(m->registers, c.registers) << n;
    EXPECT_EQ(m->uptime, 5u) << n;
    EXPECT_EQ(m->last_seen, 6u) << n;
    ModuleRepository::update(through_record, ModuleValuesUpdate::from_registry_update(message));
    // Has to come before the configuration update below, which is applied to direct only and would
    // make the two differ.
    EXPECT_EQ(*ModuleRepository::get(direct, ModuleId("m1")), *ModuleRepository::get(through_record, ModuleId("m1")))
        << n;

    std::vector<MbedModuleConfig> configs;
    // The same entries are used again as configuration values. That module starts with none, so an
    // entry without a value has nothing older to remove.
    for (const auto& e : c.entries) configs.push_back({e.i, e.v});
    const Module* changed = ModuleRepository::update(direct, MbedConfigUpdate{ModuleId("m1"), 7, 8, 2, configs});
    ASSERT_NE(changed, nullptr) << n;
    EXPECT_EQ(changed->configs, c.configs) << n;
    // A configuration change must leave the registers as the previous message left them, even
    // where the indices are the same.
    EXPECT_EQ(changed->registers, c.registers) << n;
    EXPECT_EQ(changed->last_seen, 8u) << n;
  }

  // Started after the loop, so the count of two covers just the two updates below, one log record
  // each.
  commons::logger::testing::Capture capture;
  ModuleMap map;
  EXPECT_EQ(ModuleRepository::update(map, MbedRegistryUpdate{ModuleId("zz"), 1, 2, 2, {{1, 1}}}), nullptr);
  EXPECT_EQ(ModuleRepository::update(map, MbedConfigUpdate{ModuleId("zz"), 1, 2, 2, {{1, 1}}}), nullptr);
  EXPECT_EQ(capture.records().size(), 2u);
  EXPECT_TRUE(capture.contains("Module does not exist in the repository: zz"));
}

// Tries each operation with an id that is not in the map, then repeats the naming ones with a
// known id to show that they do work.
TEST(ModuleRepository, UnknownModulesChangeNothing) {
  commons::logger::testing::Capture capture;
  ModuleMap map;
  ModuleRepository::upsert(map, module("m1"));
  ModuleValuesUpdate u;
  u.id = ModuleId("zz");
  EXPECT_EQ(ModuleRepository::update(map, u), nullptr);
  EXPECT_TRUE(capture.contains("Module does not exist in the repository: zz"));
  // Cleared because a value update for an unknown module is logged, while the two naming
  // operations must stay silent.
  capture.clear();
  EXPECT_EQ(ModuleRepository::update_register_name(map, ModuleId("zz"), 1, "x"), nullptr);
  ModuleRepository::update_label(map, ModuleId("zz"), "x");
  EXPECT_TRUE(capture.records().empty());
  EXPECT_EQ(ModuleRepository::get_label(map, ModuleId("zz")), std::nullopt);
  // Still only m1: none of the calls created a record for zz.
  EXPECT_EQ(ModuleRepository::collect_modules(map).size(), 1u);

  ModuleRepository::update_label(map, ModuleId("m1"), "Office");
  EXPECT_EQ(ModuleRepository::get_label(map, ModuleId("m1")), "Office");
  ASSERT_NE(ModuleRepository::update_register_name(map, ModuleId("m1"), 4, "Pump"), nullptr);
  EXPECT_EQ(ModuleRepository::get(map, ModuleId("m1"))->register_aliases.at(4), "Pump");
  EXPECT_EQ(ModuleRepository::collect_by_type(map, NodeType::Relay).size(), 1u);
  EXPECT_TRUE(ModuleRepository::collect_by_type(map, NodeType::Hub).empty());
}

// begin_connection returns a mark for the connection, and the map remembers which mark is current.
// Records survive a new connection to the same hub but not a change of hub.
TEST(ModuleRepository, RecordsBelongToOneHubAndOneConnection) {
  ModuleRepository repo;
  const auto first = repo.begin_connection(ModuleId("hub-1"));
  ModuleRepository::upsert(*repo.modules().write(), module("m1"));
  const auto again = repo.begin_connection(ModuleId("hub-1"));
  EXPECT_EQ(repo.modules().read()->modules.size(), 1u);  // the same hub keeps its records
  // The first mark is outdated although the hub is the same, so a connection that has been
  // replaced can be told from its successor.
  EXPECT_FALSE(ModuleRepository::is_current(*repo.modules().read(), first));
  EXPECT_TRUE(ModuleRepository::is_current(*repo.modules().read(), again));
  repo.begin_connection(ModuleId("hub-2"));
  EXPECT_TRUE(repo.modules().read()->modules.empty());
}

// Puts a real channel in the disconnect slot and watches its receiving end, which shows both that
// the command was sent and that the sender was let go.
TEST(ModuleRepository, CloseStopsTheConnectionOnceAndEmptiesTheMap) {
  ModuleRepository repo;
  auto [tx, rx] = commons::runtime::unbounded_channel<DisconnectCommand>();
  *repo.disconnect_slot().write() = tx;
  // Gives up the test's own sender, leaving the one in the slot as the last. While another sender
  // lived, the check for a closed channel below could not succeed.
  tx.reset();
  const auto connection = repo.begin_connection(ModuleId("hub-1"));
  ModuleRepository::upsert(*repo.modules().write(), module("m1"));

  close_hub_connection(repo);
  EXPECT_TRUE(rx.try_recv().has_value());
  EXPECT_TRUE(rx.is_closed());  // the sender was dropped
  EXPECT_FALSE(repo.disconnect_slot().read()->has_value());
  EXPECT_TRUE(repo.modules().read()->modules.empty());
  // Closing also outdates the connection's mark, so its id no longer counts as current once the
  // map has been emptied.
  EXPECT_FALSE(ModuleRepository::is_current(*repo.modules().read(), connection));

  // The slot is empty by now, so a second close has to manage without a sender.
  close_hub_connection(repo);  // nothing left to do
  EXPECT_TRUE(repo.modules().read()->modules.empty());
}

}  // namespace
