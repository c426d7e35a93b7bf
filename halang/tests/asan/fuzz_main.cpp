// The loader and machine fuzz run, built with AddressSanitizer and UndefinedBehaviorSanitizer.
#include <cstdio>
#include <cstdlib>

#include "halang/tests/fuzz_driver.hpp"

int main(int argc, char** argv) {
  const std::size_t iterations = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000;
  const std::size_t bad = halang::core::fuzz::run(20261215, iterations);
  std::printf("%zu images, %zu outcomes that were not machine statuses\n", iterations, bad);
  return bad == 0 ? 0 : 1;
}
