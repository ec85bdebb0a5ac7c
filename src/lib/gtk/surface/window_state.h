#pragma once
// The main window as the rest of the program sees it: brought up, hidden, moved, maximized, and
// its size kept across runs.
#include <gtk/gtk.h>

namespace kivora::gtk {

// UI thread.
void show_main_window();
// Hands the window the desktop's token for this raise, if one came (once).
void take_activation_token(GtkWindow* window);
void hide_main_window();
bool main_window_shown();
// The size and maximised state the user left (the program's window.json): given to the new window
// before it is shown, followed while it lives, written when it is hidden or goes. UI thread.
void keep_window_geometry(GtkWindow* window);
void save_window_geometry();
// The page's window operations; callable from any thread.
void window_start_drag();
void window_toggle_maximize();

}  // namespace kivora::gtk
