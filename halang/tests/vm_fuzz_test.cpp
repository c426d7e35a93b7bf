#include <cstdio>
#include <map>

#include <gtest/gtest.h>

#include "halang/tests/fuzz_driver.hpp"

namespace halang::core {
namespace {

TEST(VmFuzz, RandomAndMutatedImagesEndWithAStatusNeverACrash) {
  std::map<Status, std::size_t> seen;
  EXPECT_EQ(fuzz::run(20261215, 100'000, &seen), 0U);
  // The images reach the loop, not only the loader's checks.
  for (Status s :
       {status::kOk, status::kChecksum, status::kTruncated, status::kStackEmpty, status::kOperator, status::kBudget})
    EXPECT_GT(seen[s], 0U) << s;
}

}  // namespace
}  // namespace halang::core
