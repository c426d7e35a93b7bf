// The error message shown before any window exists (a start-up failure), on the test's display.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "base/tests/dirs.hpp"
#include "desktop/shell/app.hpp"
#include "desktop/startup.hpp"

namespace {

struct Seen {
  std::string title;
  std::string text;
  std::string secondary;
  bool modal = false;
  bool saved = false;
  int ticks = 0;
};

// Once the message is on the screen: reads what it shows, keeps a screenshot and closes it as
// the user would.
gboolean look_and_close(gpointer data) {
  auto* seen = static_cast<Seen*>(data);
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* dialog = nullptr;
  for (GList* w = windows; w != nullptr; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
  }
  g_list_free(windows);
  // Give it a moment on the screen to lay itself out and draw.
  if (dialog == nullptr || ++seen->ticks < 4) return G_SOURCE_CONTINUE;
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
  seen->text = text ? text : "";
  seen->secondary = secondary ? secondary : "";
  g_free(text);
  g_free(secondary);
  seen->title = gtk_window_get_title(GTK_WINDOW(dialog));
  seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));

  const std::filesystem::path dir = base::tests::binary_dir() / "e2e";
  std::filesystem::create_directories(dir);
  // Drawn by the widgets themselves, so the picture does not hang on the server's repaint.
  const int width = gtk_widget_get_allocated_width(dialog);
  const int height = gtk_widget_get_allocated_height(dialog);
  cairo_surface_t* shot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(shot);
  gtk_widget_draw(dialog, cr);
  cairo_destroy(cr);
  seen->saved = cairo_surface_write_to_png(shot, (dir / "startup_failure.png").c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(shot);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  return G_SOURCE_REMOVE;
}

TEST(StartupFailureMessage, ShowsHeadlineAndDetailUntilTheUserClosesIt) {
  // The message initialises GTK itself, as it does at start-up.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  Seen seen;
  g_timeout_add(300, look_and_close, &seen);
  // The start-up's own text; a path that is not UTF-8 is shown with U+FFFD for the bad byte.
  const auto [headline, detail] =
      hlvn::startup::store_failure_text("/home/ann\xff/storage.db", "file is not a database");
  EXPECT_TRUE(hlvn::shell::show_error_message(headline, detail));
  EXPECT_EQ(seen.title, "Halvane Studio");
  EXPECT_EQ(seen.text, headline);
  ASSERT_EQ(seen.secondary.size(), detail.size() + 2);
  EXPECT_EQ(seen.secondary.substr(0, 30), "The local store /home/ann\xEF\xBF\xBD/s");
  EXPECT_TRUE(seen.modal);
  EXPECT_TRUE(seen.saved);
}

}  // namespace
