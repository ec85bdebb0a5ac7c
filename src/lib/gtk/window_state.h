#pragma once
#include <gtk/gtk.h>
// The main window as the rest of the program sees it: brought up, hidden, moved, maximized.
namespace kivora::gtk {

// UI thread.
void show_main_window();
// Hands the window the desktop's token for this raise, if one came (once).
void take_activation_token(GtkWindow* window);
void hide_main_window();
bool main_window_shown();
// The page's window operations; callable from any thread.
void window_start_drag();
void window_toggle_maximize();

}  // namespace kivora::gtk
