#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
      {"array::get_at", {a, I(-1)}},          {"array::get_at", {a, I(1)}},
      {"array::get_at", {a, D(0.0)}},         {"array::put_at", {empty, I(0), I(1)}},
      {"array::put_at", {a, I(1), I(1)}},     {"array::len", {m}},
      {"array::append", {m, I(1)}},           {"array::clear", {S("x")}},
      {"array::get_at", {a}},                 {"array::len", {}},
      {"map::len", {a}},                      {"map::contains", {m, I(1)}},
      {"map::get", {m, I(1)}},                {"map::put", {m, I(1), I(1)}},
      {"map::put", {a, S("k"), I(1)}},        {"map::keys", {a}},
      {"map::values", {I(3)}},                {"map::clear", {a}},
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
