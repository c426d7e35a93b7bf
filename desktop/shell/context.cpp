/*
 * Fills in the fixed application description and builds it on a thread of its own. create_context
 * starts the thread, which runs the generator, and joins it before reading the result. Errors move
 * upward: parse_version returns one, generate_context throws it, and create_context ends the
 * process.
 */
#include "desktop/shell/context.hpp"

#include <pthread.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "base/version.hpp"

namespace hlvn::shell {

namespace {
// The thread error message in create_context names this size too; change both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// _Exit runs no static destructors or atexit handlers and flushes no streams, hence the explicit
// flush.
[[noreturn]] void die(const char* message) {
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::_Exit(101);
}
}  // namespace

commons::Result<Version> parse_version(std::string_view text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return commons::err("invalid version: " + std::string(text));
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // from_chars accepts a minus sign, so "1.-2.3" needs the sign check; overflow is reported
    // through ec.
    if (ec != std::errc() || next == p || *parts[i] < 0) return commons::err("invalid version: " + std::string(text));
    p = next;
  }
  // Leftover text is an error: "1.2.3-rc1" stops at "-rc1".
  if (p != end) return commons::err("invalid version: " + std::string(text));
  return v;
}

Context generate_context(const FileTable& files) {
  auto version = parse_version(base::kVersion);
  if (!version) throw std::runtime_error(version.error());

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Halvane Studio";
  main.width = 1920;
  main.height = 1200;

  Context ctx;
  ctx.config.product_name = "Halvane Studio";
  ctx.config.main_binary_name = "Halvane Studio";
  ctx.config.identifier = "com.halvane.app";
  ctx.config.windows.push_back(std::move(main));
  ctx.package = PackageInfo{"hlvn_app", *version, "Halvane App", ""};
  ctx.files = files;
  return ctx;
}

Context create_context(const FileTable& files, const ContextGenerator& generate) {
  // Lives on this function's stack, which is sound because the thread is joined before the
  // function returns. The join also makes the result visible here without a lock.
  struct Job {
    const FileTable* files;
    const ContextGenerator* generate;
    std::optional<Context> result;
    bool failed = false;
  } job{&files, &generate, std::nullopt, false};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        pthread_setname_np(pthread_self(), "create-context");
        try {
          // An exception must not leave the thread's entry function, so any failure becomes a flag
          // read after the join.
          j->result.emplace((*j->generate)(*j->files));
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::string message = "unable to create thread with 8MiB stack: ";
    // pthread_create returns its error number and does not set errno.
    message += std::strerror(rc);
    die(message.c_str());
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.result) die("the generated application context failed fatally during creation");
  return std::move(*job.result);
}

}  // namespace hlvn::shell
