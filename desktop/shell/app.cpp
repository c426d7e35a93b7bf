#include "desktop/shell/app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/utf8.hpp"
#include "commons/logger/log.hpp"
#include "desktop/app_handle.hpp"
#include "desktop/shell/assets.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/core.hpp"
#include "desktop/shell/languages.hpp"
#include "desktop/shell/permissions.hpp"

namespace hlvn::shell {

namespace {

constexpr std::string_view kTarget = "hlvn::shell";
constexpr std::string_view kDroppedReply = "\"command dropped without a reply\"";

std::string not_found(std::string_view cmd) { return json_string("Command " + std::string(cmd) + " not found"); }

// True for the addresses the window may show: our own scheme, host "localhost".
bool own_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  const std::string prefix = std::string(kOrigin) + "/";
  return u == kOrigin || u.starts_with(prefix);
}

}  // namespace

// ---- Reply -------------------------------------------------------------------------------

struct Reply::State {
  std::weak_ptr<Core> core;
  std::string page;
  double id = 0;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string text) {
    if (answered.exchange(true)) return;
    Core::post(core,
               [page = page, id = id, ok, text = std::move(text)](Core& c) { c.deliver_reply(page, id, ok, text); });
  }
  ~State() {
    if (!answered.load()) answer(false, std::string(kDroppedReply));
  }
};

void Reply::ok(std::string json_result) const {
  if (state_) state_->answer(true, std::move(json_result));
}
void Reply::fail(std::string json_error) const {
  if (state_) state_->answer(false, std::move(json_error));
}
bool Reply::answered() const noexcept { return !state_ || state_->answered.load(); }

// ---- AppHandle ---------------------------------------------------------------------------

void AppHandle::emit(std::string event, std::string json_payload) const {
  Core::post(core_, [event = std::move(event), payload = std::move(json_payload)](Core& c) {
    c.deliver_event(event, payload);
  });
}
void AppHandle::exit(int code) const {
  Core::post(core_, [code](Core& c) { c.quit(code); });
}
void AppHandle::restart() const {
  Core::post(core_, [](Core& c) { c.restart(); });
}

// ---- Core --------------------------------------------------------------------------------

void on_window_thread(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Core::post(std::weak_ptr<Core> core, std::function<void(Core&)> fn) {
  on_window_thread([core = std::move(core), fn = std::move(fn)] {
    if (auto c = core.lock()) fn(*c);
  });
}

Reply Core::make_reply(std::weak_ptr<Core> core, std::string page, double id) {
  auto state = std::make_shared<Reply::State>();
  state->core = std::move(core);
  state->page = std::move(page);
  state->id = id;
  return Reply(std::move(state));
}

namespace {
void log_delivery(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    commons::logger::debug(kTarget, "delivery to the page failed: {}", error->message);
    g_error_free(error);
  }
  if (value) g_object_unref(value);
}
}  // namespace

void Core::deliver_reply(const std::string& page, double id, bool ok, const std::string& text) {
  if (!view || quitting) return;
  // Texts cross into the page as GVariant strings, which must be UTF-8.
  if (!base::utf8::valid(text)) {
    commons::logger::error(kTarget, "a command answered with text that is not UTF-8");
    return deliver_reply(page, id, false, json_string("the core's answer is not UTF-8 text"));
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "page", g_variant_new_string(page.c_str()));
  g_variant_dict_insert_value(&args, "id", g_variant_new_double(id));
  g_variant_dict_insert_value(&args, "ok", g_variant_new_double(ok ? 1 : 0));  // no booleans as arguments
  g_variant_dict_insert_value(&args, "text", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDeliverReply, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, log_delivery, nullptr);
}

void Core::deliver_event(const std::string& name, const std::string& text) {
  if (!view || quitting) return;
  if (!base::utf8::valid(name) || !base::utf8::valid(text)) {
    commons::logger::error(kTarget, "dropped an event whose name or payload is not UTF-8");
    return;
  }
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "name", g_variant_new_string(name.c_str()));
  g_variant_dict_insert_value(&args, "text", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, kDeliverEvent, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, log_delivery, nullptr);
}

void Core::quit(int code) {
  if (quitting) return;
  quitting = true;
  exit_code = code;
  // A window closed before the run has no loop of its own to end: Builder::run then returns at once.
  if (gtk_main_level() > 0) gtk_main_quit();
}

void Core::take_call(MessageText text) {
  if (taking_calls)
    intake->receive(std::move(text));
  else
    held_calls.push_back(std::move(text));
}

void Core::take_calls() {
  taking_calls = true;
  std::vector<MessageText> held = std::move(held_calls);
  held_calls.clear();
  for (MessageText& text : held) intake->receive(std::move(text));
}

void Core::restart() {
  commons::logger::info(kTarget, "restarting");
  app_handle::restart_process();
}

void Core::on_plugin_call(const std::string& cmd, const commons::json::Value& args, bool local, Reply reply) {
  if (!plugin_allowed(cmd, Caller{"main", local})) {
    commons::logger::warn(kTarget, "refused {}", cmd);
    reply.fail(json_string(cmd + " not allowed on window main"));
    return;
  }
  const std::string plugin = cmd.substr(kPluginPrefix.size(), cmd.find('|') - kPluginPrefix.size());
  static constexpr std::string_view kCore[] = {"app",       "event", "image",   "menu",  "path",
                                               "resources", "tray",  "webview", "window"};
  bool known = std::find(std::begin(kCore), std::end(kCore), plugin) != std::end(kCore) ||
               std::find(plugins.begin(), plugins.end(), plugin) != plugins.end();
  if (!known) {
    reply.fail(not_found(cmd));
    return;
  }
  // Members the reader could not take read as null, which leaves the command without them.
  run_plugin(*this, cmd, args, reply);
}

namespace {

// The roads of the page's calls: read on lanes off the window's thread when the options give
// them, plugin calls back on the window's thread, the others to the dispatch.
std::shared_ptr<const Intake> make_intake(const std::shared_ptr<Core>& core) {
  const std::weak_ptr<Core> weak = core;
  Intake::Roads roads;
  if (core->options.make_lane) {
    roads.commands = core->options.make_lane();
    roads.plugins = core->options.make_lane();
  }
  roads.window = [weak](Job job) { Core::post(weak, [job = std::move(job)](Core&) { job(); }); };
  // Only the page of our own scheme reaches the intake (on_script_message refuses the others).
  roads.plugin = [weak](InvokeMessage m) {
    if (auto c = weak.lock()) c->on_plugin_call(m.cmd, m.args.value, true, Core::make_reply(weak, m.page, m.id));
  };
  roads.command = [weak, handler = core->handler](InvokeMessage m) {
    Reply reply = Core::make_reply(weak, m.page, m.id);
    if (handler)
      handler(std::move(m.cmd), std::move(m.args), reply);
    else
      reply.fail(not_found(m.cmd));
  };
  roads.refuse = [weak](InvokeMessage m) { Core::make_reply(weak, m.page, m.id).fail(json_string(m.error)); };
  return std::make_shared<const Intake>(std::move(roads));
}

}  // namespace

// ---- window and web view -----------------------------------------------------------------

namespace {

struct Running {
  std::shared_ptr<Core> core;
  commons::Status made;
};

// An embedded file as the web view takes it: its bytes, decompressed, and their content type.
struct ServedBytes {
  GBytes* bytes;  // owned by the caller
  std::string type;
};

commons::Result<ServedBytes> served_bytes(const EmbeddedFile& file) {
  auto body = decompress(file);
  if (!body) return commons::err(body.error());
  std::string type(content_type(file.path_view(), std::string_view(*body).substr(0, 16)));
  auto* text = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(
      text->data(), text->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, text);
  return ServedBytes{bytes, std::move(type)};
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &error);
  if (!uri) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* host = g_uri_get_host(uri);
  const std::string path = g_uri_get_path(uri) ? g_uri_get_path(uri) : "";
  const bool our_host = host && std::strcmp(host, "localhost") == 0;
  g_uri_unref(uri);

  auto* self = static_cast<Core*>(data);
  const EmbeddedFile* file = our_host ? resolve_request(self->context.files, path) : nullptr;
  if (!file) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto body = served_bytes(*file);
  if (!body) {
    commons::logger::error(kTarget, "{}", body.error());
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_FAILED, "%s", body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  GBytes* bytes = body->bytes;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, body->type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (own_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        commons::logger::warn(kTarget, "refused navigation to {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      commons::logger::warn(kTarget, "refused a new window");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The webview's own menu (Back, Forward, Reload) is not the studio's: only text fields keep
// theirs, for cut, copy and paste.
gboolean context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* core = static_cast<Core*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!core->view || !jsc_value_is_string(value)) return;
  // The handler lives only in the bridge world of the top frame; the top frame must still show
  // our own scheme.
  const bool local = own_uri(webkit_web_view_get_uri(core->view));
  if (!local) {
    commons::logger::warn(kTarget, "refused a command from {}", webkit_web_view_get_uri(core->view));
    return;
  }
  // Only the text is taken here; it is read off this thread.
  char* text = jsc_value_to_string(value);
  // The page may start before the rest of the studio: its first calls wait for the set-up hook.
  core->take_call(MessageText{std::shared_ptr<const char>(text, g_free), std::strlen(text)});
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) { return static_cast<Core*>(data)->view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* core = static_cast<Core*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, core->context.config.product_name.c_str());
  const Version& v = core->context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), core);
}

commons::Status create_window(Core& core) {
  if (core.context.config.windows.empty()) return commons::err("no window configured");
  const WindowConfig& w = core.context.config.windows.front();

  const std::string base = website_data_dir(core.options.data_dir).string();
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0)
    return commons::err("failed to create the website data directory " + base + ": " + std::strerror(errno));
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
  core.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // The page's language is the one the environment asks for, whether its locale is installed or
  // not (the web view would otherwise fall back to English for a locale the machine lacks).
  const std::vector<std::string> languages = preferred_languages([](const char* name) { return std::getenv(name); });
  std::vector<const char*> language_list;
  for (const std::string& l : languages) language_list.push_back(l.c_str());
  language_list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(core.web_context, language_list.data());

  webkit_web_context_register_uri_scheme(core.web_context, std::string(kScheme).c_str(), serve, &core, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  if (core.options.automation) {
    webkit_web_context_set_automation_allowed(core.web_context, TRUE);
    g_signal_connect(core.web_context, "automation-started", G_CALLBACK(automation_started), &core);
  }

  core.content = webkit_user_content_manager_new();
  const std::string allow = std::string(kOrigin) + "/*";
  const char* const allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* page_script =
      webkit_user_script_new(kPageWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserScript* bridge_script =
      webkit_user_script_new_for_world(kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow_list, nullptr);
  webkit_user_content_manager_add_script(core.content, page_script);
  webkit_user_content_manager_add_script(core.content, bridge_script);
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(bridge_script);
  g_signal_connect(core.content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &core);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(core.content, kMessageHandler,
                                                                            kBridgeWorld))
    return commons::err("failed to register the command bus");

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, w.javascript_enabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  core.view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context, "user-content-manager", core.content, "settings", settings,
      "is-controlled-by-automation", core.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_ref_sink(core.view);
  g_signal_connect(core.view, "decide-policy", G_CALLBACK(decide_policy), &core);
  g_signal_connect(core.view, "create", G_CALLBACK(refuse_new_view), &core);
  g_signal_connect(core.view, "context-menu", G_CALLBACK(context_menu), &core);
  // A close asked of the page (by the page or by an automation session) closes the window.
  g_signal_connect(core.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     auto* c = static_cast<Core*>(data);
                     if (c->window) gtk_window_close(GTK_WINDOW(c->window));
                   }),
                   &core);

  core.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(core.window, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(core.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(core.window), static_cast<int>(w.width), static_cast<int>(w.height));
  gtk_window_set_resizable(GTK_WINDOW(core.window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(core.window), w.decorations);
  gtk_window_set_deletable(GTK_WINDOW(core.window), w.closable);
  gtk_window_set_position(GTK_WINDOW(core.window), w.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_container_add(GTK_CONTAINER(core.window), GTK_WIDGET(core.view));
  g_signal_connect(core.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* c = static_cast<Core*>(data);
                     c->window = nullptr;
                     c->quit(c->exit_code);
                   }),
                   &core);
  return {};
}

gboolean start(gpointer data) {
  auto* running = static_cast<Running*>(data);
  Core& core = *running->core;
  if (!running->made) {
    std::fprintf(stderr, "Failed to setup app: %s\n", running->made.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  // The window shows, and the page's files are served, from its opening on (open_window); its
  // calls are taken once the hook has returned.
  if (core.setup) {
    if (auto done = core.setup(AppHandle(core.weak_from_this())); !done) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
      std::fflush(stderr);
      std::_Exit(101);
    }
  }
  core.take_calls();
  return G_SOURCE_REMOVE;
}

// The page's start runs many functions a few hundred or thousand times and then hardly again; at
// the engine's default thresholds (a function compiled after 500 counts of calls and loop turns,
// optimised after 1000) the web process compiled them all, and then kept the compilers' code pages
// and their output. The start's busiest function comes to 25000-30000 counts, so at 50000 for both
// compilers the start compiles nothing: the sign-in page holds 5 MiB less than at ten times the
// engine's thresholds (which held 7 to 10 MiB less than the engine's own) and its start is no
// slower. The price is paid by new work: code that keeps running reaches its full speed a few
// batches later (bench/window/script_speed.py), and moving between the pages takes 4 to 7 % longer
// than at ten times, the block editor's first opening about a tenth
// (bench/window/navigation_speed.py).
constexpr std::pair<const char*, const char*> kScriptEngineSettings[] = {
    {"JSC_thresholdForJITAfterWarmUp", "50000"},
    {"JSC_thresholdForOptimizeAfterWarmUp", "50000"},
    {"JSC_thresholdForOptimizeAfterLongWarmUp", "50000"},
};

}  // namespace

void tune_script_engine() {
  for (const auto& [name, value] : kScriptEngineSettings) ::setenv(name, value, 0);
}

bool automation_requested(std::span<const std::string> args, const char* env_value) noexcept {
  if (!env_value || std::strcmp(env_value, "1") != 0) return false;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--automation") return true;
  return false;
}

std::filesystem::path website_data_dir(const std::filesystem::path& data_dir) { return data_dir / "webview"; }

Builder& Builder::plugin(std::string id) {
  plugins_.push_back(std::move(id));
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

bool show_error_message(const std::string& headline, const std::string& detail) {
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // GTK wants UTF-8; a path may hold other bytes.
  gchar* head = g_utf8_make_valid(headline.c_str(), static_cast<gssize>(headline.size()));
  gchar* body = g_utf8_make_valid(detail.c_str(), static_cast<gssize>(detail.size()));
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", head);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", body);
  g_free(head);
  g_free(body);
  gtk_window_set_title(GTK_WINDOW(dialog), "Halvane Studio");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

// Loads the window's first document. The web view is handed it with the load: fetched through
// the scheme, it would wait twice for this thread (for its request, then for the decision on its
// response) just while this thread draws the window's first frames, and the page would ask for
// its files only after both. The document keeps its address, so it is the same page to the web
// view and to the checks on it; a file that cannot be read is asked of the scheme, which reports it.
void load_first_document(Core& core, const std::string& path) {
  const std::string url = std::string(kOrigin) + path;
  if (const EmbeddedFile* file = resolve_request(core.context.files, path)) {
    if (auto body = served_bytes(*file)) {
      webkit_web_view_load_bytes(core.view, body->bytes, body->type.c_str(), "UTF-8", url.c_str());
      g_bytes_unref(body->bytes);
      return;
    }
  }
  webkit_web_view_load_uri(core.view, url.c_str());
}

commons::Result<OpenWindow> open_window(Context context, Options options) {
  gtk_disable_setlocale();
  if (!gtk_init_check(nullptr, nullptr)) return commons::err("failed to initialise GTK: no display");

  OpenWindow opened;
  opened.core_ = std::make_shared<Core>();
  Core& core = *opened.core_;
  core.context = std::move(context);
  core.options = std::move(options);
  opened.made_ = create_window(core);
  if (opened.made_) {
    // The index document is what the root serves, so the page's router starts at "/".
    const std::string& page = core.context.config.windows.front().url;
    load_first_document(core, "/" + (page == "index.html" ? std::string() : page));
    if (core.context.config.windows.front().visible) gtk_widget_show_all(core.window);
  }
  return opened;
}

OpenWindow::~OpenWindow() {
  if (!core_) return;
  core_->quitting = true;
  if (core_->window) gtk_widget_destroy(core_->window);
  if (core_->view) {
    g_object_unref(core_->view);
    core_->view = nullptr;
  }
}

commons::Result<int> Builder::run(OpenWindow window) {
  auto core = window.core_;
  core->plugins = plugins_;
  core->handler = handler_;
  core->setup = setup_;
  core->intake = make_intake(core);

  // The user may have closed the window while the rest of the start-up ran.
  if (core->quitting) return core->exit_code;
  Running running{core, window.made_};
  g_idle_add_full(G_PRIORITY_HIGH, start, &running, nullptr);
  gtk_main();
  return core->exit_code;
}

}  // namespace hlvn::shell
