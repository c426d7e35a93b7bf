// Process entry of Halvane Studio: the task runtime, the main sequence, and the window shell with
// the set-up step and the command dispatch.

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commons/allocator.hpp"
#include "commons/json/value.hpp"
#include "commons/logger/log.hpp"
#include "commons/runtime/runtime.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/dispatch/commands.hpp"
#include "desktop/dispatch/dispatch.hpp"
#include "desktop/mdns/mdns.hpp"
#include "desktop/registry.hpp"
#include "desktop/setup.hpp"
#include "desktop/shell/app.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/context.hpp"
#include "desktop/shell/embedded_ui.hpp"
#include "desktop/shell/intake.hpp"
#include "desktop/startup.hpp"

namespace {

namespace dispatch = hlvn::dispatch;
namespace shell = hlvn::shell;

// The application handle of the command bodies over the shell's.
class ShellAppHandle final : public hlvn::app_handle::AppHandle {
 public:
  explicit ShellAppHandle(shell::AppHandle app)
      : app_(std::move(app)),
        latest_([](hlvn::app_handle::LatestEvents::Job job) { shell::on_window_thread(std::move(job)); },
                [app = app_](const std::string& event, const std::string& payload) { app.emit(event, payload); }) {}
  void restart() override { app_.restart(); }
  void emit(std::string event, std::string json_payload) override {
    app_.emit(std::move(event), std::move(json_payload));
  }
  void emit_latest(std::string event, std::string key, std::string json_payload) override {
    latest_.emit(std::move(event), std::move(key), std::move(json_payload));
  }

 private:
  shell::AppHandle app_;
  hlvn::app_handle::LatestEvents latest_;
};

// Answers a dispatched call through the shell's reply, which posts it to the main loop.
class ShellResponder final : public dispatch::Responder {
 public:
  explicit ShellResponder(shell::Reply reply) : reply_(std::move(reply)) {}
  void resolve(std::string json_result) override { reply_.ok(std::move(json_result)); }
  void reject(std::string json_error) override { reply_.fail(std::move(json_error)); }

 private:
  shell::Reply reply_;
};

// Runs `job` on the window's thread and waits for its result.
template <typename T>
T on_window_thread_wait(std::function<T()> job) {
  std::promise<T> done;
  std::future<T> result = done.get_future();
  shell::on_window_thread([&job, &done] { done.set_value(job()); });
  return result.get();
}

// The window lives on the process's main thread, from its opening on, while the start-up steps
// run on a thread of their own: the window shows, and the page is served and paints, while the
// logger, the store and the TLS client are made. Everything of GTK and WebKit, the window
// included, is touched only on the main thread.
class WindowShell final : public hlvn::startup::ShellRunner {
 public:
  WindowShell(std::shared_ptr<commons::runtime::Runtime> runtime, std::vector<std::string> args)
      : runtime_(std::move(runtime)),
        args_(std::move(args)),
        automation_(shell::automation_requested(args_, std::getenv("HALVANE_STUDIO_TEST_AUTOMATION"))) {}

  // Runs `steps` (the start-up, which calls this shell) beside the window's loop on this, the
  // main, thread, and returns their exit code once they have ended.
  int host(std::function<int()> steps) {
    bool ended = false;
    int code = 0;
    std::thread start([&] {
      const int c = steps();
      shell::on_window_thread([&, c] {
        code = c;
        ended = true;
      });
    });
    while (!ended) g_main_context_iteration(nullptr, TRUE);
    start.join();
    window_.reset();
    return code;
  }

  void prepare(const std::filesystem::path& data_dir) override {
    shell::on_window_thread([this, data_dir] { open(data_dir); });
  }

  int run(hlvn::startup::ShellInputs inputs) override {
    const std::filesystem::path data_dir = inputs.config->read()->data_dir();
    const bool test_commands = automation_;

    auto registry = std::make_shared<hlvn::registry::Registry>();
    auto env = std::make_shared<dispatch::Env>(registry);
    auto dispatcher = std::make_shared<dispatch::Dispatcher>(dispatch::commands::table(), env, runtime_->executor(),
                                                             runtime_->make_strand());
    auto app = std::make_shared<shell::AppHandle>();

    shell::Builder builder;
    for (const char* id :
         {"process", "clipboard-manager", "shell", "global-shortcut", "os", "http", "dialog", "fs", "notification"}) {
      builder.plugin(id);
    }
    auto setup_inputs = std::make_shared<hlvn::setup::SetupInputs>(
        hlvn::setup::SetupInputs{std::move(inputs.settings),
                                 std::move(inputs.storage),
                                 std::move(inputs.http_client),
                                 inputs.config,
                                 {discovery_interfaces(automation_), std::chrono::seconds(5)},
                                 inputs.installation.relay_host,
                                 inputs.installation.firmware_url,
                                 std::move(inputs.trust)});
    builder
        .setup([registry, env, app, setup_inputs, executor = runtime_->executor()](shell::AppHandle handle) {
          *app = handle;
          auto app_handle = std::make_shared<ShellAppHandle>(handle);
          env->set_app(app_handle);
          return hlvn::setup::setup_app(*registry, app_handle, std::move(*setup_inputs), executor);
        })
        .invoke_handler(
            [dispatcher, app, test_commands](std::string name, commons::json::Arguments args, shell::Reply reply) {
              if (test_commands && test_command(name, args.value, *app, reply)) return;
              dispatch::Call call{name, dispatch::args::Payload(std::move(args)),
                                  dispatch::Reply(std::make_shared<ShellResponder>(reply))};
              if (!dispatcher->invoke_handler(std::move(call))) {
                reply.fail(shell::json_string(dispatch::not_found_text(name)));
              }
            });

    const int code = on_window_thread_wait<int>([&]() -> int {
      if (!window_) open(data_dir);
      if (!*window_) {
        commons::logger::error(hlvn::startup::kTarget, "error while running application: {}", window_->error());
        return hlvn::startup::kStartupFailed;
      }
      auto ran = builder.run(std::move(**window_));
      window_.reset();
      if (!ran) {
        commons::logger::error(hlvn::startup::kTarget, "error while running application: {}", ran.error());
        return hlvn::startup::kStartupFailed;
      }
      return *ran;
    });
    if (auto discovered = registry->get<hlvn::mdns::MdnsRepository>()) discovered->stop_listener();
    return code;
  }

  // The failure stands alone on the screen: the window that was opening goes first.
  void show_failure(const std::string& headline, const std::string& detail) override {
    on_window_thread_wait<bool>([&] {
      window_.reset();
      return shell::show_error_message(headline, detail);
    });
  }

 private:
  // The machine's interfaces; under test automation only those named in
  // HALVANE_STUDIO_TEST_MDNS_INTERFACES (comma-separated; none when unset), so that a test run
  // asks no network but the one the test made.
  static hlvn::mdns::listener::InterfaceSource discovery_interfaces(bool automation) {
    namespace listener = hlvn::mdns::listener;
    if (!automation) return &listener::system_interfaces;
    std::vector<std::string> names;
    if (const char* listed = std::getenv("HALVANE_STUDIO_TEST_MDNS_INTERFACES")) {
      std::string_view rest = listed;
      for (auto comma = rest.find(','); comma != std::string_view::npos; comma = rest.find(',')) {
        names.emplace_back(rest.substr(0, comma));
        rest.remove_prefix(comma + 1);
      }
      names.emplace_back(rest);
    }
    return listener::named_interfaces(std::move(names));
  }

  // Commands of the window's end-to-end check, present only under test automation: test_emit
  // pushes {event, payload} back to the window, test_drop never answers.
  static bool test_command(const std::string& name, const commons::json::Value& args, const shell::AppHandle& app,
                           const shell::Reply& reply) {
    if (name == "test_drop") return true;
    if (name != "test_emit") return false;
    const commons::json::Value* event = nullptr;
    if (auto it = args.find("event"); it != args.end() && it->is_string()) event = &*it;
    if (event == nullptr) {
      reply.fail(shell::json_string("missing event"));
      return true;
    }
    auto payload = args.find("payload");
    app.emit(event->get<std::string>(),
             payload == args.end() ? std::string("null") : commons::json::write_value(*payload));
    reply.ok("null");
    return true;
  }

  // Opens the window (on the window's thread).
  void open(const std::filesystem::path& data_dir) {
    shell::Options options;
    options.data_dir = data_dir;
    options.automation = automation_;
    options.make_lane = [runtime = runtime_] { return shell::blocking_lane(*runtime); };
    window_.emplace(shell::open_window(shell::create_context(shell::embedded_ui()), std::move(options)));
  }

  std::shared_ptr<commons::runtime::Runtime> runtime_;
  std::vector<std::string> args_;
  bool automation_;
  // Opened by prepare, run by run; used on the window's thread only.
  std::optional<commons::Result<shell::OpenWindow>> window_;
};

}  // namespace

int main(int argc, char** argv) {
  commons::allocator::tune();
  hlvn::shell::tune_script_engine();
  auto runtime = commons::runtime::Runtime::start();
  if (!runtime) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", runtime.error().c_str());
    return 101;
  }
  int code = 0;
  {
    WindowShell window(runtime.value(), std::vector<std::string>(argv, argv + argc));
    code = window.host([&window] { return hlvn::startup::main_sequence(window); });
  }
  runtime.value()->shutdown();
  return code;
}
