#pragma once
// The tray item: a StatusNotifierItem with its menu, and its attention state.
#include "lib/gtk/host/host.h"

namespace kivora::gtk {

// False only when the item cannot be made; without a session bus or a tray it is no failure.
bool create_tray(Host& h);
void destroy_tray(Host& h);
// The background self built the window: the tray item gets the menu a right click shows.
void add_tray_menu(Host& h);
// The count of announced dangerous mails the user has not seen; 0 puts the item back to normal.
// UI thread.
void set_tray_alert(unsigned count);
// A second line under the tooltip's title ("Offline – zuletzt geprüft um 14:05"); empty for none.
// UI thread.
void set_tray_status_line(const std::string& line);

}  // namespace kivora::gtk
