/*
 * Restores the main window's size and maximised state, tracks both in memory, and shows, hides,
 * drags or maximises the window. keep_window_geometry loads the file and connects the handlers;
 * from then on GTK events update the kept geometry, and hiding the window writes it if it differs
 * from what was last loaded or saved. This state belongs to the UI thread and has no lock, while
 * the two page operations hand their work to that thread themselves.
 */
#include "lib/gtk/surface/window_state.h"

#include <cstdio>
#include <string>

#include "lib/base/fs_util.h"
#include "lib/desktop/window_geometry.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/host.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/host/ui_thread.h"

namespace kivora::gtk {
namespace {

struct Kept {
  desktop::WindowGeometry geometry;
  // The values last loaded or saved; save_window_geometry skips the write while geometry equals
  // them.
  desktop::WindowGeometry written;
};

Kept& kept() {
  static auto* k = new Kept;  // UI thread only; never destroyed
  return *k;
}

std::filesystem::path geometry_file() { return host().data_folder / desktop::kWindowFileName; }

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer) {
  // The size to come back to is the one before maximising.
  if (!gtk_window_is_maximized(GTK_WINDOW(widget))) {
    int width = 0, height = 0;
    // This size leaves out the window manager's decorations, as does the default size it is later
    // given to, so the window does not grow from run to run.
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
    kept().geometry.width = width;
    kept().geometry.height = height;
  }
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  kept().geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

}  // namespace

void keep_window_geometry(GtkWindow* window) {
  gchar* text = nullptr;
  gsize length = 0;
  if (g_file_get_contents(geometry_file().c_str(), &text, &length, nullptr)) {
    GCharPtr owned(text);
    if (const auto g = desktop::parse_window_geometry(std::string_view(text, length))) kept().geometry = *g;
  }
  // Also when no file could be read: a first run that ends at the default size writes nothing.
  kept().written = kept().geometry;
  const auto& g = kept().geometry;
  gtk_window_set_default_size(window, g.width, g.height);
  // Follows the default size, so that unmaximising has that size to return to.
  if (g.maximized) gtk_window_maximize(window);
  connect_signal(window, "configure-event", on_configure, nullptr);
  connect_signal(window, "window-state-event", on_window_state, nullptr);
  connect_signal(window, "hide", +[](GtkWidget*, gpointer) { save_window_geometry(); }, nullptr);
}

void save_window_geometry() {
  Kept& k = kept();
  if (k.geometry == k.written) return;
  std::string error;
  const auto file = geometry_file();
  if (!fsutil::ensure_private_dir(file.parent_path(), &error) ||
      !fsutil::write_file_atomic(file, desktop::serialize_window_geometry(k.geometry), 0600, &error)) {
    std::fprintf(stderr, "kivora: could not keep the window's size: %s\n", error.c_str());
    return;
  }
  // Reached only after a successful write, so a failed one is tried again at the next hide.
  k.written = k.geometry;
  test_hook_line("window-geometry " + std::to_string(k.geometry.width) + "x" + std::to_string(k.geometry.height) +
                 (k.geometry.maximized ? " maximized" : ""));
}

void take_activation_token(GtkWindow* w) {
  Host& h = host();
  if (h.activation_token.empty()) return;
  // Without the desktop's token a Wayland compositor does not raise the window, and an X11
  // window manager's focus-stealing prevention may keep it behind.
  gtk_window_set_startup_id(w, h.activation_token.c_str());
  h.activation_token.clear();
}

void show_main_window() {
  Host& h = host();
  if (!h.window) return;
  GtkWindow* w = GTK_WINDOW(h.window);
  // Comes before the window is presented, since the token has to accompany that request.
  take_activation_token(w);
  gtk_widget_show(h.window);
  gtk_window_deiconify(w);
  gtk_window_present(w);
  for (const auto& fn : h.on_window_shown) fn();
}

void hide_main_window() {
  Host& h = host();
  if (h.window) gtk_widget_hide(h.window);
}

bool main_window_shown() {
  const Host& h = host();
  return h.window && gtk_widget_get_visible(h.window);
}

void window_start_drag() {
  run_on_ui_thread([] {
    Host& h = host();
    // GTK's move continues a button press, so without a remembered one there is nothing to start.
    if (!h.window || h.press_button == 0) return;
    gtk_window_begin_move_drag(GTK_WINDOW(h.window), static_cast<gint>(h.press_button), h.press_x, h.press_y,
                               h.press_time);
  });
}

void window_toggle_maximize() {
  run_on_ui_thread([] {
    Host& h = host();
    if (!h.window) return;
    if (gtk_window_is_maximized(GTK_WINDOW(h.window))) gtk_window_unmaximize(GTK_WINDOW(h.window));
    else gtk_window_maximize(GTK_WINDOW(h.window));
  });
}

}  // namespace kivora::gtk
