// Process entry of Halvane Studio: for now a stand-in core (a few commands) behind the window
// shell, until the start-up sequence takes this place.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/logger/log.hpp"
#include "desktop/shell/app.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/context.hpp"
#include "desktop/shell/embedded_ui.hpp"

namespace {

std::filesystem::path data_directory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "") / ".local/share";
  }
  return base / "Halvane" / "HalvaneApp" / "data";
}

struct StandInCore {
  std::mutex lock;
  hlvn::shell::AppHandle app;
  bool test_commands = false;

  void handle(std::string_view name, const std::string& args, const hlvn::shell::Reply& reply) {
    if (name == "is_prod") {
#ifdef NDEBUG
      reply.ok("true");
#else
      reply.ok("false");
#endif
      return;
    }
    if (test_commands && name == "test_emit") {
      // Pushes {event, payload} back to the window, as the core's services do.
      const auto a = nlohmann::json::parse(args, nullptr, false);
      const auto event = a.is_object() ? a.find("event") : a.end();
      if (event == a.end() || !event->is_string()) {
        reply.fail(hlvn::shell::json_string("missing event"));
        return;
      }
      const auto payload = a.find("payload");
      std::lock_guard g(lock);
      app.emit(event->get<std::string>(), payload == a.end() ? "null" : payload->dump());
      reply.ok("null");
      return;
    }
    if (test_commands && name == "test_drop") return;  // never answers: the shell must fail the call
    reply.fail(hlvn::shell::json_string("Command " + std::string(name) + " not found"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  hlvn::shell::Options options;
  options.data_dir = data_directory();
  options.automation = hlvn::shell::automation_requested(args, std::getenv("HALVANE_STUDIO_TEST_AUTOMATION"));
  options.args = args;

  auto core = std::make_shared<StandInCore>();
  core->test_commands = options.automation;

  hlvn::shell::Builder builder;
  for (const char* id : {"process", "clipboard-manager", "shell", "global-shortcut", "os", "http", "dialog", "fs",
                         "notification"})
    builder.plugin(id);
  builder
      .setup([core](hlvn::shell::AppHandle app) -> commons::Status {
        std::lock_guard g(core->lock);
        core->app = app;
        return {};
      })
      .invoke_handler([core](std::string name, std::string args_json, hlvn::shell::Reply reply) {
        core->handle(name, args_json, reply);
      });

  hlvn::shell::Context context = hlvn::shell::create_context(hlvn::shell::embedded_ui());
  auto ran = builder.run(std::move(context), std::move(options));
  if (!ran) {
    commons::logger::error("hlvn_app", "error while running application: {}", ran.error());
    std::fprintf(stderr, "error while running application: %s\n", ran.error().c_str());
    return 1;
  }
  return *ran;
}
