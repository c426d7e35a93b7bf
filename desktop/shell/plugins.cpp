// The plugin commands that the interface uses, behind the window's permission list: window
// control for the Linux title bar, the OS platform, open/save/message dialogs, file reads and
// writes of the one path a dialog just returned, the Downloads folder, clipboard writes, and
// process exit and restart. Everything runs on the main thread; dialogs answer when they close.

#include <gtk/gtk.h>

#include <string>

#include "desktop/shell/bridge.hpp"
#include "desktop/shell/core.hpp"

namespace hlvn::shell {

namespace {

using commons::json::Value;

constexpr const char* kNull = "null";
// The Downloads folder in the interface's numbering of base directories.
constexpr int kDownloadDirectory = 7;

// A missing member and one of another type both give an empty string. Callers that must tell these
// from a real empty text ask has_text() first.
std::string text_arg(const Value& args, const char* key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool has_text(const Value& args, const char* key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string();
}
// The result refers into `args` or to the static empty object, so it stays valid as long as `args`
// does, and callers may search it without checking its type.
const Value& object_arg(const Value& args, const char* key) {
  static const Value empty = Value::object();
  const auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_object() ? *it : empty;
}

// Reply::fail takes JSON text, so the plain message is quoted and escaped first.
void fail(const Reply& reply, const std::string& text) { reply.fail(json_string(text)); }

std::string json_bool(bool b) { return b ? "true" : "false"; }

// ---- dialogs -----------------------------------------------------------------------------

struct DialogJob {
  std::weak_ptr<Core> core;
  Reply reply;
  bool save;
};

// Each entry becomes one choice in the dialog's filter list: {name: "Text", extensions: ["txt",
// "md"]} gives "Text" with the patterns "*.txt" and "*.md". Entries of the wrong type are skipped
// rather than failing the call.
void add_filters(GtkFileChooser* chooser, const Value& options) {
  const auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (const auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    // The chooser takes over the new filter's floating reference, so there is nothing to release
    // here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The open dialog picks a folder instead of a file when asked with {directory: true}.
bool wants_folder(const Value& options) {
  const auto it = options.find("directory");
  return it != options.end() && it->is_boolean() && it->get<bool>();
}

// Returns as soon as the dialog is shown; the answer comes from the response handler. `args` and
// `options` may be gone by then, so whatever the handler needs must go into the DialogJob.
void file_dialog(Core& core, const Value& args, Reply reply, bool save) {
  const Value& options = object_arg(args, "options");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(has_text(options, "title") ? text_arg(options, "title").c_str() : nullptr,
                                  core.window ? GTK_WINDOW(core.window) : nullptr,
                                  save                    ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : wants_folder(options) ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN,
                                  nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The question is asked here because write_text() later replaces the file without asking.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  if (has_text(options, "defaultPath")) {
    const std::string path = text_arg(options, "defaultPath");
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
      gchar* dir = g_path_get_dirname(path.c_str());
      gchar* name = g_path_get_basename(path.c_str());
      // For a save path "/home/u/a.json" the dialog starts in "/home/u" with the name "a.json". A
      // bare "a.json" has the directory part ".", so only the name is used and the folder is left
      // to GTK.
      if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, name);
      g_free(dir);
      g_free(name);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  // The handler is a plain C callback, so its state travels through the data pointer. The
  // connection owns the DialogJob and deletes it through the destroy function when the dialog is
  // freed.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* job = static_cast<DialogJob*>(data);
        std::optional<std::string> picked;
        if (response == GTK_RESPONSE_ACCEPT) {
          // GTK gives null when the choice has no local path; the page then gets the same answer
          // as after a cancel.
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            picked = name;
            g_free(name);
          }
        }
        // The grant is stored before the answer goes out, so a read or write that the page makes
        // on receiving the path finds it in place. A cancelled dialog stores nothing and so
        // withdraws the earlier grant. A picked folder is stored as readable too, but read_text()
        // refuses it as not a regular file.
        if (auto c = job->core.lock()) {
          if (job->save)
            c->files.saved(picked);
          else
            c->files.opened(picked);
        }
        job->reply.ok(picked ? json_string(*picked) : kNull);
        // A native dialog is not a widget, so it is freed by dropping the reference its
        // constructor returned. GTK holds its own during the signal, so `d` and `job` last until
        // the handler ends.
        g_object_unref(d);
      }),
      new DialogJob{core.weak_from_this(), reply, save},
      +[](gpointer data, GClosure*) { delete static_cast<DialogJob*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Shows the message and returns at once; the reply is given when the user closes the dialog. Any
// `kind` other than "error" or "warning" is shown as information.
void message_dialog(Core& core, const Value& args, Reply reply) {
  const std::string kind = text_arg(args, "kind");
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  // The message is shown as plain text, never as markup.
  GtkWidget* dialog = gtk_message_dialog_new(core.window ? GTK_WINDOW(core.window) : nullptr,
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", text_arg(args, "message").c_str());
  const std::string ok = has_text(args, "okLabel") ? text_arg(args, "okLabel") : "OK";
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok.c_str(), GTK_RESPONSE_OK);
  if (has_text(args, "title")) gtk_window_set_title(GTK_WINDOW(dialog), text_arg(args, "title").c_str());
  // The connection owns this copy of the reply. If the dialog is destroyed along with its parent,
  // no response arrives and the copy is deleted unanswered.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
        // The response code is not looked at: closing the dialog by other means answers the same
        // as pressing the button.
        static_cast<Reply*>(data)->ok(kNull);
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Reply(reply), +[](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags(0));
  gtk_widget_show_all(dialog);
}

// ---- window ------------------------------------------------------------------------------

bool for_main_window(const Value& args) { return !has_text(args, "label") || text_arg(args, "label") == "main"; }

void start_dragging(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a pointer device no drag starts, and the page's call still succeeds.
  if (!pointer) return;
  gint x = 0, y = 0;
  // The page's call brings no mouse event along, so the pointer's present position on the screen
  // is asked for; the drag below needs it, with button 1 taken as the one held down.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

}  // namespace

// Picks the action by the full command name. It must run on the main thread, as GTK requires, and
// after plugin_allowed() has passed the key, since no permission is checked here. Branches either
// answer at once or hand the reply to a dialog.
void run_plugin(Core& core, const std::string& key, const Value& args, Reply reply) {
  GtkWindow* window = core.window ? GTK_WINDOW(core.window) : nullptr;
  const std::string_view k = key;
  auto not_found = [&] { fail(reply, "Command " + key + " not found"); };

  if (k.starts_with("plugin:window|")) {
    if (!window) return fail(reply, "window not found");
    if (!for_main_window(args)) return fail(reply, "window not found");
    if (k == "plugin:window|minimize")
      gtk_window_iconify(window);
    else if (k == "plugin:window|toggle_maximize" || k == "plugin:window|internal_toggle_maximize") {
      // Chosen from the window's present state, so one command serves both directions.
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    } else if (k == "plugin:window|is_maximized")
      return reply.ok(json_bool(gtk_window_is_maximized(window)));
    else if (k == "plugin:window|close")
      gtk_window_close(window);
    else if (k == "plugin:window|start_dragging")
      start_dragging(window);
    else
      return not_found();
    // Shared answer of the window commands that return no value. It says that the request was
    // passed on, not that the window manager has already carried it out.
    return reply.ok(kNull);
  }
  if (k == "plugin:os|platform") return reply.ok(json_string("linux"));
  if (k == "plugin:dialog|open") return file_dialog(core, args, reply, false);
  if (k == "plugin:dialog|save") return file_dialog(core, args, reply, true);
  if (k == "plugin:dialog|message") return message_dialog(core, args, reply);
  if (k == "plugin:fs|read_text_file") {
    // A missing path becomes an empty text, which is refused like any other path that was not
    // granted.
    auto text = core.files.read_text(text_arg(args, "path"));
    return text ? reply.ok(json_string(*text)) : fail(reply, text.error());
  }
  if (k == "plugin:fs|write_text_file") {
    // Checked first because text_arg() would turn missing contents into an empty text and the file
    // would be emptied. A real "" is accepted and writes an empty file.
    if (!has_text(args, "contents")) return fail(reply, "missing text contents");
    auto done = core.files.write_text(text_arg(args, "path"), text_arg(args, "contents"));
    return done ? reply.ok(kNull) : fail(reply, done.error());
  }
  if (k == "plugin:path|resolve_directory") {
    const auto dir = args.is_object() ? args.find("directory") : args.end();
    // Only the integer 7 passes; a missing, fractional or textual value gets the same error as
    // another directory number.
    if (dir == args.end() || !dir->is_number_integer() || dir->get<int>() != kDownloadDirectory)
      return fail(reply, "unsupported base directory");
    // Without a configured download folder the user's home directory stands in.
    const char* path = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return reply.ok(json_string(path ? path : g_get_home_dir()));
  }
  if (k == "plugin:clipboard-manager|write_text") {
    if (!has_text(args, "text")) return fail(reply, "missing text");
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text_arg(args, "text").c_str(), -1);
    return reply.ok(kNull);
  }
  if (k == "plugin:process|exit") {
    const auto code = args.is_object() ? args.find("code") : args.end();
    // Answered before quitting, while the main loop that delivers the answer is still there.
    reply.ok(kNull);
    // A missing or non-integer code counts as 0.
    core.quit(code != args.end() && code->is_number_integer() ? code->get<int>() : 0);
    return;
  }
  if (k == "plugin:process|restart") return core.restart();
  // Reached by keys without a branch above, so that the page gets an error naming the command.
  not_found();
}

}  // namespace hlvn::shell
