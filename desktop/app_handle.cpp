/*
 * Restarts the program in place and coalesces window events. A restart rebuilds the argument list
 * and execs the same binary within the same process. LatestEvents shares one mutex-guarded map
 * between its callers and the jobs it posts: the first payload for a slot posts a job, and later
 * ones only overwrite the stored text until that job takes it.
 */
#include "desktop/app_handle.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>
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
  // Two NULs in a row keep an empty argument: a, NUL, NUL, b, NUL gives "a", "" and "b".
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
  // exec discards the process image, and with it any stdio output still buffered.
  std::fflush(nullptr);
  // The new instance must not inherit our store connection, log files or sockets.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", argv.data());
  commons::logger::error(kTarget, "failed to restart the application: {}", std::strerror(errno));
  std::_Exit(0);
}

void ProcessAppHandle::restart() { restart_process(); }

struct LatestEvents::State {
  Post post;
  Deliver deliver;
  mutable std::mutex mutex;
  // Event name and key, joined by a NUL, to the newest payload not yet delivered.
  std::unordered_map<std::string, std::string> latest;
  std::size_t peak = 0;
};

LatestEvents::LatestEvents(Post post, Deliver deliver) : state_(std::make_shared<State>()) {
  state_->post = std::move(post);
  state_->deliver = std::move(deliver);
}

void LatestEvents::emit(std::string event, std::string key, std::string json_payload) {
  // The NUL keeps event "ab" with key "c" apart from event "a" with key "bc".
  std::string slot = event;
  slot.push_back('\0');
  slot += key;
  {
    std::lock_guard lock(state_->mutex);
    auto [it, added] = state_->latest.try_emplace(slot, std::move(json_payload));
    if (!added) {
      // try_emplace does not move from its argument when the slot exists, so the payload is still
      // intact here.
      it->second = std::move(json_payload);
      return;
    }
    state_->peak = std::max(state_->peak, state_->latest.size());
  }
  // Posted outside the lock, so a Post that runs the job at once cannot deadlock. The job owns a
  // share of the state and may outlive this object.
  state_->post([state = state_, event = std::move(event), slot = std::move(slot)] {
    std::string payload;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->latest.find(slot);
      if (it == state->latest.end()) return;
      payload = std::move(it->second);
      // Erased before delivering, so an emit during deliver posts a fresh job.
      state->latest.erase(it);
    }
    state->deliver(event, payload);
  });
}

std::size_t LatestEvents::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->latest.size();
}

std::size_t LatestEvents::peak_waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

}  // namespace hlvn::app_handle
