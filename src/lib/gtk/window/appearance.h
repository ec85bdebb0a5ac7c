#pragma once
// The desktop's light or dark style (the settings portal's `color-scheme`), followed live.
#include "lib/gtk/host/host.h"

namespace kivora::gtk {

// Reads the preference once (the page starts in it, no flash), then follows SettingChanged and a
// portal that appears later. Call before the main window exists. Without a session bus or a
// portal nothing changes.
void follow_desktop_appearance(Host& h);

// Gives the host's own surfaces the page background of the current style. Call once when the main
// window exists; later changes repaint them by themselves.
void match_host_surfaces(Host& h);

}  // namespace kivora::gtk
