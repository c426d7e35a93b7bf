// The studio's module record: conversion from the hub's module message, packed versions, the
// JSON of "device", and the partial updates of register and configuration messages.
#include <gtest/gtest.h>

#include "commons/modules/module.hpp"

namespace {

using namespace commons::modules::model;
using commons::modules::ModuleId;

// A module that converts as it stands, since type 2 is a known one. Label, aliases, registers and
// configurations are left unset, and the tests add just what they look at.
MbedModule relay() {
  MbedModule m;
  m.i = ModuleId("m1");
  m.up = 5;
  m.ls = 6;
  m.t = 2;
  m.fwt = 7;
  m.pd = 8;
  return m;
}

TEST(ModuleModel, OnlyTheSixNodeTypesConvert) {
  // The cast checks that the enum keeps the hub's own numbers, which the JSON writes out again as
  // ntype.
  for (std::uint32_t t : {1u, 2u, 3u, 4u, 5u, 20u}) {
    auto m = relay();
    m.t = t;
    auto converted = Module::try_from_hub(m);
    ASSERT_TRUE(converted.ok()) << t;
    EXPECT_EQ(static_cast<std::uint32_t>(converted->ntype), t);
  }
  // These are the numbers next to the accepted ones: below 1, above 5 and on both sides of 20.
  for (std::uint32_t t : {0u, 6u, 7u, 19u, 21u}) {
    auto m = relay();
    m.t = t;
    auto converted = Module::try_from_hub(m);
    ASSERT_FALSE(converted.ok()) << t;
    EXPECT_EQ(converted.error(), "incorrect module type: " + std::to_string(t));
  }
  EXPECT_EQ(ModuleType::from_node_type(NodeType::GenericExt).id, "KX-290");
  EXPECT_EQ(ModuleType::from_node_type(NodeType::Io).name, "I/O");
}

TEST(ModuleModel, PackedVersionsGiveTheirTextsAndLoseOnlyTheUnusedBits) {
  struct Case {
    std::uint64_t packed;
    const char* text;
    const char* hash;
    std::uint64_t val;
  };
  // The top three bytes hold the version, one byte for each part, so this is 1.2.3 with the lower
  // 40 bits clear.
  const std::uint64_t v123 = (1ull << 56) | (2ull << 48) | (3ull << 40);
  // The hash is the low 24 bits in hexadecimal without padding, so 5 << 24 does not appear in it
  // but stays in the value. The mask 0xe000000000 covers bits 37 to 39, which the value drops: all
  // ones become 0xFFFFFF1FFFFFFFFF.
  const Case cases[] = {
      {v123 | 0xe000000000ull | (5ull << 24) | 255, "1.2.3", "ff", v123 | (5ull << 24) | 255},
      {v123, "1.2.3", "0", v123},
      {0xFFFFFFFFFFFFFFFFull, "255.255.255", "ffffff", 0xFFFFFF1FFFFFFFFFull},
  };
  for (const auto& c : cases) {
    auto m = relay();
    m.fw = c.packed;
    m.hw = c.packed;
    auto converted = Module::try_from_hub(m).value();
    EXPECT_EQ(converted.firmware_str, c.text);
    EXPECT_EQ(converted.firmware_hash, c.hash);
    EXPECT_EQ(converted.firmware_val, c.val);
    EXPECT_EQ(converted.hardware_str, c.text);
    EXPECT_EQ(converted.hardware_val, c.val);
  }
}

TEST(ModuleModel, JsonHasEveryKeyInOrderWithValuesAsDecimalTexts) {
  auto m = relay();
  // Register 4 comes twice and the later value 2 wins, and register 9 has no value and is left
  // out. Keys are ordered as numbers: as texts, "255" would come before "4".
  m.r = {{4, 1}, {255, -5}, {4, 2}, {9, std::nullopt}};
  m.c = {{1, 10}, {2, std::nullopt}};
  auto converted = Module::try_from_hub(m).value();
  EXPECT_EQ(to_json(converted),
            R"({"id":"m1","label":null,"uptime":5,"last_seen":6,"ntype":2,"firmware_val":0,"firmware_str":"0.0.0",)"
            R"("firmware_hash":"0","firmware_load_time":7,"hardware_val":0,"hardware_str":"0.0.0","production_date":8,)"
            R"("registers":{"4":"2","255":"-5"},"register_aliases":{},"configs":{"1":"10"}})");

  m.n = "Hall \"A\"";
  // Two aliases for one register: the later one replaces the earlier.
  m.ra = std::vector<MbedRegistryAlias>{{3, "Pump"}, {3, "Valve"}};
  const std::string text = to_json(Module::try_from_hub(m).value());
  EXPECT_NE(text.find(R"("label":"Hall \"A\"")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("register_aliases":{"3":"Valve"})"), std::string::npos) << text;
}

TEST(ModuleModel, UpdatesSetValuesAndListRemovedIndicesInOrder) {
  MbedRegistryUpdate r{ModuleId("m1"), 9, 10, 7, {{3, 1}, {5, std::nullopt}, {3, 2}, {5, std::nullopt}}};
  auto u = ModuleValuesUpdate::from_registry_update(r);
  EXPECT_EQ(u.id, ModuleId("m1"));
  EXPECT_EQ(u.registers, (std::map<std::uint32_t, std::int64_t>{{3, 2}}));
  // Register 5 was cleared twice and is listed twice, as removals are not merged, whereas the two
  // values for register 3 leave a single entry.
  EXPECT_EQ(u.removed_registers, (std::vector<std::uint32_t>{5, 5}));
  EXPECT_TRUE(u.configs.empty());
  EXPECT_EQ(u.uptime, 9u);
  EXPECT_EQ(u.last_seen, 10u);

  MbedConfigUpdate c{ModuleId("m1"), 1, 2, 0, {{1, std::nullopt}, {2, -3}}};
  auto v = ModuleValuesUpdate::from_config_update(c);
  // Configuration 1 has no value and goes to the removed list instead of being stored as 0.
  EXPECT_EQ(v.configs, (std::map<std::uint32_t, std::int64_t>{{2, -3}}));
  EXPECT_EQ(v.removed_configs, (std::vector<std::uint32_t>{1}));
  EXPECT_TRUE(v.registers.empty());
  EXPECT_TRUE(v.removed_registers.empty());
}

}  // namespace
