#include "halang/stdimpl/random.hpp"

#include <random>

#include "halang/log.hpp"

namespace halang::stdimpl::random {

namespace {
std::mt19937_64& generator() {
  // One generator per thread, seeded from the platform's entropy source on first use.
  thread_local std::mt19937_64 gen = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  return gen;
}
}  // namespace

core::Status random(std::uint8_t, core::Value*, core::Value* ret, void*) {
  if (ret == nullptr) {
    log::error("halang::stdimpl::random", "math::random: ret_val argument is required");
    return core::status::kBadArgument;
  }
  ret->set_double(unit_double(generator()()));
  return core::status::kOk;
}

}  // namespace halang::stdimpl::random
