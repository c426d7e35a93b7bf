// Common instruction sequences (load-compare-jump, load-arithmetic-store, ...) are dispatched
// as one step; every outcome must stay that of the single instructions.

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/vm.hpp"
#include "halang/lib.hpp"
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
  // Every case built with this helper shares these six constants, so push(9) is out of range. With
  // the default two registers, 0 and 1 are valid and any higher register number must give
  // kRegister.
  return testing::image({testing::hash_const("main"), std::int64_t{1}, std::numeric_limits<std::int64_t>::max(),
                         std::string("s"), 2.5, std::int64_t{10}},
                        fn(0, regs, code));
}

// An empty code to chain instructions onto, which keeps each case of the tables below a single
// expression.
Code C() { return Code{}; }

// One program with its expected outcome written out by hand. Failing cases leave `result` empty,
// since it is read only when the status is 0.
struct Case {
  const char* what;
  Code code;
  Status want;
  Value result;  // compared on status 0
};

// Runs the image on `vm` with the budget and stack cap: the status is the reference
// interpreter's, and so is a completed run's result (or `result`, when given), which counts in
// `completed`.
void agree_with_reference(Vm& vm, const Bytes& img, std::uint64_t budget, std::size_t cap, const Value* result,
                          int& completed) {
  // All other limits keep their defaults, so only the budget and the stack cap can stop a run
  // early. The machine and the reference interpreter get the same limits object; otherwise they
  // could rightly differ on where the run ends.
  RunLimits limits;
  limits.instruction_budget = budget;
  limits.stack_cap = cap;
  vm.set_limits(limits);
  Value got;
  const Status st = vm.call(img, name_hash("main"), {}, &got);
  // Hash 0 makes the reference interpreter start at main, the function the machine was asked for
  // by name just above.
  const auto want = reference::run(img, 0, {}, limits);
  // A fatal assertion in a helper returns only from that helper. Callers therefore wrap the call
  // in ASSERT_NO_FATAL_FAILURE; without it a sweep would go on after the first mismatch and report
  // the same fault at every later budget.
  ASSERT_EQ(st, want.status) << "budget " << budget << ", stack cap " << cap;
  if (st == 0) {
    // A given `result` is a value worked out by hand. It catches the case in which the machine and
    // the reference interpreter agree on the same wrong answer.
    EXPECT_TRUE(strict_equal(got, result != nullptr ? *result : want.result)) << "budget " << budget;
    ++completed;
  }
}

// The same at every budget up to `max_budget` with each stack cap, on one machine.
void agree_at_every_budget_and_cap(const Bytes& img, std::uint64_t max_budget, std::initializer_list<std::size_t> caps,
                                   const Value* result, int& completed) {
  // The machine is kept over the whole sweep on purpose: a run cut off in the middle of a step
  // leaves stack and registers behind, and the next run, with another budget, must not notice
  // them.
  Vm vm;
  // Budget 0 is included, where not even the first instruction may run. As the budget grows by
  // one, the end falls on each instruction in turn, also on those in the middle of a sequence that
  // is dispatched as one step.
  for (std::uint64_t budget = 0; budget <= max_budget; ++budget) {
    for (std::size_t cap : caps) ASSERT_NO_FATAL_FAILURE(agree_with_reference(vm, img, budget, cap, result, completed));
  }
}

TEST(VmSequences, BehaveExactlyLikeTheirInstructions) {
  // i = 0 + 1 ...: while i < 10 { i = i + 1 }; return i
  Code loop;
  // The pool has no Int 0, so i gets its start value as 1 - 1. These four instructions take 3 + 3
  // + 1 + 3 = 10 bytes, which makes `top` 10.
  loop.push(1).push(1).op(O::SUB).store(0);  // i = 1 - 1
  const auto top = static_cast<std::uint16_t>(loop.size());
  // The jump leaves the loop: the test takes 2 + 3 + 1 + 3 = 9 bytes, the step i + 1 another 9 and
  // the JUMP back 3, so the target is 10 + 21 = 31, the LOAD before the RETURN.
  loop.load(0).push(5).op(O::LT).jump_if_false(static_cast<std::uint16_t>(top + 9 + 9 + 3));
  loop.load(0).push(1).op(O::ADD).store(0);
  loop.jump(top);
  loop.load(0).ret();

  // Most rows set registers and then run one sequence, valid or failing at a chosen instruction.
  // In the jump into the middle, the first three instructions take 9 bytes and the LOAD fills
  // bytes 9 and 10, so jump(11) lands on the push behind it: LT then finds a single value and the
  // status is kStackEmpty, although the bytes form a complete load-compare-jump. Targets of 0 in
  // the failing rows are never used.
  const std::vector<Case> cases = {
      {"a counting loop", loop, 0, Value::from_int(10)},
      {"compare-jump on an unset register", C().load(0).push(1).op(O::LT).jump_if_false(0), status::kRegister, {}},
      {"compare-jump on a register beyond the count",
       C().load(5).push(1).op(O::LT).jump_if_false(0),
       status::kRegister,
       {}},
      {"compare-jump with a text",
       C().push(1).store(0).load(0).push(3).op(O::LT).jump_if_false(0),
       status::kOperator,
       {}},
      {"equality of texts", C().push(3).store(0).load(0).push(3).op(O::EQ).jump_if_false(0).push(5).ret(), 0,
       Value::from_int(10)},
      {"compare-jump with a constant out of range",
       C().push(1).store(0).load(0).push(9).op(O::LT).jump_if_false(0),
       status::kConstIndex,
       {}},
      {"arithmetic-store overflow", C().push(2).store(0).load(0).push(1).op(O::ADD).store(1), status::kOperator, {}},
      {"arithmetic-store into a text register",
       C().push(3).store(1).push(1).store(0).load(0).push(1).op(O::ADD).store(1),
       status::kKindChange,
       {}},
      {"arithmetic-store of a Double into an Int register",
       C().push(1).store(0).load(0).push(4).op(O::MUL).store(0).load(0).ret(), 0, Value::from_double(2.5)},
      {"arithmetic-store beyond the registers",
       C().push(1).store(0).load(0).push(1).op(O::ADD).store(7),
       status::kRegister,
       {}},
      {"load-arithmetic", C().push(1).store(0).load(0).push(5).op(O::SUB).ret(), 0, Value::from_int(-9)},
      {"load-arithmetic of a text", C().push(3).store(0).load(0).push(1).op(O::ADD).ret(), status::kOperator, {}},
      {"constant-arithmetic-store over a text", C().push(3).push(1).op(O::ADD).store(0), status::kOperator, {}},
      {"constant-arithmetic-store on an empty stack", C().push(1).op(O::ADD).store(0), status::kStackEmpty, {}},
      {"constant-arithmetic-store", C().push(5).push(4).op(O::MUL).store(1).load(1).ret(), 0, Value::from_double(25.0)},
      {"a jump into the middle of a sequence",
       C().push(1).store(0).jump(11).load(0).push(1).op(O::LT).jump_if_false(0),
       status::kStackEmpty,
       {}},
      {"a compare-jump whose target lies beyond the code is not taken when true",
       C().push(1).store(0).load(0).push(5).op(O::LT).jump_if_false(999).push(5).ret(), 0, Value::from_int(10)},
      {"load-load", C().push(1).store(0).push(5).store(1).load(0).load(1).op(O::SUB).ret(), 0, Value::from_int(-9)},
      {"load-load of an unset second register", C().push(1).store(0).load(0).load(1), status::kRegister, {}},
      {"load-load beyond the registers", C().push(1).store(0).load(0).load(7), status::kRegister, {}},
      {"load-load-load of a text", C().push(3).store(0).load(0).load(0).load(0).op(O::POP).op(O::POP).ret(), 0,
       Value::from_string("s")},
      {"... and fails when false",
       C().push(5).store(0).load(0).push(1).op(O::LT).jump_if_false(999),
       status::kJumpTarget,
       {}},
      {"load-load-compare-jump of a text",
       C().push(3).store(0).push(1).store(1).load(0).load(1).op(O::LT).jump_if_false(0),
       status::kOperator,
       {}},
      {"load-load-compare-jump on an unset register",
       C().push(1).store(0).load(0).load(1).op(O::LT).jump_if_false(0),
       status::kRegister,
       {}},
      {"load-load-compare-jump of a Double and an Int",
       C().push(4).store(0).push(5).store(1).load(0).load(1).op(O::LT).jump_if_false(999).push(5).ret(), 0,
       Value::from_int(10)},
      {"load-load-arithmetic-store into a text",
       C().push(3).store(1).push(1).store(0).load(0).load(0).op(O::ADD).store(1),
       status::kKindChange,
       {}},
      {"load-load-arithmetic-store overflow",
       C().push(2).store(0).load(0).load(0).op(O::ADD).store(1),
       status::kOperator,
       {}},
      {"load-load-arithmetic-store beyond the registers",
       C().push(1).store(0).load(0).load(0).op(O::MUL).store(9),
       status::kRegister,
       {}},
      {"load-load-arithmetic-store of a Double", C().push(4).store(0).load(0).load(0).op(O::MUL).store(1).load(1).ret(),
       0, Value::from_double(6.25)},
      {"load-constant", C().push(3).store(0).load(0).push(5).op(O::POP).ret(), 0, Value::from_string("s")},
      {"load-constant of an unset register", C().load(1).push(5).op(O::POP).ret(), status::kRegister, {}},
      {"load-constant with a constant out of range",
       C().push(1).store(0).load(0).push(9).op(O::POP).ret(),
       status::kConstIndex,
       {}},
  };
  // These runs use the default limits, so each sequence is free to run as one step from beginning
  // to end. The expected outcomes come from the table and not from the reference interpreter.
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
  const std::vector<Constant> pool = {
      testing::hash_const("main"), 0.0, std::int64_t{0}, std::int64_t{10}, 0.5, 1.25, std::int64_t{1}};
  Code c;
  c.push(1).store(0).push(2).store(1);
  const auto top = static_cast<std::uint16_t>(c.size());
  // Behind `top` lie the test with 9 bytes, the product with 6, the sum and its STORE with 7, the
  // step of i with 9 and the JUMP with 3. The exit is 34 bytes on, at byte 46.
  c.load(1).push(3).op(O::LT).jump_if_false(static_cast<std::uint16_t>(top + 9 + 6 + 7 + 9 + 3));
  c.load(0).push(4).op(O::MUL).push(5).op(O::ADD).store(0);
  c.load(1).push(6).op(O::ADD).store(1);
  c.jump(top);
  c.load(0).ret();
  const Bytes img = testing::image(pool, fn(0, 2, c));
  int completed = 0;
  // Caps 1, 2 and 64 cover too little room, exactly enough and plenty: the loop never holds more
  // than two values, so with cap 1 every long enough run ends at the second push of the first
  // test.
  ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 170, {1, 2, 64}, nullptr, completed));
  // Four instructions set up the variables, ten turns take 15 each, the last test 4 and the return
  // 2, which makes 160. The 11 budgets from 160 to 170 complete it, each with the caps 2 and 64.
  EXPECT_EQ(completed, 11 * 2) << "160 instructions complete the loop, with room for two stack values";
}

TEST(VmSequences, ANestedLoopOnVariablesEndsAsItsInstructionsAtEveryBudgetAndStackCap) {
  // n = 4; step = 1; total = 0; i = 0
  // while i < n { j = i; while j < n { total = total + j; j = j + step }; i = i + step }; return total
  const std::vector<Constant> pool = {testing::hash_const("main"), std::int64_t{0}, std::int64_t{4}, std::int64_t{1}};
  Code c;
  // Register 0 is n, 1 is step, 2 is total, 3 is i and 4 is j. Keeping n and step in registers
  // gives every test and step two LOADs, where the loop above compares with and adds constants.
  c.push(2).store(0).push(3).store(1).push(1).store(2).push(1).store(3);
  const auto outer = static_cast<std::uint16_t>(c.size());
  // The summands are the parts of the outer loop in order: its test 8, j = i 5, the inner test 8,
  // the sum 8, the step of j 8, the inner JUMP 3, the step of i 8 and the outer JUMP 3. The size
  // check further down fails if a part is changed without this sum.
  const auto outer_end = static_cast<std::uint16_t>(outer + 8 + 5 + 8 + 8 + 8 + 3 + 8 + 3);
  c.load(3).load(0).op(O::LT).jump_if_false(outer_end);
  c.load(3).store(4, 1);
  const auto inner = static_cast<std::uint16_t>(c.size());
  // The inner loop leaves to the step of i, 8 + 8 + 8 + 3 = 27 bytes on, and not to the end of the
  // outer loop.
  c.load(4).load(0).op(O::LT).jump_if_false(static_cast<std::uint16_t>(inner + 8 + 8 + 8 + 3));
  c.load(2).load(4).op(O::ADD).store(2);
  c.load(4).load(1).op(O::ADD).store(4, 1);
  c.jump(inner);
  c.load(3).load(1).op(O::ADD).store(3);
  c.jump(outer);
  ASSERT_EQ(c.size(), outer_end);
  c.load(2).ret();
  const Bytes img = testing::image(pool, fn(0, 5, c));
  // Written out turn by turn: j runs 0 to 3, then 1 to 3, then 2 and 3, then 3 alone. The total is
  // 20.
  const Value total = Value::from_int(0 + 1 + 2 + 3 + 1 + 2 + 3 + 2 + 3 + 3);
  int completed = 0;
  // A whole run takes 8 instructions of set-up, 190 for the four outer turns, 4 for the last test
  // and 2 to return, 204 in all. Budgets below that stop it somewhere inside, and those from 204
  // to 260 let it finish when the cap allows two values.
  ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 260, {1, 2, 64}, &total, completed));
  EXPECT_GT(completed, 0);
  EXPECT_LT(completed, 261 * 2) << "the budget ends the loop inside every kind of step";
}

TEST(VmSequences, SpendTheBudgetAndTheStackExactly) {
  // 2 instructions, a 4-instruction compare-jump, RETURN: 7 in all.
  const Bytes img = image_of(C().push(1).store(0).load(0).push(1).op(O::LT).jump_if_false(15).ret());
  Vm vm;
  RunLimits limits;
  // Register 0 holds 1 and 1 < 1 is false, so the jump to byte 15 is taken, which is the RETURN.
  // Budgets 3 to 5 end inside the four-instruction compare-jump, which must not run as a whole on
  // the strength of its first instruction being affordable.
  for (std::uint64_t budget = 2; budget <= 8; ++budget) {
    limits.instruction_budget = budget;
    vm.set_limits(limits);
    EXPECT_EQ(vm.run(img), budget >= 7 ? status::kOk : status::kBudget) << "budget " << budget;
  }
  // With one free stack slot the load-arithmetic sequence needs two: the cap is hit as by the
  // single instructions.
  limits = RunLimits{};
  // One value already lies on the stack when the LOAD and the push of the sequence come, so three
  // places are needed for a moment, although only two values remain after the ADD. A step that
  // checked just the final height would pass with cap 2.
  limits.stack_cap = 2;
  vm.set_limits(limits);
  EXPECT_EQ(vm.run(image_of(C().push(1).store(0).push(1).load(0).push(1).op(O::ADD).ret())), status::kStackCap);
  limits.stack_cap = 3;
  vm.set_limits(limits);
  EXPECT_EQ(vm.run(image_of(C().push(1).store(0).push(1).load(0).push(1).op(O::ADD).ret())), status::kOk);

  // Two loads in a row, at every budget and with room for one, two or three values.
  const Bytes loads = image_of(C().push(3).store(0).push(1).load(0).load(0).op(O::POP).ret());
  // The third value appears with the second LOAD, so only cap 3 lets the run finish, after 7
  // instructions. The loaded value is a text, so the copies on the stack are of a kind other than
  // a number.
  int completed = 0;
  ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(loads, 8, {1, 2, 3}, nullptr, completed));
}

TEST(VmSequences, DivisionRemainderAndTestsAgreeInEveryShapeAtEveryBudgetAndStackCap) {
  // Pool: 0 main, 1 Int 7, 2 Int 0, 3 Int min, 4 Int -1, 5 Double 2.5, 6 Double -0.0, 7 Double 0.0,
  // 8 "s", 9 true, 10 Int 2, 11 false.
  const std::vector<Constant> pool = {testing::hash_const("main"),
                                      std::int64_t{7},
                                      std::int64_t{0},
                                      std::numeric_limits<std::int64_t>::min(),
                                      std::int64_t{-1},
                                      2.5,
                                      -0.0,
                                      0.0,
                                      std::string("s"),
                                      true,
                                      std::int64_t{2},
                                      false};
  // Two indices into the pool, not values: `a` goes into register 0 and `b` into register 1, and
  // shapes that use a constant push `b` once more.
  struct Pair {
    std::uint16_t a, b;
  };
  // The pairs are chosen for the edges of division and remainder: 7 by 0, the smallest Int by -1,
  // whose quotient does not fit, 2.5 by 0, 0.0 and -0.0, and negative operands. Others mix Int
  // with Double or bring in a text or a Bool, where an operator may have to fail. The reference
  // interpreter decides the outcome of each.
  const Pair pairs[] = {{1, 10}, {1, 2}, {3, 4}, {5, 10}, {1, 5}, {5, 2},  {5, 6},  {5, 7},
                        {1, 7},  {8, 1}, {8, 8}, {9, 9},  {1, 8}, {3, 10}, {4, 10}, {1, 4}};
  // Each shape is preceded by r0 := constant a, r1 := constant b (12 bytes).
  using Make = Code (*)(Code, std::uint16_t b, Opcode op);
  // A shape is a way to arrange an operator around its operands. `make` receives the code that
  // sets the registers and appends to it; its lambdas capture nothing, which lets them convert to
  // a plain function pointer.
  struct Shape {
    const char* what;
    Make make;
    bool test;  // a comparison followed by a conditional jump; else arithmetic
  };
  // A NOP between two instructions keeps them from being neighbours, so that what follows it is
  // met as a sequence of its own: "constant-op" has its left operand already on the stack, while
  // "load-constant-op" begins with the LOAD. Both must give the same value for the same pair. The
  // examples below take the pair 7 and 2, so register 0 is 7, register 1 is 2 and `b` is the
  // constant 2.
  const Shape shapes[] = {
      {"load-load-op", [](Code c, std::uint16_t, Opcode o) { return c.load(0).load(1).op(o).ret(); }, false},
      {"load-load-op-store",
       [](Code c, std::uint16_t, Opcode o) { return c.load(0).load(1).op(o).store(2).load(2).ret(); }, false},
      {"load-constant-op", [](Code c, std::uint16_t b, Opcode o) { return c.load(0).push(b).op(o).ret(); }, false},
      {"load-constant-op-store",
       [](Code c, std::uint16_t b, Opcode o) { return c.load(0).push(b).op(o).store(1).load(1).ret(); }, false},
      {"constant-op", [](Code c, std::uint16_t b, Opcode o) { return c.load(0).op(O::NOP).push(b).op(o).ret(); },
       false},
      {"constant-op-store",
       [](Code c, std::uint16_t b, Opcode o) { return c.load(0).op(O::NOP).push(b).op(o).store(0).load(0).ret(); },
       false},
      {"load-op", [](Code c, std::uint16_t, Opcode o) { return c.load(0).op(O::NOP).load(1).op(o).ret(); }, false},
      {"the plain operator", [](Code c, std::uint16_t, Opcode o) { return c.load(0).load(1).op(O::NOP).op(o).ret(); },
       false},
      {"a load-constant term added to the stack",
       [](Code c, std::uint16_t b, Opcode o) { return c.load(1).op(O::NOP).load(0).push(b).op(o).op(O::ADD).ret(); },
       false},
      {"a load-constant term taken from a constant",
       [](Code c, std::uint16_t b, Opcode o) { return c.push(b).load(0).push(b).op(O::MUL).op(o).ret(); }, false},
      {"a load-constant term with nothing below",
       [](Code c, std::uint16_t b, Opcode o) { return c.load(0).push(b).op(o).op(O::SUB).ret(); }, false},
      {"load-constant, then the plain operator",
       [](Code c, std::uint16_t b, Opcode o) { return c.load(0).push(b).op(O::NOP).op(o).ret(); }, false},
      {"operator-store",
       [](Code c, std::uint16_t, Opcode o) { return c.load(0).load(1).op(O::NOP).op(o).store(1).load(1).ret(); },
       false},
      {"two load-constant terms joined",
       [](Code c, std::uint16_t b, Opcode o) {
         // The first term waits on the stack while the second is computed. With SUB: 7 - 2 = 5, 2
         // * 2 = 4, and together 9.
         return c.load(0).push(b).op(o).load(1).push(b).op(O::MUL).op(O::ADD).ret();
       },
       false},
      {"two load-constant terms joined by the operator",
       [](Code c, std::uint16_t b, Opcode o) {
         // Here both terms are fixed and the varying operator joins them, so a zero or a text can
         // reach it as a computed value. With MUL: (7 - 2) * (2 + 2) = 20.
         return c.load(0).push(b).op(O::SUB).load(1).push(b).op(O::ADD).op(o).ret();
       },
       false},
      {"two load-constant terms joined and stored",
       [](Code c, std::uint16_t b, Opcode o) {
         // The varying operator sits in the second term, and the result replaces register 1, which
         // the first term has read. With SUB: 2 * 2 - (7 - 2) = -1.
         return c.load(1).push(b).op(O::MUL).load(0).push(b).op(o).op(O::SUB).store(1).load(1).ret();
       },
       false},
      {"two load-constant terms stored into a cleared register",
       [](Code c, std::uint16_t b, Opcode o) {
         // Register 2 has no value when the STORE comes, so any kind may go in and there is no old
         // value to compare kinds with. With SUB: (7 - 2) * (7 + 2) = 45.
         return c.clear(2).load(0).push(b).op(o).load(0).push(b).op(O::ADD).op(O::MUL).store(2).load(2).ret();
       },
       false},
      {"load-constant-operator, then a constant term, stored",
       [](Code c, std::uint16_t b, Opcode o) {
         // Two operators work one after the other on a single stack value, each with a constant on
         // its right. With MUL: 7 * 2 + 2 = 16.
         return c.load(0).push(b).op(o).push(b).op(O::ADD).store(1).load(1).ret();
       },
       false},
      {"a load-constant product, then the operator with a constant, stored over the left operand",
       [](Code c, std::uint16_t b, Opcode o) {
         // push(10) is the index of the Int 2, not the number 10. With SUB, 7 * 2 - 2 = 12 is
         // stored in register 0, which was read at the start; a failure on the way must leave it
         // unchanged.
         return c.load(0).push(10).op(O::MUL).push(b).op(o).store(0).load(0).ret();
       },
       false},
      {"constant-load-operator, then a constant term, stored",
       [](Code c, std::uint16_t b, Opcode o) {
         // The constant is the left operand here, which matters for every operator that is not
         // symmetric. With SUB: 2 - 7 = -5, then -5 + 2 = -3.
         return c.push(b).load(0).op(o).push(b).op(O::ADD).store(1).load(1).ret();
       },
       false},
      {"constant-load term joined to a constant by the operator and stored over the left operand",
       [](Code c, std::uint16_t b, Opcode o) {
         // The product starts with the constant and takes the variable second. With SUB, 2 * 2 - 2
         // = 2 goes into register 0, although the product read register 1.
         return c.push(b).load(1).op(O::MUL).push(b).op(o).store(0).load(0).ret();
       },
       false},
      {"load-constant-operator-store, then a jump",
       [](Code c, std::uint16_t b, Opcode o) {
         // The registers' set-up takes 12 bytes; LOAD, push, operator, STORE and JUMP take 12
         // more, and the push and RETURN to be skipped another 4, hence 12 + 16. A jump that is
         // not followed returns the Int 7 instead of the stored value, 5 for SUB.
         return c.load(0).push(b).op(o).store(1).jump(12 + 16).push(1).ret().load(1).ret();
       },
       false},
      {"load-constant-operator-store, then a jump to a clear and a jump",
       [](Code c, std::uint16_t b, Opcode o) {
         // The first jump lands on a CLEAR at 12 + 16; the CLEAR and the second JUMP take 5 bytes
         // and the next pair to be skipped 4, which gives 12 + 25. Clearing register 2 does not
         // touch the stored result, so it is still returned.
         return c.load(0)
             .push(b)
             .op(o)
             .store(1)
             .jump(12 + 16)
             .push(1)
             .ret()
             .clear(2)
             .jump(12 + 25)
             .push(1)
             .ret()
             .load(1)
             .ret();
       },
       false},
      {"load-constant-operator-store, then a jump to a clear of the stored register",
       [](Code c, std::uint16_t b, Opcode o) {
         // The same path, but the CLEAR hits the very register that was just stored into. The
         // final LOAD must then fail with kRegister, so the stored value may not be handed on past
         // the CLEAR.
         return c.load(0)
             .push(b)
             .op(o)
             .store(1)
             .jump(12 + 16)
             .push(1)
             .ret()
             .clear(1)
             .jump(12 + 25)
             .push(1)
             .ret()
             .load(1)
             .ret();
       },
       false},
      {"load-constant-operator, then a constant test",
       [](Code c, std::uint16_t b, Opcode o) {
         // The computed value goes straight into a comparison with the same constant. With SUB, 7
         // - 2 = 5 and 5 < 2 is false, so the jump goes to 12 + 17 and the result is Int 7; had it
         // held, Int 2.
         return c.load(0).push(b).op(o).push(b).op(O::LT).jump_if_false(12 + 17).push(10).ret().push(1).ret();
       },
       false},
      {"operator-store into a cleared register",
       [](Code c, std::uint16_t, Opcode o) {
         // The left operand is pushed from the pool because register 0 has just been unset. The
         // STORE then meets an empty register, after an operator that stands alone behind the NOP.
         return c.clear(0).push(1).load(1).op(O::NOP).op(o).store(0).load(0).ret();
       },
       false},
      {"a load-constant term joined to a variable and stored",
       [](Code c, std::uint16_t b, Opcode o) {
         // The variable is loaded first and waits below the term, so three values are on the stack
         // at the push. With MUL: 7 - 2 * 2 = 3 goes into register 2.
         return c.load(0).load(1).push(b).op(o).op(O::SUB).store(2).load(2).ret();
       },
       false},
      {"a variable joined to a load-constant term by the operator and stored over the variable",
       [](Code c, std::uint16_t b, Opcode o) {
         // Register 1 is both the left operand of the operator and the target of the STORE. With
         // SUB: 2 - 7 * 2 = -12.
         return c.load(1).load(0).push(b).op(O::MUL).op(o).store(1).load(1).ret();
       },
       false},
      {"a load-constant term joined to a variable and stored over a text",
       [](Code c, std::uint16_t b, Opcode o) {
         // Register 2 starts with "s", so a number computed correctly must still be refused with
         // kKindChange at the STORE. If the operator fails first, that failure's status counts
         // instead.
         return c.push(8).store(2).load(0).load(1).push(b).op(o).op(O::ADD).store(2).load(2).ret();
       },
       false},
      {"a load-constant term joined to an unset variable",
       [](Code c, std::uint16_t b, Opcode o) {
         // Register 2 was never set, so the first LOAD fails before anything of the term is
         // computed. The status must be kRegister even for pairs where the term itself would fail.
         return c.load(2).load(0).push(b).op(o).op(O::ADD).store(1).load(1).ret();
       },
       false},
      {"a load-constant term of an unset variable joined to a variable",
       [](Code c, std::uint16_t b, Opcode o) {
         // Now the unset register lies inside the term: the first LOAD succeeds and the second
         // ends the run.
         return c.load(0).load(2).push(b).op(o).op(O::ADD).store(1).load(1).ret();
       },
       false},
      // A loop's step and its back edge to the loop's test, which returns Int 2 when it holds
      // and Int 7 when the loop ends.
      {"a constant step, then the back edge of a loop on a constant",
       [](Code c, std::uint16_t b, Opcode o) {
         // The JUMP goes to the instruction right behind it, 12 bytes after the set-up, so that
         // step and test are linked like a loop's back edge without any repetition. With SUB the
         // step gives 5, and 5 < 2 is false: Int 7.
         return c.load(0)
             .push(b)
             .op(o)
             .store(2)
             .jump(12 + 12)
             .load(2)
             .push(b)
             .op(O::LT)
             .jump_if_false(12 + 25)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      {"a variable step, then the back edge of a loop on a variable",
       [](Code c, std::uint16_t, Opcode o) {
         // Step and test both use two variables, and the test reads the value the step has just
         // stored. With SUB, register 0 becomes 7 - 2 = 5, and 5 >= 2 holds: Int 2.
         return c.load(0)
             .load(1)
             .op(o)
             .store(0)
             .jump(12 + 11)
             .load(0)
             .load(1)
             .op(O::GE)
             .jump_if_false(12 + 23)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      {"a constant step stored over a text, then the back edge of a loop on a variable",
       [](Code c, std::uint16_t b, Opcode o) {
         // The STORE into a register holding "s" comes before the jump, so its failure must end
         // the run there and the test behind the back edge may not be looked at. The text's push
         // and STORE add 6 bytes, which moves the targets to 12 + 18 and 12 + 30.
         return c.push(8)
             .store(2)
             .load(0)
             .push(b)
             .op(o)
             .store(2)
             .jump(12 + 18)
             .load(2)
             .load(1)
             .op(O::LT)
             .jump_if_false(12 + 30)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      {"a variable step, then the back edge of a loop on an unset variable and a constant",
       [](Code c, std::uint16_t b, Opcode o) {
         // The step succeeds and is stored; only the test behind the jump then reads a register
         // that was never set. The budget spent up to that LOAD must be the same as for single
         // instructions.
         return c.load(0)
             .load(1)
             .op(o)
             .store(0)
             .jump(12 + 11)
             .load(2)
             .push(b)
             .op(O::LT)
             .jump_if_false(12 + 24)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      {"a variable step, then the back edge of a loop on a variable and an unset one",
       [](Code c, std::uint16_t, Opcode o) {
         // As above, but the test's first operand is good and its second is unset, so one value is
         // already on the stack when the run fails.
         return c.load(0)
             .load(1)
             .op(o)
             .store(0)
             .jump(12 + 11)
             .load(0)
             .load(2)
             .op(O::LT)
             .jump_if_false(12 + 23)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      {"a step by an unset variable, then the back edge of a loop on a variable",
       [](Code c, std::uint16_t, Opcode o) {
         // Here the step itself fails on its second LOAD, so neither the STORE nor the jump may
         // have any effect.
         return c.load(0)
             .load(2)
             .op(o)
             .store(0)
             .jump(12 + 11)
             .load(0)
             .load(1)
             .op(O::LT)
             .jump_if_false(12 + 23)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      {"a step by an Int, then the back edge of a loop comparing with a variable",
       [](Code c, std::uint16_t, Opcode o) {
         // The step always uses the Int 2 whatever the pair, while the test compares with register
         // 1. A Double or a text in register 1 thus meets an Int step in the same sequence.
         return c.load(0)
             .push(10)
             .op(o)
             .store(0)
             .jump(12 + 12)
             .load(0)
             .load(1)
             .op(O::LT)
             .jump_if_false(12 + 24)
             .push(10)
             .ret()
             .push(1)
             .ret();
       },
       false},
      // Tests: Int 2 when the condition held, Int 7 when the jump was taken (code length 10 + 13).
      {"operator-jump",
       [](Code c, std::uint16_t, Opcode o) {
         // In this and the following tests the jump skips the push of Int 2 and its RETURN, 4
         // bytes. Here the test takes 2 + 2 + 1 + 1 + 3 = 9, so the target is 12 + 13.
         return c.load(0).load(1).op(O::NOP).op(o).jump_if_false(12 + 13).push(10).ret().push(1).ret();
       },
       true},
      {"constant-operator-jump",
       [](Code c, std::uint16_t b, Opcode o) {
         // The push is one byte longer than the second LOAD it replaces, so the target moves to 12
         // + 14.
         return c.load(0).op(O::NOP).push(b).op(o).jump_if_false(12 + 14).push(10).ret().push(1).ret();
       },
       true},
      {"load-constant-operator-jump",
       [](Code c, std::uint16_t b, Opcode o) {
         return c.load(0).push(b).op(o).jump_if_false(12 + 13).push(10).ret().push(1).ret();
       },
       true},
      {"load-load-operator-jump",
       [](Code c, std::uint16_t, Opcode o) {
         return c.load(0).load(1).op(o).jump_if_false(12 + 12).push(10).ret().push(1).ret();
       },
       true},
      {"a remainder tested against a constant",
       [](Code c, std::uint16_t b, Opcode o) {
         // The remainder stays on the stack and becomes the left operand of the comparison. For 7
         // and 2 with LT: 7 % 2 = 1 and 1 < 2 holds, so the result is Int 2. A zero divisor has to
         // fail before the comparison.
         return c.load(0).push(b).op(O::MOD).push(b).op(o).jump_if_false(12 + 17).push(10).ret().push(1).ret();
       },
       true},
      {"an operator-jump whose target lies beyond the code",
       [](Code c, std::uint16_t, Opcode o) {
         // The target lies outside the code and matters only when the condition is false: for 7
         // and 2, GE returns Int 2 while LT ends with kJumpTarget.
         return c.load(0).load(1).op(O::NOP).op(o).jump_if_false(99).push(10).ret();
       },
       true},
  };
  // The arithmetic set leaves ADD to the fixed part of the shapes and has DIV and MOD, which fail
  // on operands that the others accept.
  const Opcode arith[] = {O::DIV, O::MOD, O::MUL, O::SUB};
  const Opcode tests[] = {O::LT, O::GE, O::EQ, O::NE};
  int completed = 0;
  int images = 0;
  for (const Shape& shape : shapes) {
    for (const Pair& pr : pairs) {
      // A test shape needs an operator that leaves a Bool for its conditional jump, so it gets the
      // comparisons, and all others the arithmetic. Both lists are turned into spans because the
      // two branches of the conditional must have one type.
      for (Opcode o : shape.test ? std::span<const Opcode>(tests) : std::span<const Opcode>(arith)) {
        // Push and STORE twice make the 12 bytes that every jump target in the shapes starts from;
        // a change to this set-up moves them all.
        const Code code = shape.make(Code{}.push(pr.a).store(0).push(pr.b).store(1), pr.b, o);
        // The third register is never set here, so shapes that read register 2 without storing
        // into it first meet an unset register.
        const Bytes img = testing::image(pool, fn(0, 3, code));
        SCOPED_TRACE(std::string(shape.what) + ", constants " + std::to_string(pr.a) + " and " + std::to_string(pr.b) +
                     ", opcode " + std::to_string(op_byte(o)));
        // Each image runs 17 * 4 = 68 times. Cap 3 matters for shapes that keep one value below
        // two operands, caps 1 and 2 for stopping inside a sequence.
        ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 16, {1, 2, 3, 64}, nullptr, completed));
        ++images;
      }
    }
  }
  // An image that completes does so at several budgets and caps, while many pairs fail by design,
  // so only a lower bound is checked. It would catch shapes that all fail for a wrong jump target.
  EXPECT_GT(completed, images) << "most shapes complete at the larger budgets";

  // A conditional jump on a variable: true, false, a value that is not a Bool (303), and unset (0).
  auto set_or_clear = [](Code c, std::uint16_t k, std::uint8_t r) {
    // Both forms are 6 bytes long: push and STORE are 3 + 3, CLEAR and four NOPs 2 + 4. The jump
    // targets below can so be fixed numbers whichever form is used. Index 0, main's hash, stands
    // for "leave the register unset".
    return k != 0 ? c.push(k).store(r) : c.clear(r).op(O::NOP).op(O::NOP).op(O::NOP).op(O::NOP);
  };
  for (std::uint16_t k : {9, 11, 1, 0}) {
    const Bytes img =
        testing::image(pool, fn(0, 1, set_or_clear(C(), k, 0).load(0).jump_if_false(15).push(10).ret().push(1).ret()));
    ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 8, {1, 2}, nullptr, completed));
    // Then, where it holds, a test of a variable (Int 7, "s", 2.5, unset, a register beyond the
    // count) against a constant.
    for (std::uint16_t j : {1, 8, 5, 0, 2}) {
      Code c = set_or_clear(C(), k, 0);
      c = set_or_clear(c, j, 1);
      // Both conditional jumps go to byte 30, where Int 7 is returned. The set-up ends at 12, the
      // first jump at 17, the second test at 26 and the return of Int 2 at 30. For 2.5 the
      // comparison is GE, so 2.5 >= 2 holds; with 7, 7 < 2 does not.
      c.load(0).jump_if_false(30).load(j == 2 ? 2 : 1).push(10).op(j == 5 ? O::GE : O::LT).jump_if_false(30);
      c.push(10).ret().push(1).ret();
      ASSERT_EQ(c.size(), 34U);
      ASSERT_NO_FATAL_FAILURE(
          agree_at_every_budget_and_cap(testing::image(pool, fn(0, 2, c)), 14, {1, 2, 3}, nullptr, completed));
    }
  }
  // Clearing a register at the end of a loop body (i = 0, 2, 4, 6), and a register beyond the
  // count; then the same reached by a jump (a branch left at the end of the body), also with a
  // back edge that lies beyond the code.
  for (std::uint8_t r : {1, 3}) {
    Code loop = C().push(2).store(0);  // i = 0
    // Byte 35 is the LOAD after the loop: the set-up ends at 6, this test at 15, the step at 24,
    // the text's push and STORE at 30, the CLEAR at 32 and the JUMP at 35.
    loop.load(0).push(1).op(O::LT).jump_if_false(35);
    // The body puts "s" into register 1, and with r = 1 the CLEAR takes it away again on each
    // turn, so a text has to be released there. With r = 3 the CLEAR names a register the function
    // does not have and the first turn ends with kRegister.
    loop.load(0).push(10).op(O::ADD).store(0).push(8).store(1).clear(r).jump(6);
    loop.load(0).ret();
    ASSERT_EQ(loop.size(), 38U);
    const Bytes img = testing::image(pool, fn(0, 2, loop));
    // With r = 1 the run takes 2 instructions to start, 12 for each of four turns, 4 for the last
    // test and 2 to return, 56 in all, so the largest budgets let it finish.
    ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 60, {1, 2}, nullptr, completed));
    for (std::uint16_t back : {6, 99}) {
      Code jumped = C().push(2).store(0);
      jumped.load(0).push(1).op(O::LT).jump_if_false(38);
      // The added JUMP goes to the CLEAR right behind it, at byte 33, and moves the loop's exit
      // from 35 to 38. With `back` at 99 the CLEAR is still carried out, and then the back edge
      // ends the run with kJumpTarget.
      jumped.load(0).push(10).op(O::ADD).store(0).push(8).store(1).jump(33).clear(r).jump(back);
      jumped.load(0).ret();
      ASSERT_EQ(jumped.size(), 41U);
      ASSERT_NO_FATAL_FAILURE(
          agree_at_every_budget_and_cap(testing::image(pool, fn(0, 2, jumped)), 70, {1, 2}, nullptr, completed));
    }
  }
  Vm vm;
  // An Int is no condition, not even one different from 0, and the target 10 would be inside the
  // code, so the status can only come from the value.
  EXPECT_EQ(vm.run(testing::image(pool, fn(0, 1, C().push(1).store(0).load(0).jump_if_false(10)))), status::kCondition);
  EXPECT_EQ(vm.run(testing::image(pool, fn(0, 1, C().push(11).store(0).load(0).jump_if_false(99)))),
            status::kJumpTarget);

  // The steps that store keep the STORE's depth byte: a term joined to a variable, a loop's
  // step by a constant and by a variable (r2 = 7 + 7 % 2; r2 counted from 0 while below 7, by 7
  // and by 2).
  const Code stores[] = {
      C().push(1).store(0).load(0).load(0).push(10).op(O::MOD).op(O::ADD).store(2, 3).ret(),
      C().push(2)
          .store(2)
          .load(2)
          .push(1)
          .op(O::LT)
          .jump_if_false(27)
          .load(2)
          .push(1)
          .op(O::ADD)
          .store(2, 3)
          .jump(6)
          .push(1)
          .ret(),
      C().push(2)
          .store(2)
          .push(1)
          .store(1)
          .push(10)
          .store(0)
          .load(2)
          .load(1)
          .op(O::LT)
          .jump_if_false(37)
          .load(2)
          .load(0)
          .op(O::ADD)
          .store(2, 3)
          .jump(18)
          .push(1)
          .ret(),
  };
  // Each counter's first STORE is written without a depth, while the STORE of the step passes 3.
  // Reading 3 at the end shows that the combined step kept its own byte and did not carry over the
  // one from before the loop.
  for (const Code& c : stores) {
    ASSERT_EQ(vm.run(testing::image(pool, fn(0, 3, c))), status::kOk);
    EXPECT_EQ(vm.registers()[2].depth, 3);
  }
}

TEST(VmSequences, LinearCombinationsByDoublesAgreeAtEveryBudgetAndStackCap) {
  // x * 0.5 + y * -0.25, pushed, stored, and plus a constant and stored, over every kind of
  // operand and target. Pool: 0 main, 1 Double 0.5, 2 Double -0.25, 3 Double 1.5, 4 Int 3, 5 "s",
  // 6 true.
  const std::vector<Constant> pool = {
      testing::hash_const("main"), 0.5, -0.25, 1.5, std::int64_t{3}, std::string("s"), true};
  // A shape appends what happens to the combination once it is on the stack. Where `stored` is not
  // -1, the depth byte of that register is checked after a completed run.
  struct Shape {
    const char* what;
    Code (*make)(Code);
    int stored;  // the register stored into with depth byte 1, or -1
  };
  // The common part of all shapes, ending with the ADD. For x = 0.5 and y = 1.5 it gives 0.25 -
  // 0.375 = -0.125.
  auto linear = [](Code c) { return c.load(0).push(1).op(O::MUL).load(1).push(2).op(O::MUL).op(O::ADD); };
  // From -0.125, adding the Double 1.5 gives 1.375 and adding the Int 3 gives 2.875. The shape
  // that stores over register 0 overwrites x after it has been read. The last one adds the 1.5
  // lying below everything else: 1.375 + 1.5 = 2.875.
  const Shape shapes[] = {
      {"pushed", [](Code c) { return c.op(O::NOP).ret(); }, -1},
      {"stored", [](Code c) { return c.store(2, 1).load(2).ret(); }, 2},
      {"plus a Double, stored", [](Code c) { return c.push(3).op(O::ADD).store(2, 1).load(2).ret(); }, 2},
      {"plus an Int, stored", [](Code c) { return c.push(4).op(O::ADD).store(2, 1).load(2).ret(); }, 2},
      {"plus a Double, stored over the first operand",
       [](Code c) { return c.push(3).op(O::ADD).store(0, 1).load(0).ret(); }, 0},
      {"plus a Double, then another operator", [](Code c) { return c.push(3).op(O::SUB).store(2, 1).load(2).ret(); },
       2},
      {"plus a Double, added to what the stack holds",
       [](Code c) { return c.push(3).op(O::ADD).op(O::ADD).store(2, 1).load(2).ret(); }, 2},
  };
  // The operands' constants (0: unset), then the target's (0: unset).
  const std::uint16_t operands[][2] = {{1, 3}, {4, 3}, {3, 4}, {5, 3}, {3, 6}, {0, 3}, {3, 0}};
  int completed = 0;
  for (const Shape& shape : shapes) {
    for (const auto& xy : operands) {
      // Register 2 starts unset, as a Double or as the text "s". The text makes a STORE into it
      // fail after the whole combination has been computed, so the status must be kKindChange and
      // not kOk.
      for (std::uint16_t target : {0, 3, 5}) {
        Code c;
        // Registers 0 and 1 receive x and y. An operand left unset makes its LOAD fail, the second
        // one with the first product already waiting on the stack.
        for (std::uint8_t r = 0; r < 2; ++r) {
          if (xy[r] != 0)
            c.push(xy[r]).store(r);
          else
            c.clear(r).op(O::NOP).op(O::NOP).op(O::NOP).op(O::NOP);
        }
        if (target != 0) c.push(target).store(2);
        c.push(3);  // a value below, for the last shape
        const Bytes img = testing::image(pool, fn(0, 3, shape.make(linear(c))));
        SCOPED_TRACE(std::string(shape.what) + ", operands " + std::to_string(xy[0]) + " and " + std::to_string(xy[1]) +
                     ", target " + std::to_string(target));
        // Cap 4 is the smallest that can succeed: the value below, the first product, y and its
        // factor are on the stack together. Caps 1 to 3 stop the run at different places inside
        // the combination.
        ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(img, 22, {1, 2, 3, 4, 64}, nullptr, completed));
        // A further run with default limits, since the sweep above keeps its machine to itself and
        // the registers have to be inspected here. Combinations that end with a failure have no
        // depth to check.
        Vm vm;
        if (shape.stored >= 0 && vm.run(img) == status::kOk) {
          EXPECT_EQ(vm.registers()[static_cast<std::size_t>(shape.stored)].depth, 1) << "the STORE's depth byte";
        }
      }
    }
  }
  EXPECT_GT(completed, 100);
}

TEST(VmSequences, InstructionsWithOperandsOutOfRangeEndAsTheirInstructionsAtEveryBudgetAndStackCap) {
  // Pool: 0 main, 1 Int 1, 2 Int max, 3 "s", 4 Double 2.5, 5 Int 10 (as image_of); main has 2 registers.
  const std::vector<Constant> pool = {testing::hash_const("main"),
                                      std::int64_t{1},
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::string("s"),
                                      2.5,
                                      std::int64_t{10}};
  // Main alone is not enough for these cases: some of them need a callee whose register count
  // differs from main's.
  struct OutCase {
    const char* what;
    Code main;
    std::vector<ImageFunction> functions;
  };
  // Each operand is taken to its boundary and one step over it: the pool ends at index 5, main's
  // registers at 1, and a code of 7 bytes may be left by jump(7) but not by jump(8). The cases
  // with an empty stack or a text condition have two faults at once, so they also settle which
  // check comes first.
  std::vector<OutCase> cases = {
      {"a constant one past the pool", C().push(1).push(6).ret(), {}},
      {"a native named by a constant one past the pool", C().push(1).native(6, 1).ret(), {}},
      {"a load one past the registers", C().push(1).store(0).load(2).ret(), {}},
      {"a clear one past the registers", C().push(1).clear(2).ret(), {}},
      {"a store of a text one past the registers", C().push(1).push(3).store(2).ret(), {}},
      {"a store one past the registers on an empty stack", C().store(2).ret(), {}},
      {"a jump to the end", C().push(1).jump(7).ret(), {}},
      {"a jump one past the end", C().push(1).jump(8).ret(), {}},
      {"a jump into a constant's index, read as a constant past the pool", C().jump(4).push(0x0102).ret(), {}},
      {"a jump into a constant's index at the end, read as a truncated instruction", C().jump(5).push(0x0101), {}},
      {"a jump to an operand byte that is no instruction", C().jump(4).push(0x00FF).ret(), {}},
      {"a conditional jump past the end, not taken", C().push(1).push(1).op(O::EQ).jump_if_false(99).push(5).ret(), {}},
      {"a conditional jump past the end, taken", C().push(1).push(5).op(O::EQ).jump_if_false(99).push(5).ret(), {}},
      {"a conditional jump past the end of a text", C().push(3).jump_if_false(99).ret(), {}},
      {"a conditional jump past the end on an empty stack", C().jump_if_false(99).ret(), {}},
      {"a conditional jump to the end, taken", C().push(1).push(1).op(O::EQ).op(O::NEG).jump_if_false(11), {}},
      // The callee's own register count decides, not the caller's.
      {"a callee storing one past its registers", C().push(1).call(1, 1).ret(), {fn(1, 1, C().load(0).store(1).ret())}},
      {"a callee loading one past its registers", C().push(1).call(1, 1).ret(), {fn(1, 1, C().load(1).ret())}},
      {"a callee using its last register",
       C().push(1).call(1, 1).ret(),
       {fn(1, 3, C().load(0).store(2).load(2).ret())}},
  };
  // Every instruction with operands, cut short at the end of the code by each number of bytes.
  for (O o : {O::PUSH_CONST, O::JUMP, O::JUMP_IF_FALSE, O::STORE, O::LOAD, O::CLEAR, O::CALL_NATIVE, O::CALL}) {
    // The opcode table says how many operand bytes belong to an instruction, and every shorter
    // number is tried. CALL has three, so it is cut after 0, 1 and 2 of them.
    for (std::uint8_t given = 0; given < kOpcodeTable[op_byte(o)].operand_bytes; ++given) {
      // 1 == 1 leaves a Bool on the stack, so a cut JUMP_IF_FALSE or STORE has a value to work on
      // and the cut is what ends the run. It also puts the cut instruction right behind a
      // comparison, where the two could be taken as one step.
      Code c = C().push(1).push(1).op(O::EQ).op(o);
      for (std::uint8_t b = 0; b < given; ++b) c.u8(0);
      cases.push_back({"a truncated instruction", c, {}});
    }
  }
  int completed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", code size " + std::to_string(c.main.size()));
    // Main gets two registers here, which the cases one past the registers count on.
    ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(testing::image(pool, fn(0, 2, c.main), c.functions), 12,
                                                          {1, 2, 64}, nullptr, completed));
  }
  EXPECT_GT(completed, 0);
}

TEST(VmSequences, AFunctionReturningAnOperationEndsAsItsInstructionsAtEveryBudgetAndStackCap) {
  // Pool: 0 main, 1 f, 2 Int 7, 3 Int 0, 4 Int max, 5 Double 2.5, 6 "s".
  const std::vector<Constant> pool = {testing::hash_const("main"),
                                      testing::hash_const("f"),
                                      std::int64_t{7},
                                      std::int64_t{0},
                                      std::numeric_limits<std::int64_t>::max(),
                                      2.5,
                                      std::string("s")};
  // Indices into the pool: 7 and 7, 7 and 0 for a zero divisor, the largest Int and 7 for an
  // overflow in ADD, a Double on either side, and a text that no operator here can join with an
  // Int.
  const std::uint16_t pairs[][2] = {{2, 2}, {2, 3}, {4, 2}, {5, 2}, {2, 5}, {6, 2}};
  int completed = 0;
  for (const auto& pr : pairs) {
    for (Opcode o : {O::ADD, O::SUB, O::DIV, O::MOD}) {
      // f(a, b) returns a op b, into main's stack above a value, and as main itself.
      const auto f = fn(1, 2, C().load(0).load(1).op(o).ret());
      // The first 7 stays below the arguments and is the left operand of the final SUB. For two
      // sevens with ADD: 7 - (7 + 7) = -7. A call that disturbed the caller's stack would change
      // that value or end with kStackEmpty.
      const Code calls = C().push(2).push(pr[0]).push(pr[1]).call(1, 2).op(O::SUB).ret();
      SCOPED_TRACE("constants " + std::to_string(pr[0]) + " and " + std::to_string(pr[1]) + ", opcode " +
                   std::to_string(op_byte(o)));
      // The whole run is ten instructions, six in main and four in f, so budget 10 is the one that
      // just completes it. Cap 2 already stops at main's third push.
      ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(testing::image(pool, fn(0, 0, calls), {f}), 10,
                                                            {2, 3, 4, 64}, nullptr, completed));
      // The same four instructions as in f, now ending main itself, so the RETURN finds no caller
      // to go back to. f stays in the image but is not called.
      const Code alone = C().push(pr[0]).store(0).push(pr[1]).store(1).load(0).load(1).op(o).ret();
      ASSERT_NO_FATAL_FAILURE(
          agree_at_every_budget_and_cap(testing::image(pool, fn(0, 2, alone), {f}), 10, {1, 2, 3}, nullptr, completed));
    }
  }
  EXPECT_GT(completed, 0);
}

TEST(VmSequences, CallsAndReturnsEndAsTheirInstructionsAtEveryBudgetAndStackCap) {
  // Pool: 0 main, 1 f, 2 g, 3 Int 0, 4 Int 1, 5 "s", 6 Int 19, 7 Int 20, 8 Double 2.5.
  const std::vector<Constant> pool = {testing::hash_const("main"),
                                      testing::hash_const("f"),
                                      testing::hash_const("g"),
                                      std::int64_t{0},
                                      std::int64_t{1},
                                      std::string("s"),
                                      std::int64_t{19},
                                      std::int64_t{20},
                                      2.5};
  // The branch for n != 0 of both functions below, after their case of n == 0: f(n - 1) + 1.
  const auto then_one_more = [](Code n_is_0) {
    // Calls function 1 again with n - 1, so both functions built from it must have id 1. The
    // addition comes after the call, which keeps every frame open until the innermost call has
    // returned.
    return n_is_0.load(0).push(4).op(O::SUB).call(1, 1).push(4).op(O::ADD).ret();
  };
  // f(n) = n == 0 ? 0 : f(n - 1) + 1: n = 19 reaches the deepest call that may be made, 20 one more.
  const auto depth = fn(1, 1, then_one_more(C().load(0).push(3).op(O::EQ).jump_if_false(13).push(3).ret()));
  // g(n) = n == 0 ? h(n, 1) : g(n - 1) + 1, h(a, b) = a + b: n = 18 calls h from the deepest frame
  // that may call, 19 one deeper.
  const auto leaf_at_depth =
      fn(1, 1, then_one_more(C().load(0).push(3).op(O::EQ).jump_if_false(19).load(0).push(4).call(2, 2).ret()));
  // Two LOADs, an operator and a RETURN make up a whole function. This is h in the description
  // above, with id 2.
  const auto sum = fn(2, 2, C().load(0).load(1).op(O::ADD).ret());
  struct CallCase {
    const char* what;
    Code main;
    std::vector<ImageFunction> functions;
  };
  // f(19) opens 20 calls, from n = 19 down to 0, and returns 19; f(20) would need a twenty-first.
  // For the other function, 19 - 1 = 18 gives 19 open calls and h is the twentieth, while 19 makes
  // h one too many. Even a callee that only adds two registers must therefore count as a call. The
  // rest vary what is passed, what the callee leaves behind and how it ends; running off the end
  // gives Int 0, so 1 - 0 = 1 comes back there.
  const std::vector<CallCase> cases = {
      {"recursion to the deepest call", C().push(6).call(1, 1).ret(), {depth}},
      {"recursion one call deeper", C().push(7).call(1, 1).ret(), {depth}},
      {"an operation's function called from the deepest frame",
       C().push(6).push(4).op(O::SUB).call(1, 1).ret(),
       {leaf_at_depth, sum}},
      {"an operation's function called one frame deeper", C().push(6).call(1, 1).ret(), {leaf_at_depth, sum}},
      {"an operation's function with a text as an argument it does not name",
       C().push(4).push(4).push(5).call(1, 3).push(5).op(O::POP).ret(),
       {fn(1, 3, C().load(0).load(1).op(O::ADD).ret())}},
      {"an operation's function naming a register no argument set",
       C().push(4).call(1, 1).ret(),
       {fn(1, 2, C().load(0).load(1).op(O::ADD).ret())}},
      {"a callee leaving texts on its stack and in its registers",
       C().push(4).push(5).call(1, 2).push(4).push(5).call(1, 2).op(O::EQ).ret(),
       {fn(1, 3, C().push(5).store(2).load(1).load(0).push(5).load(1).ret())}},
      {"a callee running off its end",
       C().push(4).push(4).push(8).call(1, 2).op(O::SUB).ret(),
       {fn(1, 2, C().load(1).load(0))}},
      {"a register the callee before set is unset in the next callee",
       C().push(4).push(5).call(1, 2).op(O::POP).call(2, 0).ret(),
       {fn(1, 2, C().load(1).ret()), fn(2, 2, C().load(1).ret())}},
      {"arguments beyond the callee's registers",
       C().push(4).push(4).push(4).call(1, 3).ret(),
       {fn(1, 2, C().load(0).ret())}},
      {"fewer values than arguments", C().push(4).call(1, 2).ret(), {fn(1, 2, C().load(0).ret())}},
      {"no value for one argument", C().call(1, 1).ret(), {fn(1, 2, C().load(0).ret())}},
      {"fewer values than arguments, the caller's own below the callee's",
       C().push(4).call(1, 1).ret(),
       {fn(1, 2, C().push(4).call(2, 2).ret()), fn(2, 2, C().load(0).ret())}},
      {"a callee that does not exist", C().push(4).call(9, 1).ret(), {}},
      {"an operator failing inside a callee",
       C().push(5).push(4).call(1, 2).ret(),
       {fn(1, 2, C().load(0).load(1).op(O::SUB).ret())}},
      {"a kind change inside a callee", C().push(5).call(1, 1).ret(), {fn(1, 1, C().push(4).store(0).ret())}},
      {"a variable as the last argument",
       C().push(5).store(0).push(4).load(0).call(1, 2).ret(),
       {fn(1, 2, C().load(1).load(0).ret())}},
      {"an unset variable as the last argument",
       C().clear(0).push(4).load(0).call(1, 2).ret(),
       {fn(1, 2, C().load(1).ret())}},
      {"a variable as the only argument of a callee that does not exist",
       C().push(4).store(0).load(0).call(9, 1).ret(),
       {}},
      {"a variable as an argument beyond the callee's registers",
       C().push(4).store(0).load(0).call(1, 1).ret(),
       {fn(1, 0, C().push(4).ret())}},
      {"a call with no arguments into more registers than the caller's",
       C().push(4).store(0).call(1, 0).load(0).op(O::ADD).ret(),
       {fn(1, 6, C().push(4).store(5).load(5).ret())}},
  };
  int completed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The longest run, f(19), takes 3 instructions in main, 11 in each of 19 frames and 6 in the
    // last, 218 together, so the sweep to 260 covers its end. Main has one register, which the
    // cases with a variable as an argument use.
    ASSERT_NO_FATAL_FAILURE(agree_at_every_budget_and_cap(testing::image(pool, fn(0, 1, c.main), c.functions), 260,
                                                          {1, 2, 3, 4, 64}, nullptr, completed));
  }
  EXPECT_GT(completed, 0);
}

TEST(VmSequences, CallersFindTheirStackAgainAfterItGrewInACallee) {
  // main holds 150 values and calls f, which holds 100 and calls g, which pushes 100 more: the stack
  // grows (past its first 256 slots) inside g, with two callers waiting. Each adds up what it
  // holds and what its callee returned: 350. Then once with one addition too many in main, once
  // in f: the stack is empty there (308) only if the caller's stack base moved with the stack.
  const std::vector<Constant> pool = {testing::hash_const("main"), testing::hash_const("f"), testing::hash_const("g"),
                                      std::int64_t{1}};
  // Builds a function that pushes `ones` times the Int 1, calls `callee` unless it is 0, adds
  // everything up and returns the sum.
  auto sum_of = [](int ones, std::uint16_t callee, bool one_too_many) {
    Code c;
    for (int i = 0; i < ones; ++i) c.push(3);
    if (callee != 0) c.call(callee, 0);
    // n values need n - 1 additions, and the callee's result is one value more. So 100 ones alone
    // take 99 additions, and 150 ones with a callee take 150. The extra addition finds only one
    // value in its own frame and may not reach into the caller's.
    for (int i = callee != 0 ? 0 : 1; i < ones + (one_too_many ? 1 : 0); ++i) c.op(O::ADD);
    return c.ret();
  };
  const Value total = Value::from_int(350);
  for (int too_many = 0; too_many < 3; ++too_many) {
    SCOPED_TRACE("one addition too many in function " + std::to_string(too_many));
    // Main has number 1 and f number 2 in this count, and 0 means that no function has an addition
    // too many. g never gets one, since it is the function in which the stack grows and not one
    // that waits.
    const Bytes img = testing::image(pool, fn(0, 0, sum_of(150, 1, too_many == 1)),
                                     {fn(1, 0, sum_of(100, 2, too_many == 2)), fn(2, 0, sum_of(100, 0, false))});
    int completed = 0;
    // g takes 200 instructions, f 202 and main 302, which gives 704. Budget 400 ends inside g
    // after the stack has grown, and 703 ends just before main's RETURN.
    for (std::uint64_t budget : {0, 400, 703, 704, 710}) {
      for (std::size_t cap : {300, 349, 350, 65536}) {
        Vm vm;  // a new machine each time: its stack grows once, in this run
        ASSERT_NO_FATAL_FAILURE(agree_with_reference(vm, img, budget, cap, &total, completed));
      }
    }
    // Only the budgets 704 and 710 with the caps 350 and 65536 let the run finish, hence 2 * 2.
    // Cap 349 fails at g's last push. With an addition too many no run may complete.
    EXPECT_EQ(completed, too_many == 0 ? 2 * 2 : 0) << "704 instructions; 350 values at the deepest";
  }
}

TEST(VmSequences, ArrayAndMapAccessAgreeWithTheNativesAtEveryBudgetAndStackCap) {
  // Pool: 0 main, 1 Int 0, 2 Int 1, 3 Int 3, 4..10 the natives, 11 a 70-byte key, 12 "k", 13 Int -1,
  // 14 Double 2.5, 15 "s", 16 Int 2.
  const std::vector<Constant> pool = {testing::hash_const("main"),
                                      std::int64_t{0},
                                      std::int64_t{1},
                                      std::int64_t{3},
                                      testing::hash_const("array::new"),
                                      testing::hash_const("array::append"),
                                      testing::hash_const("array::get_at"),
                                      testing::hash_const("array::put_at"),
                                      testing::hash_const("map::new"),
                                      testing::hash_const("map::put"),
                                      testing::hash_const("map::get"),
                                      std::string(70, 'x'),
                                      std::string("k"),
                                      std::int64_t{-1},
                                      2.5,
                                      std::string("s"),
                                      std::int64_t{2}};
  // r0 := [1, 3] (and an inner array at index 2), r1 := 1, r2 := {long key: 3, "k": 1}, r3 its keys;
  // r4 is free.
  Code prologue;
  // Register 0 is created empty and filled by appends, not made in one call, so the array passes
  // through growth before the tests use it. Each append's result is dropped, to leave the stack
  // empty for the body.
  prologue.native(4, 0).store(0);
  prologue.load(0).push(2).native(5, 2).op(O::POP);
  prologue.load(0).push(3).native(5, 2).op(O::POP);
  // The inner array is made while the outer one already lies on the stack as the first argument,
  // and afterwards only the outer array holds it.
  prologue.load(0).native(4, 0).native(5, 2).op(O::POP);
  prologue.push(2).store(1);
  prologue.native(8, 0).store(2);
  prologue.load(2).push(11).push(3).native(9, 3).op(O::POP);
  prologue.load(2).push(12).push(2).native(9, 3).op(O::POP);
  // "s" is deliberately not a key of the map, so the third element serves as the absent key in
  // look-ups by element.
  prologue.push(11).push(12).push(15).native(4, 3).store(3);  // r3 := [long key, "k", "s"]
  // Joins the prologue and a body into main. Jump targets are absolute, so a body with jumps must
  // add the prologue's size to its own offsets. Register 4 is unset at the start of a body unless
  // the body sets it.
  auto with = [&](const Code& body) {
    Code c = prologue;
    c.then(body);
    return testing::image(pool, fn(0, 5, c));
  };
  const std::uint64_t start = 33;  // instructions of the prologue
  // r_into = array::get_at(r0, r1), then the test r_x o r_y: Int 1 when it held, else 3.
  auto tested = [&](Code pre, std::uint8_t into, std::uint8_t x, std::uint8_t y, Opcode o) {
    // `pre` comes before the sequence and shifts it, so its size is part of the base as well. It
    // must leave the stack as the sequence expects to find it, or with extra values below.
    const auto at = static_cast<std::uint16_t>(prologue.size() + pre.size());
    // From the base, the read and its STORE take 11 bytes, the test and its jump 8, the push of
    // Int 1 and the JUMP 6, so the other push is at 25 and the common RETURN at 28. With r0[1] = 3
    // read into register 4, 3 > 1 holds and Int 1 is returned.
    return pre.load(0)
        .load(1)
        .native(6, 2)
        .store(into)
        .load(x)
        .load(y)
        .op(o)
        .jump_if_false(at + 25)
        .push(2)
        .jump(at + 28)
        .push(3)
        .ret();
  };
  // array::put_at(a, i o k, array::get_at(b, k2)), its result dropped.
  auto put_field = [](std::uint8_t a, std::uint8_t i, std::uint16_t k, Opcode o, std::uint8_t b, std::uint16_t k2) {
    // `k` and `k2` are pool indices. put_field(0, 1, 2, O::SUB, 0, 16) thus means r0[1 - 1] =
    // r0[2]: the inner array also becomes element 0 and is then held twice by the same array. The
    // outer array is loaded first and waits below while index and value are computed.
    return C().load(a).load(i).push(k).op(o).load(b).push(k2).native(6, 2).native(7, 3).op(O::POP);
  };
  // Two rules hold for this list. Every body ends with a RETURN, because the reference count check
  // further down cuts off the last byte and appends its own ending. The bodies at positions 0, 1,
  // 5 and 13 are picked by number below, so a new one placed before them changes what those checks
  // run.
  const std::vector<std::pair<const char*, Code>> bodies = {
      // get_at: from two variables, from the stack, then a put_at and its result dropped.
      {"element sum", C().load(0).load(1).native(6, 2).load(0).push(1).native(6, 2).op(O::ADD).ret()},
      {"put then get",
       C().load(0).load(1).push(3).push(2).op(O::ADD).native(7, 3).op(O::POP).load(0).load(1).native(6, 2).ret()},
      {"put's result", C().load(0).push(1).push(14).native(7, 3).ret()},
      {"put over an inner array",
       C().load(0).push(16).push(2).native(7, 3).op(O::POP).load(0).push(16).native(6, 2).ret()},
      {"get from an array only the stack holds", C().push(3).native(4, 1).push(1).native(6, 2).ret()},
      {"get beyond the end", C().load(0).push(3).native(6, 2).ret()},
      {"get at -1", C().load(0).push(13).native(6, 2).ret()},
      {"get at a Double", C().load(0).push(14).native(6, 2).ret()},
      {"get from a number", C().load(1).load(1).native(6, 2).ret()},
      {"get with one value", C().load(1).native(6, 2).ret()},
      {"put beyond the end", C().load(0).push(3).push(2).native(7, 3).op(O::POP).ret()},
      {"put into a map", C().load(2).push(1).push(2).native(7, 3).op(O::POP).ret()},
      {"put with two values", C().load(0).push(1).native(7, 3).op(O::POP).ret()},
      // map::get: a key longer than 64 bytes costs one instruction more.
      {"map look-ups", C().load(2).push(11).native(10, 2).load(2).push(12).native(10, 2).op(O::ADD).ret()},
      {"a missing key", C().load(2).push(15).native(10, 2).ret()},
      {"a key that is no text", C().load(2).push(1).native(10, 2).ret()},
      {"look-up in an array", C().load(0).push(12).native(10, 2).ret()},
      {"look-up with one value", C().push(12).native(10, 2).ret()},
      // The array or map is taken from its variable without a reference of its own while the
      // index or key is computed: failures there, and accesses that fail, must leave it intact.
      {"an index computed", C().load(0).load(1).push(2).op(O::SUB).native(6, 2).load(1).op(O::ADD).ret()},
      {"an operator failing while the index is computed", C().load(0).load(1).push(15).op(O::ADD).native(6, 2).ret()},
      {"a computed index beyond the end", C().load(0).load(1).push(2).op(O::ADD).push(2).op(O::ADD).native(6, 2).ret()},
      {"put at a computed index",
       C().load(0).load(1).push(2).op(O::SUB).push(14).native(7, 3).op(O::POP).load(0).push(1).native(6, 2).ret()},
      {"put at a computed index beyond the end", C().load(0).load(1).push(3).op(O::ADD).push(14).native(7, 3).ret()},
      {"a map look-up after a pause", C().load(1).load(2).op(O::NOP).push(12).native(10, 2).op(O::ADD).ret()},
      {"an index computed for an unset variable", C().clear(4).load(4).load(1).push(2).op(O::SUB).native(6, 2).ret()},
      {"a look-up in an unset variable after a pause",
       C().clear(4).load(1).load(4).op(O::NOP).push(12).native(10, 2).op(O::ADD).ret()},
      // A map walked by its keys: the element is looked up without a copy.
      {"look-ups by element", C().load(1)
                                  .load(2)
                                  .load(3)
                                  .load(1)
                                  .push(1)
                                  .op(O::ADD)
                                  .native(6, 2)
                                  .native(10, 2)
                                  .load(2)
                                  .load(3)
                                  .load(1)
                                  .push(2)
                                  .op(O::SUB)
                                  .native(6, 2)
                                  .native(10, 2)
                                  .op(O::ADD)
                                  .op(O::ADD)
                                  .ret()},
      {"look-up by a missing element", C().load(2).load(3).load(1).push(2).op(O::ADD).native(6, 2).native(10, 2).ret()},
      {"look-up by an element that is no text",
       C().load(2).load(0).load(1).push(1).op(O::ADD).native(6, 2).native(10, 2).ret()},
      {"look-up by an element beyond the end",
       C().load(2).load(3).load(1).push(3).op(O::ADD).native(6, 2).native(10, 2).ret()},
      {"look-up by an element in an array", C().load(0).load(3).push(1).native(6, 2).native(10, 2).ret()},
      // get_at from two variables straight into a variable: over a number, into a cleared
      // register, an inner array over a number or into a cleared one, over the array itself, and
      // into a register beyond the count.
      {"get into a variable", C().load(0).load(1).native(6, 2).store(1).load(1).ret()},
      {"get into a cleared variable", C().clear(4).load(0).load(1).native(6, 2).store(4).load(4).ret()},
      {"get an inner array over a number", C().push(16).store(1).load(0).load(1).native(6, 2).store(1).ret()},
      {"get an inner array into a cleared variable",
       C().push(16).store(1).clear(4).load(0).load(1).native(6, 2).store(4).load(1).ret()},
      {"get over the array", C().load(0).load(1).native(6, 2).store(0).load(0).ret()},
      {"get beyond the end into a variable", C().push(3).store(1).load(0).load(1).native(6, 2).store(1).ret()},
      {"get into a register beyond the count", C().load(0).load(1).native(6, 2).store(9).ret()},
      {"get from an unset variable", C().clear(4).load(4).load(1).native(6, 2).ret()},
      {"get from an unset variable into a variable", C().clear(4).load(4).load(1).native(6, 2).store(1).load(1).ret()},
      // put_at with every argument a variable or a constant, the index also a variable plus or
      // minus a constant, its result dropped.
      {"put from variables", C().load(0).load(1).load(1).native(7, 3).op(O::POP).load(0).load(1).native(6, 2).ret()},
      {"put a constant", C().load(0).load(1).push(15).native(7, 3).op(O::POP).load(0).load(1).native(6, 2).ret()},
      {"put a text over an inner array",
       C().load(0).load(1).push(2).op(O::ADD).push(15).native(7, 3).op(O::POP).load(0).push(16).native(6, 2).ret()},
      {"put next to an index",
       C().load(0).load(1).push(2).op(O::SUB).load(1).native(7, 3).op(O::POP).load(0).push(1).native(6, 2).ret()},
      {"put a map into an array", C().load(0).load(1).load(2).native(7, 3).op(O::POP).load(1).ret()},
      {"put next to an index beyond the end",
       C().load(0).load(1).push(3).op(O::ADD).push(14).native(7, 3).op(O::POP).ret()},
      {"put next to an index below 0", C().load(0).load(1).push(3).op(O::SUB).push(14).native(7, 3).op(O::POP).ret()},
      {"put at a text index", C().push(15).store(4).load(0).load(4).load(1).native(7, 3).op(O::POP).ret()},
      {"put next to a Double index",
       C().push(14).store(4).load(0).load(4).push(2).op(O::ADD).load(1).native(7, 3).op(O::POP).ret()},
      {"put next to a text index",
       C().push(15).store(4).load(0).load(4).push(2).op(O::ADD).load(1).native(7, 3).op(O::POP).ret()},
      {"put from an unset variable", C().clear(4).load(0).load(1).load(4).native(7, 3).op(O::POP).ret()},
      {"put at an unset index", C().clear(4).load(0).load(4).push(2).op(O::ADD).load(1).native(7, 3).op(O::POP).ret()},
      {"put into an unset variable", C().clear(4).load(4).load(1).load(1).native(7, 3).op(O::POP).ret()},
      {"put into a map from variables", C().load(2).load(1).load(1).native(7, 3).op(O::POP).ret()},
      {"put into a number", C().load(1).load(1).push(2).op(O::ADD).load(1).native(7, 3).op(O::POP).ret()},
      {"put without its result dropped", C().load(0).load(1).load(1).native(7, 3).ret()},
      // put_at next to an index of an element at a constant index, its result dropped.
      {"put an element next to an index",
       put_field(0, 1, 2, O::SUB, 0, 16).load(0).push(1).native(6, 2).native(6, 2).ret()},
      {"put an element over itself",
       put_field(0, 1, 2, O::ADD, 0, 16).load(0).push(16).native(6, 2).push(1).native(6, 2).ret()},
      {"put an element of an inner array", C().push(16)
                                               .store(4)
                                               .load(0)
                                               .load(1)
                                               .push(2)
                                               .op(O::SUB)
                                               .load(0)
                                               .push(16)
                                               .native(6, 2)
                                               .store(4)
                                               .then(put_field(0, 1, 2, O::SUB, 4, 1))
                                               .load(0)
                                               .push(1)
                                               .native(6, 2)
                                               .ret()},
      {"put an element beyond the end", put_field(0, 1, 2, O::SUB, 0, 3).ret()},
      {"put an element next to an index beyond the end", put_field(0, 1, 3, O::ADD, 0, 1).ret()},
      {"put an element of a map", put_field(0, 1, 2, O::SUB, 2, 1).ret()},
      {"put an element at an unset index", C().clear(4).then(put_field(0, 4, 2, O::ADD, 0, 1)).ret()},
      {"put an element into a map", put_field(2, 1, 2, O::ADD, 0, 1).ret()},
      {"put above a value",
       C().load(1).op(O::NOP).load(0).load(1).push(2).op(O::ADD).load(1).native(7, 3).op(O::POP).ret()},
      // An element read into a variable, then a test of two variables.
      {"an element read and tested", tested(C(), 4, 4, 1, O::GT)},
      {"an element read and tested the other way", tested(C(), 4, 1, 4, O::LE)},
      {"an element read over its index and tested", tested(C(), 1, 1, 1, O::EQ)},
      {"an inner array read and tested", tested(C().push(16).store(1), 4, 4, 1, O::LT)},
      {"an inner array read and compared", tested(C().push(16).store(1), 4, 4, 1, O::EQ)},
      {"an element read and tested above two values",
       tested(C().load(1).op(O::NOP).load(1).op(O::NOP), 4, 4, 1, O::GT)},
      {"an element tested against an unset variable", tested(C().clear(4), 1, 1, 4, O::LT)},
      {"an element beyond the end read and tested", tested(C().push(3).store(1), 4, 4, 1, O::LT)},
      {"an element read over the array and tested", tested(C(), 0, 0, 1, O::NE)},
      {"an element of an unset variable read and tested", tested(C().clear(0), 4, 4, 1, O::GT)},
      // An element by row and column, a[i op n op k], from variables: each operand of another
      // kind or unset, beyond either end, an inner array, above a value, and joined as a matrix
      // product's step is.
      {"an element by row and column", C().load(0).load(1).load(1).op(O::MUL).load(1).op(O::SUB).native(6, 2).ret()},
      {"an inner array by row and column", C().push(1)
                                               .store(4)
                                               .load(0)
                                               .load(1)
                                               .load(1)
                                               .op(O::ADD)
                                               .load(4)
                                               .op(O::ADD)
                                               .native(6, 2)
                                               .op(O::POP)
                                               .load(1)
                                               .ret()},
      {"an element by row and column beyond the end",
       C().load(0).load(1).load(1).op(O::ADD).load(1).op(O::ADD).native(6, 2).ret()},
      {"an element by row and column below 0",
       C().load(0).load(1).load(1).op(O::SUB).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element by row and column, the row failing",
       C().push(1).store(4).load(0).load(1).load(4).op(O::MOD).load(1).op(O::ADD).native(6, 2).ret()},
      {"an element by row and column at a Double",
       C().push(14).store(4).load(0).load(1).load(4).op(O::MUL).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element by row and column with a text",
       C().push(15).store(4).load(0).load(1).load(1).op(O::MUL).load(4).op(O::ADD).native(6, 2).ret()},
      {"an element of an unset array",
       C().clear(4).load(4).load(1).load(1).op(O::MUL).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element at an unset row",
       C().clear(4).load(0).load(4).load(1).op(O::ADD).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element at an unset width",
       C().clear(4).load(0).load(1).load(4).op(O::ADD).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element at an unset column",
       C().clear(4).load(0).load(1).load(1).op(O::MUL).load(4).op(O::SUB).native(6, 2).ret()},
      {"an element of a map by row and column",
       C().load(2).load(1).load(1).op(O::MUL).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element of a number by row and column",
       C().load(1).load(1).load(1).op(O::MUL).load(1).op(O::SUB).native(6, 2).ret()},
      {"an element by row and column beyond the register count",
       C().load(0).load(1).load(1).op(O::MUL).load(9).op(O::SUB).native(6, 2).ret()},
      {"an element by row and column above a value",
       C().load(1).op(O::NOP).load(0).load(1).load(1).op(O::MUL).load(1).op(O::SUB).native(6, 2).op(O::ADD).ret()},
      {"two elements by row and column multiplied and added to a variable", C().load(1)
                                                                                .load(0)
                                                                                .load(1)
                                                                                .load(1)
                                                                                .op(O::MUL)
                                                                                .load(1)
                                                                                .op(O::SUB)
                                                                                .native(6, 2)
                                                                                .load(0)
                                                                                .load(1)
                                                                                .load(1)
                                                                                .op(O::ADD)
                                                                                .load(1)
                                                                                .op(O::SUB)
                                                                                .native(6, 2)
                                                                                .op(O::MUL)
                                                                                .op(O::ADD)
                                                                                .store(1)
                                                                                .load(1)
                                                                                .ret()},
      // A map read by an array's key from variables, the index also a variable plus or minus a
      // constant, its value pushed or joined to a variable and stored.
      {"map value by a variable's element", C().load(2).load(3).load(1).native(6, 2).native(10, 2).ret()},
      {"map value by an element next to an index",
       C().load(1).load(2).load(3).load(1).push(2).op(O::SUB).native(6, 2).native(10, 2).op(O::ADD).ret()},
      {"map value joined and stored",
       C().load(1)
           .load(2)
           .load(3)
           .load(1)
           .push(2)
           .op(O::SUB)
           .native(6, 2)
           .native(10, 2)
           .op(O::ADD)
           .store(1)
           .load(1)
           .ret()},
      {"map value joined into a cleared variable",
       C().clear(4).load(1).load(2).load(3).load(1).native(6, 2).native(10, 2).op(O::MUL).store(4).load(4).ret()},
      {"map value joined over a text",
       C().push(15).store(4).load(1).load(2).load(3).load(1).native(6, 2).native(10, 2).op(O::ADD).store(4).ret()},
      {"map value joined to a text",
       C().push(15).store(4).load(4).load(2).load(3).load(1).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value joined to an unset variable",
       C().clear(4).load(4).load(2).load(3).load(1).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value by an unset index",
       C().clear(4).load(1).load(2).load(3).load(4).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value by a missing key",
       C().load(1).load(2).load(3).load(1).push(2).op(O::ADD).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value by an element beyond the end",
       C().load(1).load(2).load(3).load(1).push(3).op(O::ADD).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value by an element that is no text",
       C().load(1).load(2).load(0).load(1).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value by a text index",
       C().load(1).load(2).load(3).load(1).push(15).op(O::ADD).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value from an array",
       C().load(1).load(0).load(3).load(1).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value from an unset variable",
       C().clear(4).load(1).load(4).load(3).load(1).native(6, 2).native(10, 2).op(O::ADD).store(1).ret()},
      {"map value by an element of an unset variable",
       C().clear(4).load(2).load(4).load(1).native(6, 2).native(10, 2).ret()},
      {"map value stored beyond the count",
       C().load(1).load(2).load(3).load(1).native(6, 2).native(10, 2).op(O::ADD).store(9).ret()},
      {"map value joined to a Double", C().push(14)
                                           .store(4)
                                           .load(4)
                                           .load(2)
                                           .load(3)
                                           .load(1)
                                           .native(6, 2)
                                           .native(10, 2)
                                           .op(O::DIV)
                                           .store(4)
                                           .load(4)
                                           .ret()},
      {"map value above a value", C().load(1)
                                      .op(O::NOP)
                                      .load(1)
                                      .load(2)
                                      .load(3)
                                      .load(1)
                                      .push(2)
                                      .op(O::SUB)
                                      .native(6, 2)
                                      .native(10, 2)
                                      .op(O::ADD)
                                      .store(1)
                                      .load(1)
                                      .op(O::ADD)
                                      .ret()},
      // append, its result dropped: into the room the array has (r0 holds three elements), then
      // with the array growing.
      {"append in place, then growing", C().load(0)
                                            .push(2)
                                            .native(5, 2)
                                            .op(O::POP)
                                            .load(0)
                                            .push(15)
                                            .native(5, 2)
                                            .op(O::POP)
                                            .load(0)
                                            .push(3)
                                            .native(6, 2)
                                            .ret()},
      {"append to a map", C().load(2).push(2).native(5, 2).op(O::POP).ret()},
      {"append to a number", C().load(1).push(2).native(5, 2).op(O::POP).ret()},
      {"append with one value", C().load(0).native(5, 2).op(O::POP).ret()},
      {"append, its result kept", C().load(0).push(2).native(5, 2).ret()},
      {"append, then nothing left to copy", C().load(0).push(2).native(5, 2).op(O::POP).op(O::DUP).ret()},
      {"put, then nothing left to copy", C().load(0).push(1).push(2).native(7, 3).op(O::POP).op(O::DUP).ret()},
  };
  int completed = 0;
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    // Every budget begins in the prologue again, so its natives are cut short too. Cap 2 never
    // reaches a body, as map::put needs three values; the larger caps then stop inside the bodies
    // according to how much these keep on the stack.
    ASSERT_NO_FATAL_FAILURE(
        agree_at_every_budget_and_cap(with(body), start + 26, {2, 3, 4, 5, 64}, nullptr, completed));
  }
  EXPECT_GT(completed, 0);
  Vm vm;
  Value out;
  // The agreement above would also hold if both sides were wrong in the same way, so a few results
  // are fixed by hand. The first is r0[1] + r0[0] = 3 + 1 = 4.
  EXPECT_EQ(vm.call(with(bodies[0].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(4)));
  // The second writes 3 + 1 to r0[1] and reads it back.
  EXPECT_EQ(vm.call(with(bodies[1].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(4)));
  // The body at 13 adds the map's two values, 3 under the long key and 1 under "k".
  EXPECT_EQ(vm.call(with(bodies[13].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(4)));
  // The array has the elements 0, 1 and 2, so reading index 3 is the first position beyond its
  // end.
  EXPECT_EQ(vm.run(with(bodies[5].second)), status::kBadArgument);

  // Appending in place stops at the element cap as the native does (r0 has room for a fourth).
  RunLimits capped;
  // All containers built by the prologue stay within three elements, so it runs through and the
  // append in the body is the first to go over the cap. The default limits are put back
  // afterwards.
  capped.element_cap = 3;
  vm.set_limits(capped);
  const Bytes beyond = with(C().load(0).push(2).native(5, 2).op(O::POP).push(2).ret());
  EXPECT_EQ(vm.run(beyond), status::kSizeCap);
  EXPECT_EQ(reference::run(beyond, 0, {}, capped).status, status::kSizeCap);
  vm.set_limits(RunLimits{});

  // The arrays and the map come out of runs that took them without references exactly as
  // referenced as they went in.
  for (const auto& [what, body] : bodies) {
    // Register 0 is the outer array, 2 the map and 3 the array of keys, the containers a body may
    // read without taking a reference. Register 1 holds a number and has no count.
    for (std::uint8_t r : {0, 2, 3}) {
      Code c = body;
      // RETURN is a single byte, so removing the last one leaves the body's other instructions
      // whole. What the body had computed stays on the stack below the object and goes away with
      // the run.
      c.bytes.pop_back();  // its RETURN
      c.load(r).ret();
      // The value is declared outside the block and the machine inside it. By the time the count
      // is read, the machine's registers and stack are gone and only this value may still hold the
      // object.
      Value object;
      {
        Vm own;
        // A body that ends in an error returns no object, so there is nothing to count and the
        // next register is tried.
        if (own.call(with(c), name_hash("main"), {}, &object) != status::kOk) continue;
      }
      ASSERT_TRUE(object.is_object()) << what;
      // A count above 1 would mean that a reference taken during the run was never given back. One
      // reference too few would have let the object be freed while it was in use.
      EXPECT_EQ(object.as_object()->refs(), 1U) << what << ", register " << int(r);
    }
  }
}

TEST(VmSequences, FieldsLengthsAndMembershipAgreeWithTheNativesAtEveryBudgetAndStackCap) {
  // Pool: 0 main, 1 Int 0, 2 Int 1, 3 Int 3, 4..12 the natives, 13 a 70-byte key, 14 "k", 15 "s",
  // 16 Double 2.5, 17 Int 2, 18 array::put_at, 19 Int max.
  const std::vector<Constant> pool = {testing::hash_const("main"),
                                      std::int64_t{0},
                                      std::int64_t{1},
                                      std::int64_t{3},
                                      testing::hash_const("array::new"),
                                      testing::hash_const("array::append"),
                                      testing::hash_const("array::get_at"),
                                      testing::hash_const("array::len"),
                                      testing::hash_const("map::new"),
                                      testing::hash_const("map::put"),
                                      testing::hash_const("map::contains"),
                                      testing::hash_const("map::len"),
                                      testing::hash_const("map::get"),
                                      std::string(70, 'x'),
                                      std::string("k"),
                                      std::string("s"),
                                      2.5,
                                      std::int64_t{2},
                                      testing::hash_const("array::put_at"),
                                      std::numeric_limits<std::int64_t>::max()};
  // r0 := [1, 3, [0]], r1 := 1, r2 := {long key: 3, "k": 1}, r3 := "k", r4 := the long key,
  // r5 is free, r6 := "s".
  Code prologue;
  // The three pushes are 1, 3 and 0. The first array::new takes only the topmost, giving [0]; the
  // second takes three values, giving [1, 3, [0]].
  prologue.push(2).push(3).push(1).native(4, 1).native(4, 3).store(0);
  prologue.push(2).store(1);
  prologue.native(8, 0).store(2);
  prologue.load(2).push(13).push(3).native(9, 3).op(O::POP);
  prologue.load(2).push(14).push(2).native(9, 3).op(O::POP);
  // The keys are put into registers as well, so that a look-up can take its key from a variable.
  // Register 6 holds "s", which is not in the map, and so serves both as an absent key and as a
  // text to store over.
  prologue.push(14).store(3);
  prologue.push(13).store(4);
  prologue.push(15).store(6);
  // Seven registers, of which 5 is left unset by the prologue. Bodies use it as the empty target,
  // and some clear it explicitly to make the unset operand plain to see.
  auto with = [&](const Code& body) {
    Code c = prologue;
    c.then(body);
    return testing::image(pool, fn(0, 7, c));
  };
  const std::uint64_t start = 21;  // instructions of the prologue
  // `test` leaves a Bool (or what fails) for a JUMP_IF_FALSE: Int 1 when it held, else 3.
  auto branch = [&](Code test) {
    // The test's own size is part of the base, because targets are absolute. Behind it the
    // conditional jump, the push of Int 1 and the JUMP take 3 bytes each, so Int 3 is pushed at 9
    // and both ways meet at the RETURN at 12.
    const auto at = static_cast<std::uint16_t>(prologue.size() + test.size());
    return test.jump_if_false(at + 9).push(2).jump(at + 12).push(3).ret();
  };
  // a[x] = a[x] o v, its result dropped, x and v each a LOAD or a PUSH_CONST; then a[x] returned
  // (`read_back`) or nothing.
  auto step = [&](std::uint8_t a, const Code& x, const Code& v, Opcode o, bool read_back = false) {
    // The array and the index are appended twice, once as the target of the write and once for the
    // read, so up to five values are on the stack when `v` comes. Stepping r0[1] by the constant 2
    // gives 3 + 2 = 5.
    Code c = C().load(a).then(x).load(a).then(x).native(6, 2).then(v).op(o).native(18, 3).op(O::POP);
    // Without reading back, a run returns Int 0 whether or not the element changed, which is
    // enough for the steps that must fail. The ones that succeed read the element again so that
    // its new value is compared.
    if (read_back) c.load(a).then(x).native(6, 2);
    return c.ret();
  };
  // As in the test before, every body must end with a RETURN, and those at positions 0, 10, 22 and
  // 24 are picked by number below. Many rows come in pairs that differ only in where an operand
  // comes from, a variable or the stack, or in what the target register held before: nothing, a
  // number, a text or an array. A field stored over an array, for example, changes the register's
  // kind and has to fail after the element was found.
  const std::vector<std::pair<const char*, Code>> bodies = {
      // An element at a constant index, pushed or stored.
      {"a field", C().load(0).push(2).native(6, 2).ret()},
      {"a field added to a variable", C().load(1).load(0).push(2).native(6, 2).op(O::ADD).ret()},
      {"a field stored", C().load(0).push(17).native(6, 2).store(5).load(5).native(7, 1).ret()},
      {"a field stored over a number", C().push(2).store(5).load(0).push(1).native(6, 2).store(5).load(5).ret()},
      {"a field stored over a text", C().load(0).push(1).native(6, 2).store(6).load(6).ret()},
      {"a field stored over an array", C().load(0).store(5).load(0).push(1).native(6, 2).store(5).load(5).ret()},
      {"a field beyond the end", C().load(0).push(3).native(6, 2).ret()},
      {"a field at a Double", C().load(0).push(16).native(6, 2).ret()},
      {"a field of a map", C().load(2).push(1).native(6, 2).ret()},
      {"a field of an unset variable", C().clear(5).load(5).push(1).native(6, 2).ret()},
      // Lengths of arrays and maps, from a variable and from the stack.
      {"lengths", C().load(0).native(7, 1).load(2).native(11, 1).op(O::ADD).ret()},
      {"a length from the stack", C().load(0).push(17).native(6, 2).native(7, 1).ret()},
      {"a length tested", branch(C().load(0).native(7, 1).push(1).op(O::GT))},
      {"the array length of a map", C().load(2).native(7, 1).ret()},
      {"the map length of an array", C().load(0).native(11, 1).ret()},
      {"the length of a number", C().load(1).native(7, 1).ret()},
      {"the length of an unset variable", C().clear(5).load(5).native(7, 1).ret()},
      {"a length of nothing", C().native(7, 1).ret()},
      // Membership and look-ups with the key in a variable or on the stack; a key longer than 64
      // bytes costs one instruction more.
      {"members", C().load(2).load(3).native(10, 2).ret()},
      {"a long member", C().load(2).load(4).native(10, 2).ret()},
      {"no member", C().load(2).load(6).native(10, 2).ret()},
      {"a member from the stack", C().load(2).push(14).native(10, 2).ret()},
      {"a member tested", branch(C().load(2).load(3).native(10, 2))},
      {"a long member tested", branch(C().load(2).load(4).native(10, 2))},
      {"no member tested", branch(C().load(2).load(6).native(10, 2))},
      {"a member from the stack tested", branch(C().load(2).push(13).native(10, 2))},
      {"no member from the stack tested", branch(C().load(2).push(15).native(10, 2))},
      {"a member test jumping past the end", C().load(2).load(6).native(10, 2).jump_if_false(999).push(2).ret()},
      {"a member whose key is no text", C().load(2).load(1).native(10, 2).ret()},
      {"a member of an array", C().load(0).load(3).native(10, 2).ret()},
      {"a member with an unset key", C().clear(5).load(2).load(5).native(10, 2).ret()},
      {"a member with one value", C().load(3).native(10, 2).ret()},
      {"a look-up by a variable", C().load(2).load(3).native(12, 2).load(2).load(4).native(12, 2).op(O::ADD).ret()},
      {"a look-up of a missing key", C().load(2).load(6).native(12, 2).ret()},
      {"a look-up with a number key", C().load(2).load(1).native(12, 2).ret()},
      {"a look-up in an array", C().load(0).load(3).native(12, 2).ret()},
      {"a look-up stored", C().load(2).load(4).native(12, 2).store(5).load(5).ret()},
      {"a look-up stored over a text", C().load(2).load(3).native(12, 2).store(6).load(6).ret()},
      {"a look-up of a missing key stored", C().load(2).load(6).native(12, 2).store(5).load(5).ret()},
      // An element changed in place: a[x] = a[x] op v, x and v variables or constants.
      {"an element stepped by a constant", step(0, C().push(2), C().push(17), O::ADD, true)},
      {"an element stepped by a variable at a variable's index", step(0, C().load(1), C().load(1), O::MUL, true)},
      {"an element stepped to a Double", step(0, C().push(1), C().push(16), O::MUL, true)},
      {"an element stepped past the largest Int", step(0, C().push(1), C().push(19), O::ADD)},
      {"an element that is an array stepped", step(0, C().push(17), C().push(2), O::ADD)},
      {"an element beyond the end stepped", step(0, C().push(3), C().push(2), O::ADD)},
      {"an element stepped by an unset variable", C().clear(5).then(step(0, C().push(1), C().load(5), O::ADD))},
      {"an element stepped by a text", step(0, C().push(1), C().load(6), O::ADD)},
      {"a map's entry stepped", step(2, C().load(3), C().push(2), O::ADD)},
      {"an element set from another array's",
       C().load(0).push(1).load(0).push(2).native(6, 2).push(2).op(O::ADD).native(18, 3).op(O::POP).ret()},
      // An element at a computed index stored.
      {"an element at an offset stored", C().load(0).load(1).push(2).op(O::SUB).native(6, 2).store(5).load(5).ret()},
      {"an array at an offset stored, then its length",
       C().load(0).load(1).push(2).op(O::ADD).native(6, 2).store(5).load(5).native(7, 1).ret()},
      {"an element at an offset stored over a text",
       C().load(0).load(1).push(2).op(O::SUB).native(6, 2).store(6).load(6).ret()},
      {"an array at an offset stored over a number",
       C().load(0).load(1).push(2).op(O::ADD).native(6, 2).store(1).load(1).ret()},
      {"an element at an offset beyond the end stored",
       C().load(0).load(1).push(17).op(O::ADD).native(6, 2).store(5).load(5).ret()},
      {"an element at an offset that fails stored",
       C().load(0).load(1).push(15).op(O::ADD).native(6, 2).store(5).load(5).ret()},
      {"an element at an offset from an unset variable stored",
       C().clear(5).load(0).load(5).push(2).op(O::ADD).native(6, 2).store(1).load(1).ret()},
      // A field joined to a variable and stored.
      {"a field added to a variable and stored",
       C().load(1).load(0).push(2).native(6, 2).op(O::ADD).store(5).load(5).ret()},
      {"a field added to a variable and stored over it",
       C().load(1).load(0).push(1).native(6, 2).op(O::MOD).store(1).load(1).ret()},
      {"an array field added to a variable", C().load(1).load(0).push(17).native(6, 2).op(O::ADD).store(5).ret()},
      {"a field added and stored over a text",
       C().load(1).load(0).push(2).native(6, 2).op(O::ADD).store(6).load(6).ret()},
      {"a field beyond the end added", C().load(1).load(0).push(3).native(6, 2).op(O::ADD).store(5).ret()},
      {"a field added to an unset variable",
       C().clear(5).load(5).load(0).push(1).native(6, 2).op(O::SUB).store(5).ret()},
      {"a field of a map added", C().load(1).load(2).push(1).native(6, 2).op(O::ADD).store(5).ret()},
      // Lengths compared with a constant and the branch.
      {"a map's length tested", branch(C().load(2).native(11, 1).push(17).op(O::EQ))},
      {"an array's length tested against a text", branch(C().load(0).native(7, 1).push(15).op(O::LT))},
      {"an array's length tested against a Double", branch(C().load(0).native(7, 1).push(16).op(O::GE))},
      {"the length of a number tested", branch(C().load(1).native(7, 1).push(1).op(O::GT))},
      {"the array length of a map tested", branch(C().load(2).native(7, 1).push(1).op(O::GT))},
      {"a length test jumping past the end", C().load(0).native(7, 1).push(2).op(O::LT).jump_if_false(999).ret()},
      // Two variables cleared, then a jump.
      {"two clears and a jump",
       C().clear(5).clear(6).jump(static_cast<std::uint16_t>(prologue.size() + 10)).push(2).load(6).ret()},
      {"two clears and a jump back to a test (until the budget ends it)",
       C().load(1)
           .push(1)
           .op(O::GT)
           .jump_if_false(static_cast<std::uint16_t>(prologue.size() + 21))
           .load(0)
           .store(5)
           .clear(5)
           .clear(6)
           .jump(static_cast<std::uint16_t>(prologue.size()))
           .push(3)
           .ret()},
      {"a second clear beyond the registers",
       C().clear(5).clear(9).jump(static_cast<std::uint16_t>(prologue.size() + 10)).push(2).ret()},
  };
  int completed = 0;
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    ASSERT_NO_FATAL_FAILURE(
        agree_at_every_budget_and_cap(with(body), start + 24, {2, 3, 4, 5, 64}, nullptr, completed));
  }
  EXPECT_GT(completed, 0);
  Vm vm;
  Value out;
  // Fixed by hand: element 1 of register 0 is 3.
  EXPECT_EQ(vm.call(with(bodies[0].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(3)));
  // Three elements in the array and two entries in the map give 5.
  EXPECT_EQ(vm.call(with(bodies[10].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(5)));
  // "k" is in the map, so the branch returns Int 1. The body at 24 asks for "s", which is not, and
  // takes the other way to Int 3.
  EXPECT_EQ(vm.call(with(bodies[22].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(1)));
  EXPECT_EQ(vm.call(with(bodies[24].second), name_hash("main"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(3)));

  // The arrays and the map come out of runs that took them without references, or copied an
  // element into a register, exactly as referenced as they went in.
  const std::pair<const char*, Code> tails[] = {
      {"the array", C().load(0)}, {"the map", C().load(2)}, {"the inner array", C().load(0).push(17).native(6, 2)}};
  for (const auto& [what, body] : bodies) {
    for (const auto& [object_what, tail] : tails) {
      // The body runs first without its RETURN, then the tail loads one of the objects and that
      // object becomes main's result. The inner array is fetched through element 2 of the outer
      // one, so its count also shows whether copying an element into a register was balanced.
      Code c = body;
      c.bytes.pop_back();  // its RETURN
      c.then(tail).ret();
      Value object;
      {
        Vm own;
        // As above, the machine lives only inside this block, and bodies that fail are skipped.
        // The outer array goes with the machine and gives up its hold on the inner one, so the
        // expected count is 1 for that object too.
        if (own.call(with(c), name_hash("main"), {}, &object) != status::kOk) continue;
      }
      ASSERT_TRUE(object.is_object()) << what;
      EXPECT_EQ(object.as_object()->refs(), 1U) << what << ", " << object_what;
    }
  }
}

TEST(VmSequences, MapsAgreeWithTheNativesAtEveryBudgetAndMemoryBudget) {
  // Scripts whose maps grow past several bucket counts, are cleared and filled again, hold keys of
  // every size (empty, within and beyond 15 and 24 bytes, beyond 64, non-ASCII) and are asked for
  // absent keys; their look-ups take the machine's own steps (keys in variables, a contains
  // before a branch) and the natives'. `joined` gives the keys in the map's order.
  const std::string joined =
      "fn joined(m) {\nks = map::keys(m)\ns = \"\"\nj = 0\nwhile (j < array::len(ks)) {\n"
      "s = str::concat(s, \"|\", array::get_at(ks, j))\nj = j + 1\n}\nreturn s\n}\n";
  // Puts the keys p0 to p(n - 1), each with its number as the value. The map is changed in place
  // through the parameter, so the caller sees the entries without a returned value.
  const std::string fill =
      "fn fill(m, p, n) {\ni = 0\nwhile (i < n) {\nmap::put(m, str::fmt(\"{}{}\", p, i), i)\ni = i + 1\n}\n}\n";
  // In the first script the values 0 to 39 add up to 780 and the five absent keys add 1000 each,
  // so its text begins with "5780 40". In the second, the values 0 to 7 times ten give 280, and no
  // key with "!" added is found. In the third, 15 and 3 new keys make 18 entries; putting "b4"
  // again replaces its value and adds none. The last two scripts end by reading an absent key, so
  // both sides must report the same status.
  const std::pair<const char*, std::string> cases[] = {
      {"growth, then every key and some absent ones",
       "m = map::new()\nfill(m, \"key\", 40)\nt = 0\ni = 0\nwhile (i < 45) {\nk = str::fmt(\"key{}\", i)\n"
       "if (map::contains(m, k)) {\nt = t + map::get(m, k)\n} else {\nt = t + 1000\n}\ni = i + 1\n}\n"
       "return str::fmt(\"{} {} {}\", t, map::len(m), joined(m))\n"},
      {"keys of every size",
       "m = map::new()\nks = array::new(\"\", \"a\", \"fifteen-bytes..\", \"sixteen-bytes...\", "
       "\"twenty-four-bytes.......\", \"twenty-five-bytes........\", "
       "\"a key of more than sixty-four bytes, which costs one instruction more\", \"cl\xc3\xa9\")\n"
       "i = 0\nwhile (i < array::len(ks)) {\nmap::put(m, array::get_at(ks, i), i)\ni = i + 1\n}\n"
       "t = 0\ni = 0\nwhile (i < array::len(ks)) {\nk = array::get_at(ks, i)\nt = t + map::get(m, k) * 10\n"
       "if (map::contains(m, str::concat(k, \"!\"))) {\nt = t + 1\n}\ni = i + 1\n}\n"
       "return str::fmt(\"{} {}\", t, joined(m))\n"},
      {"cleared and filled again",
       "m = map::new()\nfill(m, \"a\", 20)\nmap::clear(m)\nb = map::contains(m, \"a3\")\nfill(m, \"b\", 15)\n"
       "fill(m, \"a\", 3)\nmap::put(m, \"b4\", 99)\n"
       "return str::fmt(\"{} {} {} {}\", b, map::len(m), map::get(m, \"b4\"), joined(m))\n"},
      {"an absent key from map::get after growth",
       "m = map::new()\nfill(m, \"k\", 30)\nx = map::get(m, \"k29\")\nreturn map::get(m, \"k30\")\n"},
      {"look-ups in a new map", "m = map::new()\nb = map::contains(m, \"\")\nreturn map::get(m, \"x\")\n"},
  };
  Compiler compiler;
  for (const auto& [name, body] : cases) {
    const char* what = name;  // (lambdas below take it)
    // The helper functions stand before f in one source text, so every script can call them. Only
    // the body changes from case to case, and f is reached by the hash of its name.
    const auto compiled = compiler.compile(joined + fill + "extern fn f() {\n" + body + "}\n");
    ASSERT_TRUE(compiled.ok()) << what << ": " << compiled.error();
    const Bytes& img = compiled.value();
    Vm vm;
    RunLimits limits;
    // Every budget up to the one a whole run needs, with two stack caps; then every memory budget
    // (by eight bytes) up to the one that the maps, keys and texts of a whole run need.
    std::uint64_t needed = 0;
    // Searches for the smallest budget at which the reference interpreter no longer ends with
    // kBudget, one instruction at a time. Deriving it here means that the sweep follows along when
    // the scripts or the compiler's output change.
    for (limits.instruction_budget = 0; reference::run(img, name_hash("f"), {}, limits).status == status::kBudget;)
      needed = ++limits.instruction_budget;
    // Compares one run under the given limits. Both sides get the same object, and a mismatch
    // reports both budgets, so that the failing run can be repeated alone. The fatal assertions
    // return only from the lambda, hence the wrappers around its calls.
    auto agree = [&](const RunLimits& l, const char* which) {
      vm.set_limits(l);
      Value got;
      const Status st = vm.call(img, name_hash("f"), {}, &got);
      const auto want = reference::run(img, name_hash("f"), {}, l);
      ASSERT_EQ(st, want.status) << what << ", " << which << " budget " << l.instruction_budget << ", memory "
                                 << l.memory_budget;
      if (st == status::kOk) {
        ASSERT_TRUE(strict_equal(got, want.result)) << what;
      }
    };
    // Goes two past the budget that a whole run needs, so the completing runs are compared as well
    // and not just the interrupted ones. The same machine serves all of them, so maps left by a
    // stopped run must not affect the next.
    for (std::uint64_t budget = 0; budget <= needed + 2; ++budget) {
      limits.instruction_budget = budget;
      // With three places on the stack a script may be stopped by the cap before its budget ends;
      // 64 leaves the budget to decide. Both have to agree with the reference interpreter at every
      // budget.
      for (std::size_t cap : {std::size_t{3}, std::size_t{64}}) {
        limits.stack_cap = cap;
        ASSERT_NO_FATAL_FAILURE(agree(limits, "instruction"));
      }
    }
    // Restores the default instruction budget and stack cap; otherwise the sweep over memory would
    // still run under the last values of the loop above and might stop for another reason.
    limits = RunLimits{};
    // The loop condition asks the reference interpreter whether this amount is still too small,
    // and the body then compares the machine at that same amount. Since maps grow in jumps, the
    // end falls on different allocations as the amount rises: a bucket array, a key's text or a
    // joined string.
    for (limits.memory_budget = 0; reference::run(img, name_hash("f"), {}, limits).status == status::kSizeCap;
         limits.memory_budget += 8)
      ASSERT_NO_FATAL_FAILURE(agree(limits, "memory"));
    // The loop stops at the first amount that the reference interpreter does not refuse with
    // kSizeCap, without having compared it. This last comparison covers it, so a machine that
    // counts even slightly more memory than the reference interpreter is caught.
    ASSERT_NO_FATAL_FAILURE(agree(limits, "memory"));
  }
}

}  // namespace
}  // namespace halang::core
