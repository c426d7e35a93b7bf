#pragma once
// A small deterministic generator (xorshift64) for fuzz-style tests: the same seed gives the same
// inputs on every run and every machine.

#include <cstddef>
#include <cstdint>

namespace halvane::testing {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return s_;
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t s_;
};

}  // namespace halvane::testing
