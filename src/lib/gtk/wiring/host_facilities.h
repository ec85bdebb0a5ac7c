#pragma once
// The desktop glue of every facility (settings store with the Secret Service, notifications, the
// default handlers, the updater over libsoup, relaunch, links, the autostart entry, the window),
// and the table of host operations built over it (facility_ops.h). Made once, on the UI thread.
#include "lib/ops/facility_ops.h"
#include "lib/gtk/host/host.h"

namespace kivora::gtk {

const std::map<std::string, ops::Entry>& facility_table(Host& h);

// The settings file and the session's one refresher, which the alarm bell shares with the page.
settings::Store& settings_store();
session::TokenRefresher& token_refresher();

// Writes what the settings store still holds in its delay (before any planned exit).
void flush_settings();

}  // namespace kivora::gtk
