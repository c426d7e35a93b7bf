#include "desktop/app_handle.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace {

std::string own_cmdline() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The restarted program is this test program again, with the same arguments (so it runs this
// same test); there it only records its command line and ends.
TEST(ProcessAppHandle, RestartRunsTheSameProgramWithTheSameArguments) {
  if (const char* probe = std::getenv("HLVN_RESTART_PROBE")) {
    std::ofstream(probe, std::ios::binary) << own_cmdline();
    std::_Exit(0);
  }
  halvane::testing::TempDir tmp;
  const auto probe = (tmp / "cmdline").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("HLVN_RESTART_PROBE", probe.c_str(), 1);
    hlvn::app_handle::ProcessAppHandle().restart();
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(halvane::testing::read_file(probe), own_cmdline());
}

}  // namespace
