#pragma once
// The shell's running state, shared by the window code and the plugin commands. Everything here
// is used on the main thread, except post(), which any thread may call.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commons/json/value.hpp"
#include "desktop/shell/app.hpp"
#include "desktop/shell/file_access.hpp"
#include "desktop/shell/intake.hpp"

namespace hlvn::shell {

class Core : public std::enable_shared_from_this<Core> {
 public:
  Context context;
  Options options;
  std::vector<std::string> plugins;
  CommandHandler handler;
  SetupHook setup;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content = nullptr;
  FileAccess files;
  int exit_code = 0;
  bool quitting = false;

  // Runs `fn` on the main loop later; safe from any thread, never waits.
  static void post(std::weak_ptr<Core> core, std::function<void(Core&)> fn);

  void deliver_reply(const std::string& page, double id, bool ok, const std::string& text);
  void deliver_event(const std::string& name, const std::string& text);
  void quit(int code);
  void restart();

  // Reads the page's calls off this thread and hands them on (set up by the run).
  std::shared_ptr<const Intake> intake;
  // The page's calls are taken once the set-up hook has returned; the ones it makes before that
  // wait here, in the order it made them.
  bool taking_calls = false;
  std::vector<MessageText> held_calls;
  // One call of the page: to the intake, or held while the calls are not taken yet.
  void take_call(MessageText text);
  // Hands the held calls to the intake and takes the next ones directly.
  void take_calls();

  // The page's plugin call `cmd`, checked against the permission list and run here.
  void on_plugin_call(const std::string& cmd, const commons::json::Value& args, bool local, Reply reply);
  // The answer to call `id` of page instance `page`; usable from any thread.
  static Reply make_reply(std::weak_ptr<Core> core, std::string page, double id);
};

// Runs one granted plugin command.
void run_plugin(Core& core, const std::string& key, const commons::json::Value& args, Reply reply);

}  // namespace hlvn::shell
