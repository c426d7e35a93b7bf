/*
 * Checks the operators on script values, the array storage and reference counts beneath them, and
 * the flat functions that work through Value pointers. Operator tests are tables of operands and
 * wanted results, compared by kind and payload bits, so an Int 1 never passes for a Double 1.0.
 * The storage test installs a run meter and compares bytes counted, step by step, with a standard
 * vector. The lifetime tests install a Heap on the current thread through a scope; objects made
 * inside it are tracked there, and its size tells what is still alive.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/flat.hpp"
#include "halang/core/opcode.hpp"
#include "halang/core/value.hpp"

namespace halang::core {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

Value I(std::int64_t v) { return Value::from_int(v); }
Value D(double v) { return Value::from_double(v); }
Value B(bool v) { return Value::from_bool(v); }
Value S(const char* v) { return Value::from_string(v); }

// Same kind and same payload bits: what an operator result must be.
bool same(const Value& a, const Value& b) { return strict_equal(a, b); }

// Used for failure messages only; no check compares these texts. Arrays, maps and other objects
// all read as "Object".
std::string show(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int:
      return "Int " + std::to_string(v.as_int());
    case ValueKind::Double:
      return "Double " + std::to_string(v.as_double()) + (std::signbit(v.as_double()) ? " (neg)" : "");
    case ValueKind::Bool:
      return v.as_bool() ? "true" : "false";
    case ValueKind::String:
      return "String " + std::string(v.as_string());
    case ValueKind::Object:
      return "Object";
  }
  return "?";
}

struct BinaryCase {
  Opcode op;
  Value left;
  Value right;
  std::optional<Value> want;  // nullopt: the operator fails
};

// Runs a table through the operator. A wrong result is recorded and the loop goes on, but an
// operator that fails where a value is wanted ends this table, since there is nothing to
// dereference.
void check(const std::vector<BinaryCase>& cases) {
  for (const auto& c : cases) {
    auto got = binary_operation(op_byte(c.op), c.left, c.right);
    const std::string where = std::string(kOpcodeTable[op_byte(c.op)].name) + " " + show(c.left) + ", " + show(c.right);
    if (!c.want) {
      // gtest evaluates the streamed text only when the check fails, so the empty result is not
      // dereferenced in the good case.
      EXPECT_FALSE(got.has_value()) << where << " gave " << show(*got);
    } else {
      ASSERT_TRUE(got.has_value()) << where << " failed";
      EXPECT_TRUE(same(*got, *c.want)) << where << " gave " << show(*got) << ", want " << show(*c.want);
    }
  }
}

const auto kFail = std::nullopt;

TEST(ValueArithmetic, FollowsTheKindTableAndFailsOnOverflow) {
  // Int results that do not fit fail instead of wrapping: 4611686018427387904 is 2^62, and twice
  // that is one more than the largest Int. With a Double on either side the Int is converted
  // first, so the largest Int becomes 2^63 and the added 1 is lost in rounding. Texts are not
  // joined by ADD.
  check({
      {Opcode::ADD, I(kMax), I(1), kFail},
      {Opcode::SUB, I(kMin), I(1), kFail},
      {Opcode::MUL, I(4611686018427387904), I(2), kFail},
      {Opcode::ADD, I(kMax), D(1), D(9223372036854775808.0)},
      {Opcode::SUB, D(-9223372036854775808.0), I(1), D(-9223372036854775808.0 - 1)},
      {Opcode::MUL, I(3), I(-4), I(-12)},
      {Opcode::ADD, D(1.5), D(2.25), D(3.75)},
      {Opcode::ADD, S("1"), I(1), kFail},
      {Opcode::ADD, S("a"), S("b"), kFail},
      {Opcode::ADD, B(true), I(1), kFail},
      {Opcode::SUB, I(1), B(false), kFail},
      {Opcode::MUL, Value::new_map(), I(1), kFail},
  });
}

TEST(ValueArithmetic, DividesTowardZeroAndCatchesZeroDivisors) {
  const double inf = std::numeric_limits<double>::infinity();
  // Quotients drop their fraction and remainders take the sign of the left operand: -7 / 2 is -3,
  // which leaves -1. The smallest Int divided by -1 does not fit, and C++ leaves both / and %
  // undefined for that pair, so it has to be caught before dividing. A divisor of 0.0 fails, as
  // does an Int 0, but -0.0 is let through and gives -inf.
  check({
      {Opcode::DIV, I(7), I(2), I(3)},
      {Opcode::DIV, I(-7), I(2), I(-3)},
      {Opcode::MOD, I(-7), I(2), I(-1)},
      {Opcode::MOD, I(7), I(-2), I(1)},
      {Opcode::DIV, I(7), I(0), kFail},
      {Opcode::MOD, I(7), I(0), kFail},
      {Opcode::DIV, I(kMin), I(-1), kFail},
      {Opcode::MOD, I(kMin), I(-1), kFail},
      {Opcode::DIV, D(1.0), D(0.0), kFail},
      {Opcode::DIV, I(1), D(0.0), kFail},
      {Opcode::DIV, D(1.0), I(0), kFail},
      {Opcode::MOD, D(1.0), D(0.0), kFail},
      {Opcode::DIV, D(1.0), D(-0.0), D(-inf)},
      {Opcode::MOD, D(5.5), I(2), D(1.5)},
      {Opcode::MOD, D(-5.5), I(2), D(-1.5)},
      {Opcode::DIV, I(1), D(4), D(0.25)},
      {Opcode::DIV, S("4"), I(2), kFail},
  });
}

TEST(ValueEquality, ComparesNumbersByBitsAndNeverObjects) {
  const Value map = Value::new_map();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Mixed numbers compare as doubles, bit by bit: Int 0 becomes 0.0, whose bits differ from those
  // of -0.0, while a NaN equals a NaN of the same bits. EQ on objects is false even for one map
  // against itself, and NE is true.
  check({
      {Opcode::EQ, I(1), D(1.0), B(true)},
      {Opcode::EQ, D(1.0), I(1), B(true)},
      {Opcode::EQ, I(0), D(-0.0), B(false)},
      {Opcode::EQ, D(0.0), D(-0.0), B(false)},
      {Opcode::EQ, D(nan), D(nan), B(true)},
      {Opcode::EQ, S("ab"), S("ab"), B(true)},
      {Opcode::EQ, S("ab"), S("abc"), B(false)},
      {Opcode::EQ, S("1"), I(1), B(false)},
      {Opcode::EQ, B(true), I(1), B(false)},
      {Opcode::EQ, B(false), B(false), B(true)},
      {Opcode::EQ, map, map, B(false)},
      {Opcode::NE, map, map, B(true)},
      {Opcode::NE, I(2), I(3), B(true)},
      {Opcode::NE, S("x"), S("x"), B(false)},
  });
}

TEST(ValueOrder, ComparesNumbersOnlyAndNaNIsNeverOrdered) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The pair of the largest Int and the one below it shows that two Ints are not compared as
  // doubles: both would round to 2^63 and LE would hold. A NaN is not GE itself, although EQ calls
  // it equal to itself. Texts and bools fail here instead of giving false.
  check({
      {Opcode::LT, I(1), D(1.5), B(true)},
      {Opcode::LE, I(kMax), I(kMax - 1), B(false)},
      {Opcode::GE, I(-1), I(-1), B(true)},
      {Opcode::GT, D(2.0), I(1), B(true)},
      {Opcode::LT, D(nan), I(1), B(false)},
      {Opcode::GE, D(nan), D(nan), B(false)},
      {Opcode::LE, I(1), D(nan), B(false)},
      {Opcode::LT, S("a"), S("b"), kFail},
      {Opcode::GT, B(true), B(false), kFail},
  });
}

TEST(ValueLogicAndBits, TakeOnlyTheirOwnKinds) {
  // A shift count of 65 acts as 1, its value modulo 64, but a negative count fails. SHR keeps the
  // sign, and SHL may shift into the sign bit without failing, unlike MUL. AND and OR check both
  // operands, so a left side that already decides the result does not hide a wrong kind on the
  // right.
  check({
      {Opcode::AND, B(true), B(false), B(false)},
      {Opcode::AND, B(true), B(true), B(true)},
      {Opcode::OR, B(false), B(true), B(true)},
      {Opcode::AND, B(true), I(1), kFail},
      {Opcode::OR, I(1), B(true), kFail},
      {Opcode::OR, B(false), I(0), kFail},
      {Opcode::SHL, I(1), I(65), I(2)},
      {Opcode::SHL, I(1), I(-1), kFail},
      {Opcode::SHR, I(-8), I(1), I(-4)},
      {Opcode::SHR, I(-8), I(-1), kFail},
      {Opcode::SHL, I(1), I(63), I(kMin)},
      {Opcode::BAND, D(1.0), I(1), kFail},
      {Opcode::BAND, I(6), I(3), I(2)},
      {Opcode::BOR, I(6), I(3), I(7)},
      {Opcode::XOR, I(6), I(3), I(5)},
  });
  EXPECT_FALSE(binary_operation(op_byte(Opcode::NEG), I(1), I(1)).has_value()) << "not a binary opcode";
  EXPECT_FALSE(binary_operation(op_byte(Opcode::JUMP), I(1), I(1)).has_value());
}

TEST(ValueUnary, NegatesWithWrapAroundAndComplementsInts) {
  struct Case {
    Opcode op;
    Value in;
    std::optional<Value> want;
  };
  // The smallest Int has no positive counterpart and wraps to itself, where SUB would fail on
  // overflow. NEG of 0.0 must flip the sign bit, since 0.0 - 0.0 would give plain 0.0. On a bool,
  // NEG is the logical not.
  const Case cases[] = {
      {Opcode::NEG, I(kMin), I(kMin)},  {Opcode::NEG, I(5), I(-5)},     {Opcode::NEG, D(0.0), D(-0.0)},
      {Opcode::NEG, B(true), B(false)}, {Opcode::NEG, S("x"), kFail},   {Opcode::NEG, Value::new_map(), kFail},
      {Opcode::BNOT, I(0), I(-1)},      {Opcode::BNOT, B(true), kFail}, {Opcode::BNOT, D(1.0), kFail},
  };
  for (const auto& c : cases) {
    auto got = unary_operation(op_byte(c.op), c.in);
    if (!c.want) {
      EXPECT_FALSE(got.has_value()) << show(c.in);
    } else {
      ASSERT_TRUE(got.has_value()) << show(c.in);
      EXPECT_TRUE(same(*got, *c.want)) << show(c.in) << " gave " << show(*got);
    }
  }
}

TEST(ValueStrictEquality, NeedsTheSameKindAndPayload) {
  const Value map = Value::new_map();
  const Value copy = map;
  EXPECT_TRUE(strict_equal(I(1), I(1)));
  EXPECT_FALSE(strict_equal(I(1), D(1.0)));
  EXPECT_FALSE(strict_equal(D(0.0), D(-0.0)));
  EXPECT_TRUE(strict_equal(S("a"), S("a")));
  EXPECT_TRUE(strict_equal(map, copy)) << "the same object";
  EXPECT_FALSE(strict_equal(map, Value::new_map()));
}

TEST(ValueKindsCompatible, GroupsNumbersAndKeepsOtherKindsApart) {
  const Value values[] = {I(1), D(1.0), S("s"), B(true), Value::new_map()};
  // Rows and columns follow the order of the values above, so the block of true at the top left is
  // Int and Double, which are compatible both ways.
  const bool want[5][5] = {
      {true, true, false, false, false},  {true, true, false, false, false},  {false, false, true, false, false},
      {false, false, false, true, false}, {false, false, false, false, true},
  };
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(kinds_compatible(values[i], values[j]), want[i][j]) << i << "," << j;
}

// The standard vector with the same allocator is the reference: an array's storage must grow to
// the same capacities and count the same bytes against the memory budget at every step, and fail
// at the same step, leaving the array and the appended value as they were.
TEST(ArrayStorage, GrowsAndIsCountedAsTheStandardVectorIs) {
  using Reference = std::vector<Value, Charged<Value>>;
  RunLimits limits;
  RunMeter meter;
  meter.memory_budget = INT64_MAX;
  // The scope holds pointers to both objects, so they are declared before it and outlive it.
  LimitsScope scope(&limits, &meter);
  const std::int64_t start = meter.memory;
  {
    ArrayObject ours;
    Reference theirs;
    // One step on both, with what each counted.
    auto step = [&](auto&& op) {
      // The meter is shared, so the second operation's bytes are what remains after taking off the
      // first's. If ours adds 48, the total after both must be 96, and 96 - 48 is compared with
      // 48.
      const std::int64_t before = meter.memory;
      op(ours);
      const std::int64_t counted = meter.memory - before;
      op(theirs);
      ASSERT_EQ(counted, meter.memory - before - counted);
      ASSERT_EQ(ours.capacity(), theirs.capacity());
      ASSERT_EQ(ours.size(), theirs.size());
      for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_TRUE(same(ours[i], theirs[i])) << i;
    };
    step([](auto& a) { a.reserve(3); });
    for (int i = 0; i < 70; ++i) {
      switch (i % 4) {
        case 0:
          step([&](auto& a) { a.push_back(I(i)); });
          break;
        case 1:
          // The argument refers into the array's own storage. When this append makes the array
          // grow, the element must be taken before the old storage is given back.
          step([&](auto& a) { a.push_back(a[0]); });
          break;  // its own element, kept
        case 2:
          step([&](auto& a) { a.push_back(std::move(a.back())); });
          break;  // moved from itself
        default:
          step([](auto& a) { a.emplace_back(); });
          break;
      }
    }
    // With 70 elements stored, this request is already met and must not shrink anything; the next
    // one has to grow. Clearing then keeps the capacity, so the last append reuses it.
    step([](auto& a) { a.reserve(10); });
    step([](auto& a) { a.reserve(300); });
    step([](auto& a) { a.clear(); });
    step([](auto& a) { a.push_back(S("after clear")); });
  }
  EXPECT_EQ(meter.memory, start) << "every byte is given back";

  // Past the budget: the append that would grow the storage beyond it fails, and nothing changes.
  const Value text = S("kept");
  const std::int64_t with_text = meter.memory;
  auto fill = [&](auto& a, std::int64_t budget) {
    // The budget is set relative to what is counted at this moment. Each array therefore gets the
    // same headroom, even though the one filled first still holds its storage, and the order in
    // which the two calls run does not matter.
    meter.memory_budget = meter.memory + budget;
    for (;;) {
      Value v = text;
      const std::size_t size = a.size();
      try {
        a.push_back(std::move(v));
      } catch (const std::bad_alloc&) {
        // A failed append must leave both sides untouched, including the value that was offered as
        // an rvalue.
        EXPECT_EQ(a.size(), size);
        EXPECT_TRUE(same(v, text)) << "the value is not taken";
        return size;
      }
    }
  };
  for (const std::int64_t budget : {0, 15, 16, 47, 48, 1000, 4096}) {
    ArrayObject ours;
    Reference theirs;
    EXPECT_EQ(fill(ours, budget), fill(theirs, budget)) << budget;
    EXPECT_EQ(ours.capacity(), theirs.capacity()) << budget;
  }
  meter.memory_budget = INT64_MAX;
  EXPECT_EQ(meter.memory, with_text) << "only the text is still held";
}

TEST(ValueCopies, ShareObjectsAndKeepTextsApart) {
  Value a = Value::new_array();
  Value b = a;
  b.array()->push_back(I(7));
  EXPECT_EQ(a.array()->size(), 1U);
  EXPECT_EQ(a.as_object()->refs(), 2U);

  Value t = S("one");
  Value u = t;
  u.set_string("two");
  EXPECT_EQ(t.as_string(), "one");
  EXPECT_EQ(u.as_string(), "two");

  Value self = S("self");
  // Assigning a value to itself must not release the text before it has been taken over.
  self = self;
  EXPECT_EQ(self.as_string(), "self");
  Value moved = std::move(a);
  EXPECT_TRUE(a.is_int()) << "a moved-from value is the Int 0";
  // The move hands over the reference instead of adding one: the array is now held by b and moved,
  // still two.
  EXPECT_EQ(moved.as_object()->refs(), 2U);
}

// Threads that copy and drop one shared value at once leave its count exact: only a run's own
// objects, on the thread running it, are counted without atomic read-modify-writes.
TEST(ValueCopies, CountsStayExactWhenThreadsCopyOneValueAtOnce) {
  // Declared before the values, so it is destroyed after the object it tracks. The scope below
  // closes before the threads start, which leaves that object belonging to a run that is active on
  // none of them.
  Heap elsewhere;  // a machine's heap, not running on the threads below
  Value tracked;
  {
    Heap::Scope scope(&elsewhere);
    tracked = Value::new_array();
  }
  const std::vector<std::pair<const char*, Value>> cases = {
      {"an object no run made", Value::new_array()},
      {"an object of a run on another thread", std::move(tracked)},
      {"a text", S("shared")},
  };
  for (const auto& [what, value] : cases) {
    const Value& shared = value;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&shared] {
        // Four threads make 160,000 copies in all and drop as many. A single lost update would
        // leave the count away from the 1 checked after the joins. The text has no count to read
        // here, so its case only has to run through.
        for (int i = 0; i < 20000; ++i) {
          Value a = shared;
          Value b = a;
        }
      });
    for (std::thread& t : threads) t.join();
    if (shared.is_object()) {
      EXPECT_EQ(shared.as_object()->refs(), 1U) << what;
    }
  }

  // On the thread of the run, its objects' counts go up and down by plain steps, and the last
  // reference dropped frees the object.
  Heap heap;
  Heap::Scope scope(&heap);
  Value own = Value::new_array();
  {
    Value copy = own;
    Value again = copy;
    EXPECT_EQ(own.as_object()->refs(), 3U);
  }
  EXPECT_EQ(own.as_object()->refs(), 1U);
  // The array now holds itself, so its count is 2. Dropping own at this point would leave a count
  // of 1 that nothing could reach; clearing the array first lets the last assignment free it.
  own.array()->push_back(own);  // a cycle through its own element, then broken
  EXPECT_EQ(own.as_object()->refs(), 2U);
  own.array()->clear();
  EXPECT_EQ(own.as_object()->refs(), 1U);
  own = Value();
  EXPECT_EQ(heap.size(), 0U);
}

TEST(ValueFlatInterface, BuildsReadsAndChangesValues) {
  Value* m = hlng_value_new_map();
  Value* one = hlng_value_new_int(1);
  Value* two = hlng_value_new_int(2);
  hlng_value_map_insert(m, "k", one);
  hlng_value_map_insert(m, "k", two);
  EXPECT_EQ(m->map()->find("k")->as_int(), 1) << "an existing key keeps its first value";
  EXPECT_EQ(hlng_value_http_body(m), nullptr);
  EXPECT_EQ(hlng_value_http_method(m), nullptr);

  Value* s = hlng_value_new_string("h\xC3\xA9");
  std::uint32_t len = 0;
  const char* bytes = hlng_value_get_string(s, &len);
  // The length counts bytes, not characters: one for h and two for the accented letter. The
  // terminating zero follows but is not counted.
  EXPECT_EQ(len, 3U);
  EXPECT_EQ(bytes[3], '\0');
  // Turns the string value into an array in place, so the same pointer takes the pushes below.
  hlng_value_set_array(s);
  hlng_value_array_push_int(s, 4);
  hlng_value_array_push_string(s, "x");
  hlng_value_array_push_bool(one, true);  // not an array: left alone
  EXPECT_EQ(s->array()->size(), 2U);
  EXPECT_TRUE(hlng_value_is_int(one));
  hlng_value_assign(two, s);
  // Assigning shares the array rather than copying it. Both pointers are still freed separately,
  // each giving up its own reference.
  EXPECT_EQ(two->as_object(), s->as_object());

  Value client = Value::new_http_client();
  EXPECT_STREQ(hlng_value_http_method(&client), "GET");
  EXPECT_STREQ(hlng_value_http_body(&client), "");
  for (Value* v : {m, one, two, s}) hlng_value_free(v);
  hlng_value_free(nullptr);
}

TEST(ValueHeap, FreesCyclesWhenTheHeapGoesAndKeepsWhatIsHeldOutside) {
  // Outlives the heap below, so that what it holds can be examined after the heap is gone.
  Value outside;
  std::size_t tracked = 0;
  {
    Heap heap;
    {
      Heap::Scope scope(&heap);
      Value a = Value::new_array();
      Value b = Value::new_array();
      a.array()->push_back(b);
      b.array()->push_back(a);  // a <-> b, garbage once a and b go
      Value m = Value::new_map();
      m.map()->insert("self", m);
      Value kept = Value::new_array();
      kept.array()->push_back(Value::new_array());
      kept.array()->push_back(kept);  // a cycle, but held from outside
      outside = kept;
      tracked = heap.size();
    }
    // The five are a, b, m, kept and the array inside kept. Leaving the inner block drops the
    // local values but frees none of these, as the first three sit in cycles and kept is also held
    // by outside.
    EXPECT_EQ(tracked, 5U);
    EXPECT_EQ(heap.size(), 5U) << "cycles keep each other alive until collected";
    heap.release_all();
    EXPECT_EQ(heap.size(), 0U);
  }
  ASSERT_TRUE(outside.array() != nullptr);
  EXPECT_EQ(outside.array()->size(), 2U) << "a survivor keeps its contents";
  EXPECT_TRUE((*outside.array())[0].array() != nullptr);
  // The heap is gone and no longer collects cycles. Clearing removes the array's reference to
  // itself, so outside holds the last one and frees it on destruction.
  outside.array()->clear();  // break the test's own cycle
}

}  // namespace
}  // namespace halang::core
