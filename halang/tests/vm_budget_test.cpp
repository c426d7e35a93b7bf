// Scripts written to take the studio's memory or time end with a run status under the default
// limits: the memory budget of a run (323), and the work natives charge to the instruction
// budget (321). Allocation failures inside natives end the run, never the process.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "base/tests/sanitized.hpp"
#include "halang/core/limits.hpp"
#include "halang/core/status.hpp"
#include "halang/lib.hpp"
#include "halang/vm.hpp"

namespace halang {
namespace {

namespace status = core::status;

std::vector<std::uint8_t> compile(const std::string& script) {
  Compiler compiler;
  auto image = compiler.compile(script);
  EXPECT_TRUE(image.ok()) << (image.ok() ? "" : image.error()) << "\n" << script;
  return image.ok() ? std::move(image.value()) : std::vector<std::uint8_t>{};
}

// The whole process gets at most 3 GiB of address space while a test runs (not under the
// sanitizers, whose shadow memory needs far more: ThreadSanitizer's cannot even be mapped then),
// so a script that takes more than its budget fails here by allocation rather than by slowing the
// machine down. Under the sanitizers the scripts run under a share of the limits instead
// (HALVANE_SANITIZED, base/tests/sanitized.hpp).
class AddressSpaceLimit {
 public:
  AddressSpaceLimit() {
#ifndef HALVANE_SANITIZED
    set();
#endif
  }
  ~AddressSpaceLimit() {
    if (active_) setrlimit(RLIMIT_AS, &saved_);
  }

 private:
  void set() {
    if (getrlimit(RLIMIT_AS, &saved_) != 0) return;
    rlimit limit = saved_;
    limit.rlim_cur = std::min<rlim_t>(saved_.rlim_max, rlim_t{3} << 30);
    active_ = setrlimit(RLIMIT_AS, &limit) == 0;
  }
  rlimit saved_{};
  bool active_ = false;
};

struct Hostile {
  const char* name;
  const char* script;
  core::Status status;
};

// Each grows without end through another native; the texts are built in the script so that
// nothing large sits in the image.
const Hostile kHostile[] = {
    {"texts doubled and hoarded",
     "s = \"x\"\ni = 0\nwhile (i < 25) {\ns = str::concat(s, s)\ni += 1\n}\n"
     "a = array::new()\nwhile (true) {\narray::append(a, str::concat(s, \"\"))\n}\n",
     status::kSizeCap},
    {"one text appended to forever", "s = \"\"\nwhile (true) {\ns = str::concat(s, \"x\")\n}\n", status::kBudget},
    {"long text appended to forever",
     "s = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
     "while (true) {\ns = str::concat(s, s, \"x\")\nt = s\n}\n",
     status::kSizeCap},
    {"arrays of arrays",
     "a = array::new()\nwhile (true) {\nb = array::new(1, 2, 3, 4, 5, 6, 7, 8)\narray::append(a, b)\n}\n",
     status::kSizeCap},
    {"array copies through map values",
     "m = map::new()\ni = 0\nwhile (i < 200000) {\nmap::put(m, str::fmt(\"k{}\", i), i)\ni += 1\n}\n"
     "a = array::new()\nwhile (true) {\narray::append(a, map::values(m))\n}\n",
     status::kSizeCap},
    {"maps of long keys",
     "k = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\ni = 0\n"
     "while (i < 10) {\nk = str::concat(k, k)\ni += 1\n}\n"
     "m = map::new()\ni = 0\nwhile (true) {\nmap::put(m, str::fmt(\"{}{}\", k, i), i)\ni += 1\n}\n",
     status::kSizeCap},
    {"nested growth",
     "a = array::new()\nwhile (true) {\nm = map::new()\nmap::put(m, \"a\", a)\na = array::new(m, "
     "\"0123456789abcdef0123456789abcdef\")\n}\n",
     status::kSizeCap},
    {"growth through str::fmt",
     "s = \"x\"\na = array::new()\nwhile (true) {\ns = str::fmt(\"{}{}\", s, s)\narray::append(a, s)\n}\n",
     status::kSizeCap},
    {"growth through str::replace",
     "s = \"xy\"\na = array::new()\nwhile (true) {\ns = str::replace(s, \"x\", \"xx\")\narray::append(a, s)\n}\n",
     status::kSizeCap},
    {"growth through str::replace of the empty text",
     "s = \"xy\"\nwhile (true) {\ns = str::replace(s, \"\", \"ab\")\n}\n", status::kSizeCap},
    {"split state hoarded",
     "s = \"a,\"\ni = 0\nwhile (i < 24) {\ns = str::concat(s, s)\ni += 1\n}\n"
     "a = array::new()\nwhile (true) {\narray::append(a, str::split(s, \",\"))\n}\n",
     status::kSizeCap},
    {"split parts hoarded",
     "s = \"abcdefgh,\"\ni = 0\nwhile (i < 20) {\ns = str::concat(s, s)\ni += 1\n}\n"
     "a = array::new()\nwhile (true) {\nit = str::split(s, \",\")\nwhile (str::split_has_next(it)) {\n"
     "array::append(a, str::split_next(it))\n}\n}\n",
     status::kSizeCap},
    {"arrays read from JSON",
     "j = \"1,\"\ni = 0\nwhile (i < 19) {\nj = str::concat(j, j)\ni += 1\n}\nj = str::fmt(\"[{}1]\", j)\n"
     "a = array::new()\nwhile (true) {\narray::append(a, json::get(j, \"\"))\n}\n",
     status::kBudget},
    {"texts read from JSON",
     "j = \"ab\"\ni = 0\nwhile (i < 24) {\nj = str::concat(j, j)\ni += 1\n}\nj = str::fmt(\"\"\"{\"k\":\"{}\"}\"\"\", "
     "j)\n"
     "a = array::new()\nwhile (true) {\narray::append(a, json::get(j, \"k\"))\n}\n",
     status::kBudget},
    {"worst-case searches",
     "s = \"a\"\nn = \"a\"\ni = 0\nwhile (i < 22) {\ns = str::concat(s, s)\nif (i < 16) {\nn = str::concat(n, n)\n}\ni "
     "+= 1\n}\n"
     "n = str::concat(n, \"b\")\nwhile (true) {\nc = str::count(s, n)\nr = str::replace(s, n, \"\")\n}\n",
     status::kBudget},
};

TEST(RunBudget, HostileScriptsEndWithTheirStatusUnderTheDefaultLimits) {
  AddressSpaceLimit limit;
  for (const Hostile& h : kHostile) {
    const auto image = compile(h.script);
#ifndef HALVANE_SANITIZED
    vm::Vm machine;
    EXPECT_EQ(machine.run(image), h.status) << h.name;
#else
    // The same scripts under the sanitizers' share of the limits (above), ended by whichever of
    // the two budgets they reach first.
    vm::RunLimits limits;
    limits.instruction_budget /= HALVANE_SANITIZED;
    limits.memory_budget /= HALVANE_SANITIZED;
    vm::Vm machine(limits);
    const core::Status st = machine.run(image);
    EXPECT_TRUE(st == status::kSizeCap || st == status::kBudget) << h.name << ": " << st;
#endif
  }
}

TEST(RunBudget, CountsWhatIsAliveAndIsASettingOfTheMachine) {
  vm::RunLimits limits;
  limits.memory_budget = 1 << 20;
  vm::Vm machine(limits);
  EXPECT_EQ(vm::RunLimits{}.memory_budget, 256u << 20);
  EXPECT_EQ(machine.limits().memory_budget, 1u << 20);
  // A 256 KiB text made again and again: what is dropped no longer counts.
  const std::string grow = "s = \"x\"\ni = 0\nwhile (i < 18) {\ns = str::concat(s, s)\ni += 1\n}\n";
  const auto dropped = compile(grow + "i = 0\nwhile (i < 100) {\nt = str::concat(s, \"\")\ni += 1\n}\n");
  EXPECT_EQ(machine.run(dropped), status::kOk);
  // Four kept at once pass the budget.
  const auto kept =
      compile(grow + "a = array::new()\ni = 0\nwhile (i < 4) {\narray::append(a, str::concat(s, \"\"))\ni += 1\n}\n");
  EXPECT_EQ(machine.run(kept), status::kSizeCap);
  // Each run starts from nothing spent.
  EXPECT_EQ(machine.run(dropped), status::kOk);
  limits.memory_budget = 4 << 20;
  machine.set_limits(limits);
  EXPECT_EQ(machine.run(kept), status::kOk);
}

// The smallest budget with which the image runs to its end.
std::uint64_t budget_needed(const std::vector<std::uint8_t>& image) {
  std::uint64_t lo = 1, hi = 1'000'000;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    vm::RunLimits limits;
    limits.instruction_budget = mid;
    vm::Vm machine(limits);
    const core::Status st = machine.run(image);
    EXPECT_TRUE(st == status::kOk || st == status::kBudget) << st;
    if (st == status::kOk)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

TEST(RunBudget, NativesChargeOneInstructionPer64BytesAndPerElement) {
  // The same script over a text of 6,400 bytes and over the empty text: a scan of the text
  // costs 100 instructions more per 6,400 bytes made or read, four times that when searched.
  const std::string text = "s = \"" + std::string(6400, 'a') + "\"\n";
  const std::string none = "s = \"\"\n";
  struct Row {
    const char* call;
    std::uint64_t extra;
  };
  const Row rows[] = {
      {"x = str::count(s, \"b\")\n", 400},           // 6,400 bytes searched count four times
      {"x = str::concat(s, \"\")\n", 100},           // 6,400 bytes made
      {"x = base64::encode(s)\n", 233},              // 6,400 read, 8,536 made
      {"x = str::replace(s, \"b\", \"c\")\n", 500},  // searched, then made
  };
  for (const Row& r : rows) {
    const std::uint64_t big = budget_needed(compile(text + r.call));
    const std::uint64_t small = budget_needed(compile(none + r.call));
    EXPECT_EQ(big - small, r.extra) << r.call;
  }
  // Elements: map::values of 100 entries costs 200 more than of none (walking a map counts twice).
  const std::string fill = "m = map::new()\ni = 0\nwhile (i < N) {\nmap::put(m, str::fmt(\"{}\", i), i)\ni += 1\n}\n";
  auto with = [&](int n) {
    std::string s = fill;
    s.replace(s.find('N'), 1, std::to_string(n));
    return s;
  };
  const std::uint64_t loop100 = budget_needed(compile(with(100)));
  const std::uint64_t values100 = budget_needed(compile(with(100) + "v = map::values(m)\n"));
  const std::uint64_t loop0 = budget_needed(compile(with(0)));
  const std::uint64_t values0 = budget_needed(compile(with(0) + "v = map::values(m)\n"));
  EXPECT_EQ((values100 - loop100) - (values0 - loop0), 200u);
}

core::Status throws_bad_alloc(std::uint8_t, core::Value*, core::Value*, void*) { throw std::bad_alloc(); }

TEST(RunBudget, AllocationFailureInANativeEndsTheRunWith323) {
  vm::Vm machine;
  machine.register_host(&throws_bad_alloc, vm::HostNative::OutputSet, nullptr);
  const auto image = compile("x = 1\noutput::set(\"a\", 1)\n");
  EXPECT_EQ(machine.run(image), status::kSizeCap);
  EXPECT_EQ(machine.run(compile("x = 1\n")), status::kOk) << "the machine stays usable";
}

}  // namespace
}  // namespace halang
