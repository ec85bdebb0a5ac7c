#pragma once
// The main window and the web view in it, serving the program's own document.
#include "lib/gtk/host/host.h"

namespace kivora::gtk {

// Makes the window (shown) and loads the page. False when it cannot be made.
bool create_main_window(Host& h);
// Destroys the window and the view, with any question still open over it.
void destroy_main_window(Host& h);

}  // namespace kivora::gtk
