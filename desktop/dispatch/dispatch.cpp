/*
 * Finds a command by name, starts its coroutine and sees that a throwing body still yields an
 * answer. Synchronous commands share one strand, the others run on the task executor. Copies of a
 * Reply share one state, so the body and the completion handler compete for a single answer.
 */
#include "desktop/dispatch/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "commons/logger/log.hpp"

namespace hlvn::dispatch {

namespace {
constexpr std::string_view kTarget = "hlvn::dispatch";
}

Reply::Reply(std::shared_ptr<Responder> responder) : state_(std::make_shared<State>()) {
  state_->responder = std::move(responder);
}

void Reply::ok(std::string json_result) const {
  // The atomic exchange lets just the first ok or fail through, whichever thread it comes from;
  // later ones are dropped.
  if (state_->answered.exchange(true)) return;
  if (state_->responder) state_->responder->resolve(std::move(json_result));
}

void Reply::fail(std::string json_error) const {
  if (state_->answered.exchange(true)) return;
  if (state_->responder) state_->responder->reject(std::move(json_error));
}

bool Reply::answered() const noexcept { return state_->answered.load(); }

void Env::set_app(std::shared_ptr<app_handle::AppHandle> app) {
  std::lock_guard lock(app_mutex_);
  app_ = std::move(app);
}

std::shared_ptr<app_handle::AppHandle> Env::app() const {
  // Returns a shared copy, so the handle stays alive for the caller even if set_app replaces it
  // meanwhile.
  std::lock_guard lock(app_mutex_);
  return app_;
}

namespace detail {
std::string json_text(std::string_view text) { return commons::json::to_json(std::string(text)); }
}  // namespace detail

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

Dispatcher::Dispatcher(std::vector<Command> table, std::shared_ptr<Env> env, commons::runtime::Executor tasks,
                       commons::runtime::Strand serial)
    : table_(std::make_shared<const std::vector<Command>>(std::move(table))),
      env_(std::move(env)),
      tasks_(std::move(tasks)),
      serial_(std::move(serial)) {}

bool Dispatcher::invoke_handler(Call call) {
  const Command* found = nullptr;
  for (const auto& c : *table_) {
    if (c.name == call.name) {
      found = &c;
      break;
    }
  }
  // The call is left unanswered here; false tells the caller that no command took it.
  if (found == nullptr) return false;

  Reply reply = call.reply;
  std::shared_ptr<const Env> env = env_;
  // Holding the table keeps the found row alive until the coroutine ends, even if the dispatcher
  // is gone by then.
  auto done = [reply, table = table_, name = std::string(found->name)](std::exception_ptr e) {
    if (!e) return;
    // A body that throws is a fault of the body; the call still gets its one answer.
    std::string what = "unknown error";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    commons::logger::error(kTarget, "command {} failed: {}", name, what);
    // Has no effect if the body answered before it threw; the error is logged either way.
    reply.fail(detail::json_text("command " + name + " failed: " + what));
  };
  // Synchronous bodies never suspend, so on the strand each runs whole before the next starts.
  if (found->runs == Runs::Sync) {
    asio::co_spawn(serial_, found->handle(std::move(call), std::move(env)), std::move(done));
  } else {
    asio::co_spawn(tasks_, found->handle(std::move(call), std::move(env)), std::move(done));
  }
  return true;
}

}  // namespace hlvn::dispatch
