/*
 * Raises, hides, drags and maximizes the window held in host(); while that pointer is null, these
 * calls do nothing.
 */
#include "lib/gtk/window_state.h"

#include "lib/gtk/host.h"
#include "lib/gtk/ui_thread.h"

namespace kivora::gtk {

void take_activation_token(GtkWindow* w) {
  Host& h = host();
  if (h.activation_token.empty()) return;
  // Without the desktop's token a Wayland compositor does not raise the window, and an X11
  // window manager's focus-stealing prevention may keep it behind.
  gtk_window_set_startup_id(w, h.activation_token.c_str());
  // A token serves one raise, so a later one must not reuse it.
  h.activation_token.clear();
}

void show_main_window() {
  Host& h = host();
  if (!h.window) return;
  GtkWindow* w = GTK_WINDOW(h.window);
  take_activation_token(w);
  gtk_widget_show(h.window);
  gtk_window_deiconify(w);
  gtk_window_present(w);
  // Last, so that main_window_shown() is already true for the listeners.
  for (const auto& fn : h.on_window_shown) fn();
}

void hide_main_window() {
  Host& h = host();
  if (h.window) gtk_widget_hide(h.window);
}

bool main_window_shown() {
  const Host& h = host();
  // Minimizing leaves the visible flag set: a minimized window counts as shown.
  return h.window && gtk_widget_get_visible(h.window);
}

void window_start_drag() {
  run_on_ui_thread([] {
    Host& h = host();
    // The drag continues the press that on_button_press() recorded; button 0 means there is none.
    if (!h.window || h.press_button == 0) return;
    gtk_window_begin_move_drag(GTK_WINDOW(h.window), static_cast<gint>(h.press_button), h.press_x, h.press_y,
                               h.press_time);
  });
}

void window_toggle_maximize() {
  run_on_ui_thread([] {
    Host& h = host();
    // Tested on the UI thread, where the window is destroyed.
    if (!h.window) return;
    if (gtk_window_is_maximized(GTK_WINDOW(h.window))) gtk_window_unmaximize(GTK_WINDOW(h.window));
    else gtk_window_maximize(GTK_WINDOW(h.window));
  });
}

}  // namespace kivora::gtk
