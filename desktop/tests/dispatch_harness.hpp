#pragma once
// The command dispatch in-process, without a window: a runtime, a registry of services, and
// invoke(name, json) that waits for the call's answer.

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/json/value.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/dispatch/dispatch.hpp"
#include "desktop/registry.hpp"

namespace halvane::testing {

struct Answer {
  enum class Kind { Ok, Error, NotFound, Unanswered, Waiting };
  Kind kind = Kind::Waiting;
  std::string json;  // the result, the error value, or for NotFound the shell's rejection text

  static Answer ok(std::string j) { return {Kind::Ok, std::move(j)}; }
  static Answer error(std::string j) { return {Kind::Error, std::move(j)}; }
  friend bool operator==(const Answer&, const Answer&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
  static constexpr const char* kNames[] = {"ok", "error", "not found", "unanswered", "waiting"};
  return os << kNames[static_cast<int>(a.kind)] << " " << a.json;
}

// Fulfils a promise with the call's answer; a call released unanswered reads as Unanswered.
class PromiseResponder final : public hlvn::dispatch::Responder {
 public:
  explicit PromiseResponder(std::promise<Answer> p) : promise_(std::move(p)) {}
  ~PromiseResponder() override { set({Answer::Kind::Unanswered, ""}); }
  void resolve(std::string json) override { set(Answer::ok(std::move(json))); }
  void reject(std::string json) override { set(Answer::error(std::move(json))); }

 private:
  void set(Answer a) {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    promise_.set_value(std::move(a));
  }
  std::mutex mutex_;
  bool done_ = false;
  std::promise<Answer> promise_;
};

class Harness {
 public:
  explicit Harness(std::vector<hlvn::dispatch::Command> table = hlvn::dispatch::commands::table(),
                   std::shared_ptr<hlvn::app_handle::AppHandle> app = nullptr)
      : runtime_(commons::runtime::Runtime::start().value()),
        registry_(std::make_shared<hlvn::registry::Registry>()),
        env_(std::make_shared<hlvn::dispatch::Env>(registry_)),
        dispatcher_(std::move(table), env_, runtime_->executor(), runtime_->make_strand()) {
    env_->set_app(std::move(app));
  }
  ~Harness() { runtime_->shutdown(); }

  hlvn::registry::Registry& registry() { return *registry_; }
  commons::runtime::Executor executor() { return runtime_->executor(); }

  // Starts a call; the future gives its answer. A name that is no command answers NotFound with
  // the text the shell rejects it with.
  std::future<Answer> start(std::string_view name, hlvn::dispatch::args::Payload payload) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    auto responder = std::make_shared<PromiseResponder>(std::move(promise));
    hlvn::dispatch::Call call{std::string(name), std::move(payload), hlvn::dispatch::Reply(responder)};
    if (!dispatcher_.invoke_handler(std::move(call))) {
      responder->reject(hlvn::dispatch::not_found_text(name));
      std::promise<Answer> nf;
      nf.set_value({Answer::Kind::NotFound, hlvn::dispatch::not_found_text(name)});
      return nf.get_future();
    }
    return future;
  }

  static Answer wait(std::future<Answer>& f) {
    // A guard against a call that never ends, not a measure of speed.
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
    return f.get();
  }

  Answer invoke(std::string_view name, std::string_view json_args = "{}") {
    auto f = start(name, hlvn::dispatch::args::payload_from_text(json_args));
    return wait(f);
  }
  Answer invoke_bytes(std::string_view name) {
    auto f = start(name, hlvn::dispatch::args::Bytes{{1, 2, 3}});
    return wait(f);
  }

 private:
  std::shared_ptr<commons::runtime::Runtime> runtime_;
  std::shared_ptr<hlvn::registry::Registry> registry_;
  std::shared_ptr<hlvn::dispatch::Env> env_;
  hlvn::dispatch::Dispatcher dispatcher_;
};

// The answers the tests compare with: a result or an error, each given as its JSON text.
inline Answer ok(std::string json) { return Answer::ok(std::move(json)); }
inline Answer error(std::string json) { return Answer::error(std::move(json)); }
// A command's own error: {"kind":"other","message":message}.
inline Answer other(const std::string& message) {
  return error(R"({"kind":"other","message":)" + commons::json::write_value(commons::json::Value(message)) + "}");
}
inline const Answer kNull = ok("null");

}  // namespace halvane::testing
