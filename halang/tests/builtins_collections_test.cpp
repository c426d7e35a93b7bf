#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/limits.hpp"
#include "halang/core/native_access.hpp"
#include "halang/tests/builtins_call.hpp"

namespace halang::core {
namespace {

using testing::B;
using testing::call_native;
using testing::D;
using testing::I;
using testing::S;

Value call_ok(std::string_view name, std::vector<Value> args) {
  Value ret;
  EXPECT_EQ(call_native(name, std::move(args), ret), status::kOk) << name;
  return ret;
}

TEST(BuiltinsMap, PutKeepsTheFirstValueAndGetFailsOnAbsentKeys) {
  Value m = call_ok("map::new", {});
  ASSERT_NE(m.map(), nullptr);
  call_ok("map::put", {m, S("k"), I(1)});
  call_ok("map::put", {m, S("k"), I(2)});
  call_ok("map::put", {m, S("K"), S("upper")});
  EXPECT_EQ(call_ok("map::len", {m}).as_int(), 2);
  EXPECT_EQ(call_ok("map::get", {m, S("k")}).as_int(), 1);
  EXPECT_TRUE(call_ok("map::contains", {m, S("K")}).as_bool());
  EXPECT_FALSE(call_ok("map::contains", {m, S("absent")}).as_bool());
  Value ret;
  EXPECT_EQ(call_native("map::get", {m, S("absent")}, ret), status::kBadArgument);

  Value keys = call_ok("map::keys", {m});
  Value values = call_ok("map::values", {m});
  ASSERT_EQ(keys.array()->size(), 2U);
  ASSERT_EQ(values.array()->size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    const Value got = call_ok("map::get", {m, (*keys.array())[i]});
    EXPECT_TRUE(strict_equal(got, (*values.array())[i])) << "keys and values correspond pairwise";
  }
  call_ok("map::clear", {m});
  EXPECT_EQ(call_ok("map::len", {m}).as_int(), 0);
  EXPECT_TRUE(call_ok("map::keys", {m}).array()->empty());
  EXPECT_TRUE(call_ok("map::values", {m}).array()->empty());
}

TEST(BuiltinsMap, ValuesAreCopiesThatShareInnerObjects) {
  Value m = call_ok("map::new", {});
  Value inner = call_ok("array::new", {});
  call_ok("map::put", {m, S("a"), inner});
  Value got = call_ok("map::get", {m, S("a")});
  call_ok("array::append", {got, I(1)});
  EXPECT_EQ(inner.array()->size(), 1U);
}

TEST(BuiltinsMap, LookUpsAreChargedForTheKeysBucketAsTheMapGrows) {
  // A growing map passes every rehash up to 2,357 buckets; a second, fixed map is looked up in
  // between, with the same texts, so that look-ups change between bucket counts all the time.
  Value m = call_ok("map::new", {});
  Value other = call_ok("map::new", {});
  std::vector<Value> keys;
  for (int i = 0; i < 40; ++i) call_ok("map::put", {other, S("o" + std::to_string(i)), I(i)});
  RunLimits limits;
  RunMeter meter;
  meter.budget_left = 1'000'000'000;
  meter.memory_budget = INT64_MAX;
  LimitsScope scope(&limits, &meter);
  // Each look-up, by map_lookup and by the three natives, against the map's own bucket count.
  auto check = [&](const Value& map, const Value& key) {
    const MapObject& mo = *map.map();
    const std::string_view text = key.as_string();
    const std::size_t bucket_size = mo.bucket_size(TextKeyHash{}(text) % mo.bucket_count());
    const auto it = mo.find(text);
    std::size_t chain = 0;
    const Value* found = map_lookup(mo, key, chain);
    ASSERT_EQ(chain, bucket_size) << text << " in " << mo.size();
    ASSERT_EQ(found, it == mo.end() ? nullptr : &it->second) << text;
    for (const char* name : {"map::contains", "map::get"}) {
      const std::uint64_t before = meter.budget_left;
      Value ret;
      const Status st = call_native(name, {map, key}, ret);
      const bool fails = it == mo.end() && std::string_view(name) == "map::get";
      ASSERT_EQ(st, fails ? status::kBadArgument : status::kOk) << name;
      ASSERT_EQ(before - meter.budget_left, work_cost(text.size(), bucket_size)) << name << " " << text;
    }
    if (it != mo.end()) {
      const std::uint64_t before = meter.budget_left;
      call_ok("map::put", {map, key, I(-1)});  // present: charged, nothing changes
      ASSERT_EQ(before - meter.budget_left, work_cost(text.size(), bucket_size)) << text;
    }
  };
  const Value absent = S("absent");
  for (int i = 0; i < 2400; ++i) {
    keys.push_back(S(i % 7 == 0 ? std::string(70 + i % 5, 'k') + std::to_string(i) : "k" + std::to_string(i)));
    const std::size_t buckets = m.map()->bucket_count();
    call_ok("map::put", {m, keys.back(), I(i)});
    if (i > 50 && i % 13 != 0 && m.map()->bucket_count() == buckets) continue;
    for (const Value& k : {keys.front(), keys[keys.size() / 2], keys.back(), absent, keys[i % 40]})
      ASSERT_NO_FATAL_FAILURE(check(m, k));
    ASSERT_NO_FATAL_FAILURE(check(other, keys[i % 40]));
    ASSERT_NO_FATAL_FAILURE(check(other, S("o" + std::to_string(i % 41))));
  }
  EXPECT_EQ(call_ok("map::get", {m, S("k1")}).as_int(), 1);
  EXPECT_EQ(call_ok("map::get", {m, keys[2394]}).as_int(), 2394);
}

TEST(BuiltinsArray, AppendsGetsAndPutsWithinBounds) {
  Value a = call_ok("array::new", {I(1), S("two"), B(true)});
  Value alias = a;
  EXPECT_EQ(call_ok("array::len", {a}).as_int(), 3);
  EXPECT_EQ(call_ok("array::get_at", {a, I(1)}).as_string(), "two");
  call_ok("array::append", {alias, D(4.5)});
  EXPECT_EQ(call_ok("array::len", {a}).as_int(), 4) << "seen through both variables";
  call_ok("array::put_at", {a, I(0), S("changed kind")});
  EXPECT_EQ(call_ok("array::get_at", {a, I(0)}).as_string(), "changed kind");

  Value inner = call_ok("array::new", {});
  call_ok("array::append", {a, inner});
  Value got = call_ok("array::get_at", {a, I(4)});
  call_ok("array::append", {got, I(9)});
  EXPECT_EQ(inner.array()->size(), 1U) << "an inner array is shared, not copied";
  call_ok("array::clear", {a});
  EXPECT_EQ(call_ok("array::len", {a}).as_int(), 0);
  EXPECT_EQ(call_ok("array::len", {call_ok("array::new", {})}).as_int(), 0);
}

TEST(BuiltinsCollections, FailWithoutEffectOnBadArguments) {
  Value a = call_ok("array::new", {I(1)});
  Value m = call_ok("map::new", {});
  Value empty = call_ok("array::new", {});
  struct Case {
    const char* name;
    std::vector<Value> args;
  };
  const std::vector<Case> cases = {
      {"array::get_at", {a, I(-1)}},
      {"array::get_at", {a, I(1)}},
      {"array::get_at", {a, D(0.0)}},
      {"array::put_at", {empty, I(0), I(1)}},
      {"array::put_at", {a, I(1), I(1)}},
      {"array::len", {m}},
      {"array::append", {m, I(1)}},
      {"array::clear", {S("x")}},
      {"array::get_at", {a}},
      {"array::len", {}},
      {"map::len", {a}},
      {"map::contains", {m, I(1)}},
      {"map::get", {m, I(1)}},
      {"map::put", {m, I(1), I(1)}},
      {"map::put", {a, S("k"), I(1)}},
      {"map::keys", {a}},
      {"map::values", {I(3)}},
      {"map::clear", {a}},
      {"map::put", {m, S("k")}},
  };
  for (const auto& c : cases) {
    Value ret;
    EXPECT_EQ(call_native(c.name, c.args, ret), status::kBadArgument) << c.name;
    EXPECT_TRUE(strict_equal(ret, I(0))) << c.name << ": the result slot stays the Int 0";
  }
  EXPECT_EQ(a.array()->size(), 1U);
  EXPECT_TRUE(m.map()->empty());
  // A missing result slot is refused too.
  const NativeEntry& len = testing::native("array::len");
  Value args[] = {a};
  EXPECT_EQ(len.fn(1, args, nullptr, nullptr), status::kBadArgument);
}

}  // namespace
}  // namespace halang::core
