// Common instruction sequences (load-compare-jump, load-arithmetic-store, ...) are dispatched
// as one step; every outcome must stay that of the single instructions.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/vm.hpp"
#include "halang/tests/asm.hpp"
#include "halang/tests/reference_vm.hpp"

namespace halang::core {
namespace {

using testing::Bytes;
using testing::Code;
using testing::fn;
using O = Opcode;

// Pool: 0 main, 1 Int 1, 2 Int max, 3 "s", 4 Double 2.5, 5 Int 10.
Bytes image_of(const Code& code, std::uint32_t regs = 2) {
  return testing::image({testing::hash_const("main"), std::int64_t{1}, std::numeric_limits<std::int64_t>::max(),
                         std::string("s"), 2.5, std::int64_t{10}},
                        fn(0, regs, code));
}

Code C() { return Code{}; }

struct Case {
  const char* what;
  Code code;
  Status want;
  Value result;  // compared on status 0
};

// Runs the image at every budget up to `max_budget` with each stack cap: each status is the
// reference interpreter's, and so is each completed run's result (or `result`, when given).
// `completed` counts the runs that complete.
void agree_at_every_budget_and_cap(const Bytes& img, std::uint64_t max_budget, std::initializer_list<std::size_t> caps,
                                   const Value* result, int& completed) {
  Vm vm;
  for (std::uint64_t budget = 0; budget <= max_budget; ++budget) {
    for (std::size_t cap : caps) {
      RunLimits limits;
      limits.instruction_budget = budget;
      limits.stack_cap = cap;
      vm.set_limits(limits);
      Value got;
      const Status st = vm.call(img, name_hash("main"), {}, &got);
      const auto want = reference::run(img, 0, {}, limits);
      ASSERT_EQ(st, want.status) << "budget " << budget << ", stack cap " << cap;
      if (st == 0) {
        EXPECT_TRUE(strict_equal(got, result != nullptr ? *result : want.result)) << "budget " << budget;
        ++completed;
      }
    }
  }
}

TEST(VmSequences, BehaveExactlyLikeTheirInstructions) {
  // i = 0 + 1 ...: while i < 10 { i = i + 1 }; return i
  Code loop;
  loop.push(1).push(1).op(O::SUB).store(0);  // i = 1 - 1
  const auto top = static_cast<std::uint16_t>(loop.size());
  loop.load(0).push(5).op(O::LT).jump_if_false(static_cast<std::uint16_t>(top + 9 + 9 + 3));
  loop.load(0).push(1).op(O::ADD).store(0);
  loop.jump(top);
  loop.load(0).ret();

  const std::vector<Case> cases = {
      {"a counting loop", loop, 0, Value::from_int(10)},
      {"compare-jump on an unset register", C().load(0).push(1).op(O::LT).jump_if_false(0), status::kRegister, {}},
      {"compare-jump on a register beyond the count", C().load(5).push(1).op(O::LT).jump_if_false(0),
       status::kRegister, {}},
      {"compare-jump with a text", C().push(1).store(0).load(0).push(3).op(O::LT).jump_if_false(0),
       status::kOperator, {}},
      {"equality of texts", C().push(3).store(0).load(0).push(3).op(O::EQ).jump_if_false(0).push(5).ret(), 0,
       Value::from_int(10)},
      {"compare-jump with a constant out of range", C().push(1).store(0).load(0).push(9).op(O::LT).jump_if_false(0),
       status::kConstIndex, {}},
      {"arithmetic-store overflow", C().push(2).store(0).load(0).push(1).op(O::ADD).store(1), status::kOperator, {}},
      {"arithmetic-store into a text register",
       C().push(3).store(1).push(1).store(0).load(0).push(1).op(O::ADD).store(1), status::kKindChange, {}},
      {"arithmetic-store of a Double into an Int register",
       C().push(1).store(0).load(0).push(4).op(O::MUL).store(0).load(0).ret(), 0, Value::from_double(2.5)},
      {"arithmetic-store beyond the registers", C().push(1).store(0).load(0).push(1).op(O::ADD).store(7),
       status::kRegister, {}},
      {"load-arithmetic", C().push(1).store(0).load(0).push(5).op(O::SUB).ret(), 0, Value::from_int(-9)},
      {"load-arithmetic of a text", C().push(3).store(0).load(0).push(1).op(O::ADD).ret(), status::kOperator, {}},
      {"constant-arithmetic-store over a text", C().push(3).push(1).op(O::ADD).store(0), status::kOperator, {}},
      {"constant-arithmetic-store on an empty stack", C().push(1).op(O::ADD).store(0), status::kStackEmpty, {}},
      {"constant-arithmetic-store", C().push(5).push(4).op(O::MUL).store(1).load(1).ret(), 0,
       Value::from_double(25.0)},
      {"a jump into the middle of a sequence",
       C().push(1).store(0).jump(11).load(0).push(1).op(O::LT).jump_if_false(0), status::kStackEmpty, {}},
      {"a compare-jump whose target lies beyond the code is not taken when true",
       C().push(1).store(0).load(0).push(5).op(O::LT).jump_if_false(999).push(5).ret(), 0, Value::from_int(10)},
      {"load-load", C().push(1).store(0).push(5).store(1).load(0).load(1).op(O::SUB).ret(), 0, Value::from_int(-9)},
      {"load-load of an unset second register", C().push(1).store(0).load(0).load(1), status::kRegister, {}},
      {"load-load beyond the registers", C().push(1).store(0).load(0).load(7), status::kRegister, {}},
      {"load-load-load of a text", C().push(3).store(0).load(0).load(0).load(0).op(O::POP).op(O::POP).ret(), 0,
       Value::from_string("s")},
      {"... and fails when false", C().push(5).store(0).load(0).push(1).op(O::LT).jump_if_false(999),
       status::kJumpTarget, {}},
      {"load-load-compare-jump of a text", C().push(3).store(0).push(1).store(1).load(0).load(1).op(O::LT).jump_if_false(0),
       status::kOperator, {}},
      {"load-load-compare-jump on an unset register", C().push(1).store(0).load(0).load(1).op(O::LT).jump_if_false(0),
       status::kRegister, {}},
      {"load-load-compare-jump of a Double and an Int",
       C().push(4).store(0).push(5).store(1).load(0).load(1).op(O::LT).jump_if_false(999).push(5).ret(), 0,
       Value::from_int(10)},
      {"load-load-arithmetic-store into a text", C().push(3).store(1).push(1).store(0).load(0).load(0).op(O::ADD).store(1),
       status::kKindChange, {}},
      {"load-load-arithmetic-store overflow", C().push(2).store(0).load(0).load(0).op(O::ADD).store(1),
       status::kOperator, {}},
      {"load-load-arithmetic-store beyond the registers", C().push(1).store(0).load(0).load(0).op(O::MUL).store(9),
       status::kRegister, {}},
      {"load-load-arithmetic-store of a Double", C().push(4).store(0).load(0).load(0).op(O::MUL).store(1).load(1).ret(),
       0, Value::from_double(6.25)},
  };
  Vm vm;
  for (const auto& c : cases) {
    Value out;
    EXPECT_EQ(vm.call(image_of(c.code), name_hash("main"), {}, &out), c.want) << c.what;
    if (c.want == 0) {
      EXPECT_TRUE(strict_equal(out, c.result)) << c.what;
    }
  }
}

TEST(VmSequences, ALoopEndsWithTheSameStatusAtEveryBudgetAndStackCap) {
  // x = 0.0; i = 0; while i < 10 { x = x * 0.5 + 1.25; i = i + 1 }; return x
  const std::vector<Constant> pool = {testing::hash_const("main"), 0.0, std::int64_t{0}, std::int64_t{10},
                                      0.5, 1.25, std::int64_t{1}};
  Code c;
  c.push(1).store(0).push(2).store(1);
  const auto top = static_cast<std::uint16_t>(c.size());
  c.load(1).push(3).op(O::LT).jump_if_false(static_cast<std::uint16_t>(top + 9 + 6 + 7 + 9 + 3));
  c.load(0).push(4).op(O::MUL).push(5).op(O::ADD).store(0);
  c.load(1).push(6).op(O::ADD).store(1);
  c.jump(top);
  c.load(0).ret();
  const Bytes img = testing::image(pool, fn(0, 2, c));
  int completed = 0;
  ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 170, {1, 2, 64}, nullptr, completed));
  EXPECT_EQ(completed, 11 * 2) << "160 instructions complete the loop, with room for two stack values";
}

TEST(VmSequences, ANestedLoopOnVariablesEndsAsItsInstructionsAtEveryBudgetAndStackCap) {
  // n = 4; step = 1; total = 0; i = 0
  // while i < n { j = i; while j < n { total = total + j; j = j + step }; i = i + step }; return total
  const std::vector<Constant> pool = {testing::hash_const("main"), std::int64_t{0}, std::int64_t{4}, std::int64_t{1}};
  Code c;
  c.push(2).store(0).push(3).store(1).push(1).store(2).push(1).store(3);
  const auto outer = static_cast<std::uint16_t>(c.size());
  const auto outer_end = static_cast<std::uint16_t>(outer + 8 + 5 + 8 + 8 + 8 + 3 + 8 + 3);
  c.load(3).load(0).op(O::LT).jump_if_false(outer_end);
  c.load(3).store(4, 1);
  const auto inner = static_cast<std::uint16_t>(c.size());
  c.load(4).load(0).op(O::LT).jump_if_false(static_cast<std::uint16_t>(inner + 8 + 8 + 8 + 3));
  c.load(2).load(4).op(O::ADD).store(2);
  c.load(4).load(1).op(O::ADD).store(4, 1);
  c.jump(inner);
  c.load(3).load(1).op(O::ADD).store(3);
  c.jump(outer);
  ASSERT_EQ(c.size(), outer_end);
  c.load(2).ret();
  const Bytes img = testing::image(pool, fn(0, 5, c));
  const Value total = Value::from_int(0 + 1 + 2 + 3 + 1 + 2 + 3 + 2 + 3 + 3);
  int completed = 0;
  ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 260, {1, 2, 64}, &total, completed));
  EXPECT_GT(completed, 0);
  EXPECT_LT(completed, 261 * 2) << "the budget ends the loop inside every kind of step";
}

TEST(VmSequences, SpendTheBudgetAndTheStackExactly) {
  // 2 instructions, a 4-instruction compare-jump, RETURN: 7 in all.
  const Bytes img = image_of(C().push(1).store(0).load(0).push(1).op(O::LT).jump_if_false(15).ret());
  Vm vm;
  RunLimits limits;
  for (std::uint64_t budget = 2; budget <= 8; ++budget) {
    limits.instruction_budget = budget;
    vm.set_limits(limits);
    EXPECT_EQ(vm.run(img), budget >= 7 ? status::kOk : status::kBudget) << "budget " << budget;
  }
  // With one free stack slot the load-arithmetic sequence needs two: the cap is hit as by the
  // single instructions.
  limits = RunLimits{};
  limits.stack_cap = 2;
  vm.set_limits(limits);
  EXPECT_EQ(vm.run(image_of(C().push(1).store(0).push(1).load(0).push(1).op(O::ADD).ret())), status::kStackCap);
  limits.stack_cap = 3;
  vm.set_limits(limits);
  EXPECT_EQ(vm.run(image_of(C().push(1).store(0).push(1).load(0).push(1).op(O::ADD).ret())), status::kOk);

  // Two loads in a row, at every budget and with room for one, two or three values.
  const Bytes loads = image_of(C().push(3).store(0).push(1).load(0).load(0).op(O::POP).ret());
  int completed = 0;
  ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(loads, 8, {1, 2, 3}, nullptr, completed));
}

}  // namespace
}  // namespace halang::core
