/*
 * Small images assembled in memory are run on the virtual machine, and each test compares the
 * resulting status, and often the returned value or the registers, with what the instruction rules
 * give. Code chains are wrapped into images whose constant 0 is main's hash, then go through
 * Vm::run, or through Vm::call where a result is to be read back. Host bindings and limits stay
 * with the machine between runs, while stack, frames and registers must start afresh, which tests
 * reusing one machine check. The last test drives the machine through the hlng_ handle functions.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/flat.hpp"
#include "halang/core/vm.hpp"
#include "halang/tests/asm.hpp"

namespace halang::core {
namespace {

using testing::Bytes;
using testing::Code;
using testing::fn;
using testing::hash_const;
using O = Opcode;

// Functions are found by the hash of their name, held as an Int constant. The images here carry
// this one at index 0, and the function with id 0 refers to it.
const std::int64_t kMain = hash_const("main");

// An image whose main has `regs` registers and `code`; constant 0 is main's hash.
Bytes main_image(std::vector<Constant> pool_after_main, std::uint32_t regs, const Code& code,
                 std::vector<ImageFunction> fns = {}) {
  // Main's hash goes in first and shifts the given constants by one: element 0 of pool_after_main
  // is reached by push(1), element 1 by push(2). The operand numbers in the tests count on this
  // offset.
  std::vector<Constant> pool = {kMain};
  pool.insert(pool.end(), pool_after_main.begin(), pool_after_main.end());
  return testing::image(pool, fn(0, regs, code), fns);
}

// Runs main through a call, so that its returned value can be seen.
Status run_main(Vm& vm, const Bytes& img, Value* out) { return vm.call(img, name_hash("main"), {}, out); }

TEST(VmRun, RunsTheWorkedExampleOfACallAndItsResult) {
  // main: x = add(1, 2); add(a, b) returns a + b.
  const std::vector<Constant> pool = {kMain, hash_const("add"), std::int64_t{1}, std::int64_t{2}};
  // PUSH_CONST takes 3 bytes, CALL 4, STORE 3, CLEAR 2 and RETURN 1, so main has 3 + 3 + 4 + 3 + 2
  // + 1 = 16. The size check guards the cut at byte 10 below, which must fall exactly between the
  // CALL and the STORE.
  Code main;
  main.push(2).push(3).call(1, 2).store(0, 1).clear(0).ret();
  ASSERT_EQ(main.size(), 16U);
  Code add;
  add.load(0).load(1).op(O::ADD).ret().clear(0).clear(1).ret();
  ASSERT_EQ(add.size(), 11U);
  const Bytes img = testing::image(pool, fn(0, 1, main), {fn(1, 2, add)});

  Vm vm;
  EXPECT_EQ(vm.run(img), status::kOk);
  // Main's registers stay readable after the run has ended, until the next run replaces them; that
  // is how the effect of CLEAR and the recorded depth can be seen from outside.
  ASSERT_EQ(vm.registers().size(), 1U);
  EXPECT_FALSE(vm.registers()[0].set) << "CLEAR unset x";

  // With the CLEAR cut away, x survives to be loaded again: 1 + 2 is stored in register 0 and
  // comes back as main's result 3.
  Code keep = main;
  keep.bytes.resize(10);  // up to the STORE
  keep.store(0, 1).load(0).ret();
  Value out;
  ASSERT_EQ(run_main(vm, testing::image(pool, fn(0, 1, keep), {fn(1, 2, add)}), &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(3)));
  EXPECT_EQ(vm.registers()[0].depth, 1) << "the depth byte of the STORE is recorded";

  Value sum;
  // Here add is entered directly and main's code does not run: 40 and 2 become its registers 0 and
  // 1. The call takes the argument values over, so the vector is not read afterwards.
  std::vector<Value> args = {Value::from_int(40), Value::from_int(2)};
  ASSERT_EQ(vm.call(testing::image(pool, fn(0, 1, main), {fn(1, 2, add)}), name_hash("add"), args, &sum), status::kOk);
  EXPECT_TRUE(strict_equal(sum, Value::from_int(42)));
}

// Reports success without writing its result, so that the test can see what the machine pushes in
// that case.
Status leave_untouched(std::uint8_t, Value*, Value*, void*) { return 0; }
Status fail_with_9999(std::uint8_t, Value*, Value*, void*) { return 9999; }
// Reads the arguments as decimal digits, which makes their order visible: 1 and 2 give 12, the
// reverse order would give 21. Each call also adds one to the int behind `user`, so that calls can
// be counted.
Status sum_args(std::uint8_t argc, Value* args, Value* ret, void* user) {
  std::int64_t s = 0;
  for (std::uint8_t i = 0; i < argc; ++i) s = s * 10 + args[i].as_int();
  ret->set_int(s);
  ++*static_cast<int*>(user);
  return 0;
}

struct StatusCase {
  const char* what;
  std::vector<Constant> pool;  // after main's hash at index 0
  std::uint32_t regs;
  Code code;
  Status want;
};

// Gives every table row an empty code to chain instructions onto. Left empty, it is a main without
// instructions, which ends with kOk.
Code C() { return Code{}; }

TEST(VmRun, EndsWithTheStatusOfEachFailingInstruction) {
  const std::int64_t unknown = hash_const("no::such");
  // Jump targets are byte offsets and may equal the code's length: a JUMP is 3 bytes long, so
  // jump(3) ends the run normally and jump(4) fails. A conditional jump checks its target only
  // when it is taken, so 999 passes after true and fails after false.
  const StatusCase cases[] = {
      {"only RETURN", {}, 0, C().ret(), status::kOk},
      {"empty main code", {}, 0, C(), status::kOk},
      {"runs off the end", {std::int64_t{1}}, 0, C().push(1), status::kOk},
      {"POP and RETURN on an empty stack", {}, 0, C().op(O::POP).ret(), status::kOk},
      {"Int overflow", {INT64_MAX, std::int64_t{1}}, 0, C().push(1).push(2).op(O::ADD), status::kOperator},
      {"NEG of a String", {std::string("s")}, 0, C().push(1).op(O::NEG), status::kOperator},
      {"BNOT of a Bool", {true}, 0, C().push(1).op(O::BNOT), status::kOperator},
      {"condition not a Bool", {std::int64_t{0}}, 0, C().push(1).jump_if_false(0), status::kCondition},
      {"LOAD of a never-stored register", {}, 1, C().load(0), status::kRegister},
      {"LOAD beyond the registers", {}, 1, C().load(1), status::kRegister},
      {"STORE beyond the registers", {std::int64_t{1}}, 1, C().push(1).store(1), status::kRegister},
      {"CLEAR beyond the registers", {}, 2, C().clear(2), status::kRegister},
      {"unknown native", {unknown}, 0, C().native(1, 0), status::kNoNative},
      {"native constant not an Int", {1.5}, 0, C().native(1, 0), status::kBadArgument},
      {"native constant out of range", {}, 0, C().native(1, 0), status::kConstIndex},
      {"unknown function id", {}, 0, C().call(7, 0), status::kNoFunction},
      {"binary on an empty stack", {}, 0, C().op(O::ADD), status::kStackEmpty},
      {"binary with one value", {std::int64_t{1}}, 0, C().push(1).op(O::SUB), status::kStackEmpty},
      {"STORE on an empty stack", {}, 1, C().store(0), status::kStackEmpty},
      {"JUMP_IF_FALSE on an empty stack", {}, 0, C().jump_if_false(0), status::kStackEmpty},
      {"native with too few values",
       {hash_const("array::new"), std::int64_t{1}},
       0,
       C().push(2).push(2).native(1, 3),
       status::kStackEmpty},
      {"PUSH_CONST out of range", {}, 0, C().push(1), status::kConstIndex},
      {"byte 26", {}, 0, C().u8(26), status::kBadOpcode},
      {"byte 38", {}, 0, C().u8(38), status::kBadOpcode},
      {"byte 255", {}, 0, C().u8(255), status::kBadOpcode},
      {"operand past the end", {}, 0, C().op(O::PUSH_CONST).u8(0), status::kTruncated},
      {"CALL operands cut", {}, 0, C().op(O::CALL).u16(0), status::kTruncated},
      {"DUP on an empty stack", {}, 0, C().op(O::DUP), status::kDupEmpty},
      {"store changes the kind class",
       {std::int64_t{1}, std::string("s")},
       1,
       C().push(1).store(0).push(2).store(0),
       status::kKindChange},
      {"JUMP beyond the code", {}, 0, C().jump(4), status::kJumpTarget},
      {"JUMP to the end", {}, 0, C().jump(3), status::kOk},
      {"JUMP_IF_FALSE true ignores the target", {true}, 0, C().push(1).jump_if_false(999), status::kOk},
      {"JUMP_IF_FALSE false checks the target", {false}, 0, C().push(1).jump_if_false(999), status::kJumpTarget},
      {"unbound host slot", {hash_const("output::set")}, 0, C().native(1, 0), status::kUnboundHost},
      {"std::test", {hash_const("std::test")}, 0, C().native(1, 0), status::kUnboundHost},
  };
  // One machine takes all rows in turn, so a row also fails if values or frames of the failed run
  // before it are still there.
  Vm vm;
  for (const auto& c : cases) EXPECT_EQ(vm.run(main_image(c.pool, c.regs, c.code)), c.want) << c.what;
}

TEST(VmRun, PassesLoadStatusesThroughAndRunsNothingAfterThem) {
  Bytes good = main_image({}, 0, C().ret());
  Bytes magic = good;
  magic[0] = 'h';
  Bytes crc = good;
  crc.back() ^= 1;
  // The version and the function count are changed inside the image and the image is sealed again,
  // so that the expected statuses are the ones for those fields and not kChecksum. The copy with a
  // flipped last byte stays unsealed for the opposite reason.
  Bytes version = good;
  version[7] = 8;
  version = testing::reseal(version);
  Bytes no_functions = good;
  no_functions[19] = 0;
  no_functions = testing::reseal(no_functions);
  Vm vm;
  int calls = 0;
  vm.bind_host(8, &sum_args, &calls);
  struct Case {
    Bytes img;
    Status want;
  };
  const Case cases[] = {{magic, status::kBadMagic},
                        {crc, status::kChecksum},
                        {version, status::kBadVersion},
                        {no_functions, status::kBadArgument},
                        {Bytes(good.begin(), good.begin() + 3), status::kTruncated}};
  for (const auto& c : cases) {
    EXPECT_EQ(vm.run(c.img), c.want);
    // The text is a marker: an image refused at loading must leave the caller's result value as it
    // was, not set it to Int 0.
    Value out = Value::from_string("kept");
    EXPECT_EQ(vm.call(c.img, name_hash("main"), {}, &out), c.want);
    EXPECT_EQ(out.as_string(), "kept");
  }
  EXPECT_EQ(calls, 0);
}

TEST(VmRun, KeepsTheKindClassOfASetRegister) {
  const std::vector<Constant> pool = {std::int64_t{1}, 2.5, std::string("s")};
  Vm vm;
  Value out;
  // Int and Double belong to one kind class, so 2.5 may replace 1. A String belongs to another and
  // is accepted only once CLEAR has unset the register; without the CLEAR the second STORE would
  // end with kKindChange.
  EXPECT_EQ(run_main(vm, main_image(pool, 1, C().push(1).store(0).push(2).store(0).load(0).ret()), &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_double(2.5))) << "an Int register takes a Double";
  EXPECT_EQ(run_main(vm, main_image(pool, 1, C().push(1).store(0).clear(0).push(3).store(0).load(0).ret()), &out),
            status::kOk);
  EXPECT_EQ(out.as_string(), "s") << "after CLEAR any kind is taken";
}

TEST(VmRun, SubtractsConstantsInSourceOrderAndDuplicates) {
  Vm vm;
  Value out;
  // The value pushed first is the left operand: 10 - 3 is 7, where swapped operands would give -7.
  // DUP makes one constant serve as both factors, 6 * 6 = 36.
  ASSERT_EQ(
      run_main(vm, main_image({std::int64_t{10}, std::int64_t{3}}, 0, C().push(1).push(2).op(O::SUB).ret()), &out),
      status::kOk);
  EXPECT_EQ(out.as_int(), 7);
  ASSERT_EQ(run_main(vm, main_image({std::int64_t{6}}, 0, C().push(1).op(O::DUP).op(O::MUL).ret()), &out), status::kOk);
  EXPECT_EQ(out.as_int(), 36);
}

TEST(VmNatives, BindsHostSlotsAndPassesArgumentsInSourceOrder) {
  // CALL_NATIVE names its function by the index of a hash constant. Behind main's hash,
  // output::set is constant 1, the Ints 1 and 2 are constants 2 and 3, and input::get is constant
  // 4.
  const std::vector<Constant> pool = {hash_const("output::set"), std::int64_t{1}, std::int64_t{2},
                                      hash_const("input::get")};
  Vm vm;
  int calls = 0;
  vm.bind_host(8, &sum_args, &calls);  // output::set
  // Neither of these two bindings may take effect: slot 25 is not accepted, and a null function
  // leaves slot 3 unbound, so calling input::get below still ends with kUnboundHost.
  vm.bind_host(25, &fail_with_9999, nullptr);
  vm.bind_host(3, nullptr, nullptr);
  Value out;
  ASSERT_EQ(run_main(vm, main_image(pool, 0, C().push(2).push(3).native(1, 2).ret()), &out), status::kOk);
  EXPECT_EQ(out.as_int(), 12);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(vm.run(main_image(pool, 0, C().native(4, 0))), status::kUnboundHost)
      << "slot 25 and a null function change nothing";

  vm.bind_host(3, &leave_untouched, nullptr);  // input::get
  out = Value::from_string("x");
  ASSERT_EQ(run_main(vm, main_image(pool, 0, C().native(4, 0).ret()), &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(0))) << "an untouched result pushes the Int 0";

  // Binding a slot again replaces the function bound before, here the one that left its result
  // untouched.
  vm.bind_host(3, &fail_with_9999, nullptr);
  EXPECT_EQ(vm.run(main_image(pool, 0, C().native(4, 0))), 9999U) << "a native's own status ends the run";
}

// Runs a minimal image on the machine passed as `user` and returns the inner status as its Int
// result. The host function itself succeeds, so the outer run can carry the inner refusal out to
// the test.
Status run_again(std::uint8_t, Value*, Value* ret, void* user) {
  auto* vm = static_cast<Vm*>(user);
  const Bytes img = main_image({}, 0, Code().ret());
  ret->set_int(vm->run(img));
  return 0;
}

TEST(VmNatives, CannotStartARunOnTheirOwnMachine) {
  // A host function that runs an image on the machine that called it would pull the frames out
  // from under the running loop: the inner run is refused with 313, the outer one goes on.
  Vm vm;
  vm.bind_host(3, &run_again, &vm);  // input::get
  Value out;
  ASSERT_EQ(run_main(vm, main_image({hash_const("input::get")}, 0, Code().native(1, 0).ret()), &out), status::kOk);
  EXPECT_EQ(out.as_int(), status::kBadArgument);
}

TEST(VmCalls, NestTwentyDeepAndRefuseTheTwentyFirst) {
  // Function k (id k) calls function k+1; the last one returns.
  auto chain = [](int depth) {
    std::vector<Constant> pool = {kMain};
    for (int k = 1; k <= depth; ++k) pool.emplace_back(std::in_place_index<0>, hash_const("f" + std::to_string(k)));
    std::vector<ImageFunction> fns;
    for (int k = 1; k <= depth; ++k) {
      Code c;
      // The last function makes no call, so an image of depth d has exactly d calls open at once
      // below main: 20 are allowed and the twenty-first is refused.
      if (k < depth) c.call(static_cast<std::uint16_t>(k + 1), 0);
      c.ret();
      fns.push_back(fn(static_cast<std::uint16_t>(k), 0, c));
    }
    return testing::image(pool, fn(0, 0, Code().call(1, 0).ret()), fns);
  };
  Vm vm;
  EXPECT_EQ(vm.run(chain(20)), status::kOk);
  EXPECT_EQ(vm.run(chain(21)), status::kCallDepth);
}

TEST(VmCalls, ReturnValuesAndFallingOffTheEndLeaveIntZeroToTheCaller) {
  const std::vector<Constant> pool = {kMain, hash_const("f"), std::string("text"), std::int64_t{5}};
  // Builds an image in which main and f vary but f keeps id 1, the index of the constant that
  // holds its name hash.
  auto with_f = [&](const Code& main, const Code& f, std::uint32_t f_regs = 0) {
    return testing::image(pool, fn(0, 0, main), {fn(1, f_regs, f)});
  };
  Vm vm;
  Value out;
  ASSERT_EQ(vm.call(with_f(C().ret(), C().push(2).ret()), name_hash("f"), {}, &out), status::kOk);
  EXPECT_EQ(out.as_string(), "text");
  out = Value::from_string("old");
  ASSERT_EQ(vm.call(with_f(C().ret(), C().ret()), name_hash("f"), {}, &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(0)));
  // The caller sees Int 0 from a RETURN on an empty stack and from running off the end, and
  // the callee's leftover values are dropped.
  ASSERT_EQ(run_main(vm, with_f(C().call(1, 0).ret(), C().ret()), &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(0)));
  out = Value::from_string("old");
  ASSERT_EQ(run_main(vm, with_f(C().call(1, 0).ret(), C().push(3).push(3).op(O::POP).op(O::POP)), &out), status::kOk);
  EXPECT_TRUE(strict_equal(out, Value::from_int(0)));
  // The caller's 5 lies under the call. f leaves "text" below its result 5, POP removes that
  // result, and main returns its own 5; had f's leftover stayed on the stack, main would return
  // "text".
  ASSERT_EQ(run_main(vm, with_f(C().push(3).call(1, 0).op(O::POP).ret(), C().push(2).push(3).ret()), &out),
            status::kOk);
  EXPECT_EQ(out.as_int(), 5) << "the caller's stack is kept under the call";
}

TEST(VmCalls, StartEveryCalleeWithUnsetRegisters) {
  // g leaves a String in its register 1; f, called next at the same register base, must find
  // both registers unset: a STORE of an Int succeeds and a LOAD of register 0 gives 304.
  const std::vector<Constant> pool = {kMain, hash_const("f"), std::string("text"), std::int64_t{5}, hash_const("g")};
  // The 3 in the STORE is its depth byte, not a register. g copies its String argument from
  // register 0 to register 1, the register that f later fills with an Int.
  const Code g = C().load(0).store(1, 3).load(1).ret();
  const Code f = C().push(3).store(1).load(1).ret();
  const Code main = C().push(2).call(4, 1).op(O::POP).call(1, 0).ret();
  Vm vm;
  Value out;
  ASSERT_EQ(run_main(vm, testing::image(pool, fn(0, 0, main), {fn(1, 2, f), fn(4, 2, g)}), &out), status::kOk);
  EXPECT_EQ(out.as_int(), 5);
  const Code f_loads_unset = C().load(0).ret();
  EXPECT_EQ(run_main(vm, testing::image(pool, fn(0, 0, main), {fn(1, 2, f_loads_unset), fn(4, 2, g)}), &out),
            status::kRegister);
  // A run that fails inside g with its registers set; the next run reuses them for f.
  const Code g_fails = C().load(0).store(1).op(O::ADD);
  EXPECT_EQ(vm.run(testing::image(pool, fn(0, 0, main), {fn(1, 2, f), fn(4, 2, g_fails)})), status::kStackEmpty);
  ASSERT_EQ(run_main(vm, testing::image(pool, fn(0, 0, main), {fn(1, 2, f), fn(4, 2, g)}), &out), status::kOk);
  EXPECT_EQ(out.as_int(), 5);
  // Argument checks in pop order: an empty stack first, then too many arguments, then a short stack.
  const auto calls_g = [&](const Code& m) { return testing::image(pool, fn(0, 0, m), {fn(4, 1, g)}); };
  EXPECT_EQ(vm.run(calls_g(C().call(4, 2))), status::kStackEmpty);
  EXPECT_EQ(vm.run(calls_g(C().push(3).call(4, 2))), status::kRegister);
  // f has two registers, so two arguments fit and only the second value is lacking. That separates
  // this kStackEmpty from the kRegister above, where g has a single register.
  const auto calls_f = [&](const Code& m) { return testing::image(pool, fn(0, 0, m), {fn(1, 2, f)}); };
  EXPECT_EQ(vm.run(calls_f(C().push(3).call(1, 2))), status::kStackEmpty);
}

TEST(VmCalls, FindFunctionsByIntegerHashAndCheckTheirArguments) {
  const std::uint64_t h = name_hash("f");
  // Constants 1 and 2 hold the same 64 bits, first as a Double and then as an Int. The search has
  // to pass over the Double and find function id 2, whose register 1 then returns the second
  // argument, "b".
  const std::vector<Constant> pool = {kMain, std::bit_cast<double>(h), static_cast<std::int64_t>(h)};
  const Bytes img = testing::image(pool, fn(0, 0, C().ret()), {fn(2, 2, C().load(1).ret())});
  Vm vm;
  Value out = Value::from_string("unchanged");
  std::vector<Value> three = {Value::from_int(1), Value::from_int(2), Value::from_int(3)};
  EXPECT_EQ(vm.call(img, h, three, &out), status::kRegister);
  EXPECT_EQ(out.as_string(), "unchanged");
  std::vector<Value> two = {Value::from_int(1), Value::from_string("b")};
  ASSERT_EQ(vm.call(img, h, two, &out), status::kOk);
  EXPECT_EQ(out.as_string(), "b");
  EXPECT_EQ(vm.call(img, name_hash("g"), {}, &out), status::kNoFunction);
  const Bytes only_double = testing::image({kMain, std::bit_cast<double>(h)}, fn(0, 0, C().ret()), {});
  EXPECT_EQ(vm.call(only_double, h, {}, &out), status::kNoFunction);
  EXPECT_EQ(vm.call({}, h, {}, &out), status::kTruncated);
  EXPECT_EQ(vm.run({}), status::kTruncated);
}

TEST(VmRun, StartsAfreshOnEveryRun) {
  Vm vm;
  Value out;
  ASSERT_EQ(run_main(vm, main_image({std::int64_t{1}}, 0, C().push(1).ret()), &out), status::kOk);
  EXPECT_EQ(out.as_int(), 1);
  ASSERT_EQ(run_main(vm, main_image({std::string("two")}, 0, C().push(1).ret()), &out), status::kOk);
  EXPECT_EQ(out.as_string(), "two");

  // A run that fails inside a nested call, then a call on the same machine.
  const std::vector<Constant> pool = {kMain, hash_const("f"), hash_const("g"), std::int64_t{8}};
  // main calls f and f calls g, whose ADD finds an empty stack. The run therefore ends with two
  // calls open, and the next call on this machine must not see those frames.
  const Bytes img = testing::image(pool, fn(0, 0, C().call(1, 0).ret()),
                                   {fn(1, 0, C().call(2, 0).op(O::DUP).op(O::ADD).ret()), fn(2, 0, C().op(O::ADD))});
  EXPECT_EQ(vm.run(img), status::kStackEmpty);
  ASSERT_EQ(vm.call(img, name_hash("f"), {}, &out), status::kStackEmpty);
  const Bytes ok =
      testing::image(pool, fn(0, 0, C().call(1, 0).ret()), {fn(1, 0, C().push(3).ret()), fn(2, 0, C().op(O::ADD))});
  EXPECT_EQ(vm.run(img), status::kStackEmpty);
  ASSERT_EQ(vm.call(ok, name_hash("f"), {}, &out), status::kOk);
  EXPECT_EQ(out.as_int(), 8);
}

TEST(VmLimits, EndRunsThatExceedTheBudgetTheStackOrTheSizeCaps) {
  // An endless loop: JUMP 0.
  const Bytes loop = main_image({}, 0, C().jump(0));
  Vm vm;
  RunLimits limits;
  limits.instruction_budget = 1000;
  vm.set_limits(limits);
  EXPECT_EQ(vm.run(loop), status::kBudget);
  // Exactly the budget of instructions may run: NOP x 999 then RETURN.
  Code nops;
  // The closing RETURN counts as well: 999 NOPs and a RETURN use up 1000 exactly, and one more NOP
  // makes the RETURN instruction 1001.
  for (int i = 0; i < 999; ++i) nops.op(O::NOP);
  EXPECT_EQ(vm.run(main_image({}, 0, Code(nops).ret())), status::kOk);
  EXPECT_EQ(vm.run(main_image({}, 0, Code(nops).op(O::NOP).ret())), status::kBudget);

  // Pushing forever hits the stack cap first.
  limits.instruction_budget = 10'000'000;
  // Each turn of the loop costs two instructions and leaves one value, so the cap of 1000 values
  // is reached after about 2000 instructions, far below the raised budget.
  limits.stack_cap = 1000;
  vm.set_limits(limits);
  EXPECT_EQ(vm.run(main_image({std::int64_t{1}}, 0, C().push(1).jump(0))), status::kStackCap);

  // Texts and arrays past their caps.
  limits.text_cap = 8;
  limits.element_cap = 3;
  vm.set_limits(limits);
  const std::vector<Constant> pool = {hash_const("str::concat"), std::string("abcde"), hash_const("array::new"),
                                      hash_const("array::append")};
  EXPECT_EQ(vm.run(main_image(pool, 0, C().push(2).push(2).native(1, 2))), status::kSizeCap);
  EXPECT_EQ(vm.run(main_image(pool, 1, C().push(2).push(2).push(2).native(3, 3).store(0).load(0).push(2).native(4, 2))),
            status::kSizeCap);
  EXPECT_EQ(RunLimits{}.instruction_budget, 50'000'000U);
  EXPECT_EQ(RunLimits{}.stack_cap, 65'536U);
  EXPECT_EQ(RunLimits{}.text_cap, 64U * 1024 * 1024);
  EXPECT_EQ(RunLimits{}.element_cap, 1'000'000U);
}

TEST(VmObjects, SurviveTheMachineWhenHeldAndCyclesDoNotLeak) {
  // a = array::new(); array::append(a, a); return a
  const std::vector<Constant> pool = {hash_const("array::new"), hash_const("array::append")};
  const Bytes img = main_image(pool, 1, C().native(1, 0).store(0).load(0).load(0).native(2, 2).load(0).ret());
  Value kept;
  {
    Vm vm;
    ASSERT_EQ(run_main(vm, img, &kept), status::kOk);
    EXPECT_EQ(vm.run(img), status::kOk) << "the second run's cycle is garbage at the machine's end";
  }
  ASSERT_NE(kept.array(), nullptr);
  ASSERT_EQ(kept.array()->size(), 1U);
  EXPECT_EQ((*kept.array())[0].as_object(), kept.as_object());
  // The array holds a reference to itself, and with the machine gone nothing else would break that
  // cycle. Emptying it lets the count reach zero when `kept` goes out of scope.
  kept.array()->clear();
}

TEST(VmFlat, ChecksHandlesAndTakesOverArguments) {
  Vm* vm = hlng_vm_new();
  const Bytes img = testing::image({kMain, hash_const("f")}, fn(0, 0, C().ret()), {fn(1, 1, C().load(0).ret())});
  EXPECT_EQ(hlng_vm_run(nullptr, static_cast<std::uint32_t>(img.size()), img.data()), status::kBadArgument);
  EXPECT_EQ(hlng_vm_run(vm, 0, nullptr), status::kBadArgument);
  EXPECT_EQ(hlng_vm_run(vm, static_cast<std::uint32_t>(img.size()), img.data()), status::kOk);
  // The call takes the argument handles over, whether it succeeds or refuses its machine handle as
  // further down. That is why no argument is freed here, only the result and the machine.
  Value* args[] = {hlng_value_new_string("arg")};
  Value* result = hlng_value_new_int(0);
  ASSERT_EQ(hlng_vm_call_name(vm, static_cast<std::uint32_t>(img.size()), img.data(), "f", 1, args, result),
            status::kOk);
  EXPECT_STREQ(hlng_value_get_string(result, nullptr), "arg");
  Value* lost[] = {hlng_value_new_int(1)};
  EXPECT_EQ(hlng_vm_call(nullptr, 0, nullptr, 0, 1, lost, result), status::kBadArgument) << "released anyway";
  EXPECT_EQ(hlng_name_hash("main"), 0x7C61EFD1A2115407ULL);
  hlng_value_free(result);
  hlng_vm_free(vm);
  hlng_vm_free(nullptr);
}

}  // namespace
}  // namespace halang::core
