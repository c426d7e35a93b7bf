// The machine against a plain interpreter of the same rules, on random images: status and
// result must agree, whatever fast paths the machine takes.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halang/core/vm.hpp"
#include "halang/tests/fuzz_driver.hpp"
#include "halang/tests/reference_vm.hpp"

namespace halang::core {
namespace {

bool same_result(const Value& a, const Value& b) {
  if (a.is_object() || b.is_object())
    return a.is_object() && b.is_object() && a.as_object()->type() == b.as_object()->type();
  return strict_equal(a, b);
}

TEST(VmReference, AgreesWithAPlainInterpreterOnRandomImages) {
  fuzz::Generator gen(77);
  RunLimits limits;
  limits.instruction_budget = 5'000;
  limits.stack_cap = 64;
  limits.text_cap = 1024;
  limits.element_cap = 64;
  Vm vm;
  vm.set_limits(limits);
  std::size_t ran_long = 0;
  for (int i = 0; i < 40'000; ++i) {
    const auto img = gen.plausible_image();
    // Small, varying limits put the budget's end and the stack's cap inside every kind of step.
    limits.instruction_budget = 1 + gen.below(i % 2 == 0 ? 40 : 5'000);
    limits.stack_cap = 1 + gen.below(i % 3 == 0 ? 4 : 64);
    vm.set_limits(limits);
    const std::uint64_t hash = gen.below(3) == 0 ? name_hash("f0") : 0;
    std::vector<Value> args;
    for (std::uint32_t a = gen.below(3); a > 0; --a) args.push_back(Value::from_int(gen.below(4)));
    const auto want = reference::run(img, hash, args, limits);
    const std::vector<Value> given = args;  // a call takes its arguments over
    Value got = Value::from_string("unset");
    const Status st = hash == 0 ? vm.call(img, name_hash("main"), args, &got) : vm.call(img, hash, args, &got);
    ASSERT_EQ(st, want.status) << "image " << i;
    if (st == 0) {
      ASSERT_TRUE(same_result(got, want.result)) << "image " << i;
      if (want.result.is_number()) ++ran_long;
    }
    // The same image kept as a program, run twice: the same outcome each time.
    auto program = Program::load(img);
    if (!program) {
      ASSERT_EQ(program.error(), want.status) << "image " << i;
      continue;
    }
    for (int again = 0; again < 2; ++again) {
      std::vector<Value> kept_args = given;
      Value kept = Value::from_string("unset");
      const Status ks = vm.call(**program, hash == 0 ? name_hash("main") : hash, kept_args, &kept);
      ASSERT_EQ(ks, want.status) << "kept image " << i;
      if (ks == 0) {
        ASSERT_TRUE(same_result(kept, want.result)) << "kept image " << i;
      }
    }
  }
  EXPECT_GT(ran_long, 100U);
}

}  // namespace
}  // namespace halang::core
