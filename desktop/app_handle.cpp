#include "desktop/app_handle.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commons/logger/log.hpp"

namespace hlvn::app_handle {

namespace {

constexpr const char* kTarget = "hlvn::app_handle";

std::vector<std::string> current_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace

void restart_process() {
  auto args = current_arguments();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>("halvane-studio"));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new instance must not inherit our store connection, log files or sockets.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  commons::logger::error(kTarget, "failed to restart the application: {}", std::strerror(errno));
  std::_Exit(0);
}

void ProcessAppHandle::restart() { restart_process(); }

}  // namespace hlvn::app_handle
