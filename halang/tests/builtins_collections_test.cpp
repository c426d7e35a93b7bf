#include <new>
#include <set>
#include <string>
#include <unordered_map>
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

// The standard library's hash map keyed by the same hash, through the same allocator: map objects
// place their entries in its buckets, walk them in its order and count what it allocates.
using StandardMap =
    std::unordered_map<ObjectText, Value, TextKeyHash, std::equal_to<>, Charged<std::pair<const ObjectText, Value>>>;
static_assert(sizeof(MapObject) == sizeof(StandardMap), "a map's header counts as many bytes");

// Keys of every size that entries or texts keep apart (the standard string's 15 inline bytes, the
// entry's 24, a charge's 64), with NUL and non-ASCII bytes; `i` makes each one distinct.
std::string key_of(int i) {
  const std::string n = std::to_string(i);
  switch (i % 8) {
    case 0:
      return "k" + n;
    case 1:
      return std::string(15 - n.size(), 'a') + n;
    case 2:
      return std::string(16 - n.size(), 'b') + n;
    case 3:
      return std::string(24 - n.size(), 'c') + n;
    case 4:
      return std::string(25 - n.size(), 'd') + n;
    case 5:
      return std::string(70 + i % 5, 'e') + n;
    case 6:
      return std::string("n\0l", 3) + n;
    default:
      return "\xc3\xa9t\xc3\xa9" + n;
  }
}

class MapAgainstStandard : public ::testing::Test {
 protected:
  MapAgainstStandard() : scope_(&limits_, &meter_) {}

  static RunMeter unlimited() {
    RunMeter meter;
    meter.budget_left = 1'000'000'000;
    meter.memory_budget = INT64_MAX;
    return meter;
  }

  // map::put on the map and emplace into the standard map, each charged the same bytes and each
  // given `room` bytes of memory budget.
  void put(const std::string& key, std::int64_t v, std::int64_t room = INT64_MAX / 2) {
    const Value k = S(key);
    std::int64_t before = meter_.memory;
    meter_.memory_budget = before + room;
    call_ok("map::put", {m_, k, I(v)});
    const std::int64_t ours = meter_.memory - before;
    before = meter_.memory;
    meter_.memory_budget = before + room;
    standard_.emplace(ObjectText(key), I(v));
    meter_.memory_budget = INT64_MAX;
    ASSERT_EQ(ours, meter_.memory - before) << "memory of putting " << key.size() << " bytes";
  }

  // map::clear, and the standard map swapped with a new one, which is how a cleared map starts over.
  void clear() {
    std::int64_t before = meter_.memory;
    call_ok("map::clear", {m_});
    const std::int64_t ours = meter_.memory - before;
    before = meter_.memory;
    StandardMap().swap(standard_);
    ASSERT_EQ(ours, meter_.memory - before) << "memory given back by clearing";
  }

  // A look-up finds what the standard map holds and is charged for its bucket, by map_lookup and by
  // every native that looks up.
  void look_up(const std::string& key) {
    const MapObject& mo = *m_.map();
    const Value k = S(key);
    const std::size_t bucket_size = standard_.bucket_size(standard_.bucket(ObjectText(key)));
    const auto it = standard_.find(std::string_view(key));
    std::size_t chain = 0;
    const Value* found = map_lookup(mo, k, chain);
    ASSERT_EQ(chain, bucket_size) << key << " in " << mo.size();
    ASSERT_EQ(found != nullptr, it != standard_.end()) << key;
    if (found != nullptr) {
      ASSERT_TRUE(strict_equal(*found, it->second)) << key;
    }
    for (const char* name : {"map::contains", "map::get", "map::put"}) {
      if (std::string_view(name) == "map::put" && found == nullptr) continue;  // present: nothing changes
      const std::uint64_t before = meter_.budget_left;
      Value ret;
      const Status st =
          call_native(name, std::string_view(name) == "map::put" ? std::vector{m_, k, I(-1)} : std::vector{m_, k}, ret);
      const bool fails = found == nullptr && std::string_view(name) == "map::get";
      ASSERT_EQ(st, fails ? status::kBadArgument : status::kOk) << name;
      ASSERT_EQ(before - meter_.budget_left, work_cost(key.size(), bucket_size)) << name << " " << key;
    }
  }

  // The same buckets and the same order: map::keys and map::values walk the entries as the
  // standard map does.
  void same_order() {
    ASSERT_EQ(m_.map()->bucket_count(), standard_.bucket_count());
    const Value keys = call_ok("map::keys", {m_});
    const Value values = call_ok("map::values", {m_});
    ASSERT_EQ(keys.array()->size(), standard_.size());
    ASSERT_EQ(values.array()->size(), standard_.size());
    std::size_t i = 0;
    for (const auto& [k, v] : standard_) {
      ASSERT_EQ((*keys.array())[i].as_string(), std::string_view(k)) << "entry " << i;
      ASSERT_TRUE(strict_equal((*values.array())[i], v)) << "entry " << i;
      ++i;
    }
  }

  // Puts a key under every memory budget that might cut it short: the smallest the standard map
  // needs (found on copies of it) lets the map put it, one byte less fails with the map as it was.
  void put_at_the_memory_edge(const std::string& key, std::int64_t v) {
    auto standard_fits = [&](std::int64_t room) {
      StandardMap copy(standard_);
      meter_.memory_budget = meter_.memory + room;
      bool fits = true;
      try {
        copy.emplace(ObjectText(key), I(v));
      } catch (const std::bad_alloc&) {
        fits = false;
      }
      meter_.memory_budget = INT64_MAX;
      return fits;
    };
    std::int64_t low = 0, high = 1 << 20;  // the standard map fails with `low`, fits with `high`
    while (high - low > 1) (standard_fits((low + high) / 2) ? high : low) = (low + high) / 2;
    const Value k = S(key);
    const std::int64_t before = meter_.memory;
    const std::vector<std::string> order_before = our_keys();
    meter_.memory_budget = meter_.memory + high - 1;
    EXPECT_THROW(call_ok("map::put", {m_, k, I(v)}), std::bad_alloc) << key << " with " << high - 1 << " bytes";
    meter_.memory_budget = INT64_MAX;
    ASSERT_EQ(meter_.memory, before);
    ASSERT_EQ(our_keys(), order_before);
    ASSERT_EQ(m_.map()->bucket_count(), standard_.bucket_count());
    ASSERT_NO_FATAL_FAILURE(put(key, v, high));
  }

  std::vector<std::string> our_keys() const {
    std::vector<std::string> keys;
    for (const MapObject::Entry& e : *m_.map()) keys.emplace_back(e.key());
    return keys;
  }

  RunLimits limits_;
  RunMeter meter_ = unlimited();
  LimitsScope scope_;
  Value m_ = call_ok("map::new", {});
  StandardMap standard_;
};

TEST_F(MapAgainstStandard, PlacesChargesAndOrdersEntriesAsItGrowsIsClearedAndFilledAgain) {
  struct Round {
    const char* what;
    int first, count, step;  // keys key_of(first), key_of(first + step), ...
  };
  // Every growth up to 2,357 buckets; after a clear, keys put again in another order, and new ones.
  const Round rounds[] = {
      {"growth", 0, 2400, 1},
      {"the same keys again, backwards", 2399, 2400, -1},
      {"other keys, fewer", 5000, 300, 7},
  };
  const std::vector<std::string> absent = {"", "absent", std::string(30, 'z'), std::string("n\0l", 3), key_of(99'999)};
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.what);
    ASSERT_NO_FATAL_FAILURE(clear());
    ASSERT_NO_FATAL_FAILURE(same_order());
    for (const std::string& key : absent) ASSERT_NO_FATAL_FAILURE(look_up(key));
    std::vector<std::string> keys;
    for (int n = 0; n < round.count; ++n) {
      keys.push_back(key_of(round.first + n * round.step));
      const std::size_t buckets = standard_.bucket_count();
      const bool edge = n < 20 || n % 97 == 0 || standard_.size() + 1 > buckets;
      ASSERT_NO_FATAL_FAILURE(edge ? put_at_the_memory_edge(keys.back(), n) : put(keys.back(), n));
      if (n > 50 && n % 13 != 0 && standard_.bucket_count() == buckets) continue;
      ASSERT_NO_FATAL_FAILURE(same_order());
      for (const std::string& key : {keys.front(), keys[keys.size() / 2], keys.back(), keys[n % 40 % keys.size()]})
        ASSERT_NO_FATAL_FAILURE(look_up(key));
      for (const std::string& key : absent) ASSERT_NO_FATAL_FAILURE(look_up(key));
    }
    ASSERT_NO_FATAL_FAILURE(same_order());
  }
  // The empty key is a key like any other.
  ASSERT_NO_FATAL_FAILURE(put("", 7));
  ASSERT_NO_FATAL_FAILURE(look_up(""));
  ASSERT_NO_FATAL_FAILURE(same_order());
  // Dropping the map gives back everything it counted, its header included.
  m_ = Value();
  StandardMap().swap(standard_);
  EXPECT_EQ(meter_.memory, 0);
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
