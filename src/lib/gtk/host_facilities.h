#pragma once
// The facilities whose operations are built in facility_ops (settings store, external opener,
// updater, start at login), set up with their desktop glue. Called from the start sequence's
// facility steps, in order, on the UI thread.
#include "lib/gtk/host.h"

namespace kivora::gtk {

void setup_settings_facility(Host& h);
void setup_opener_facility(Host& h);
void setup_updater_facility(Host& h);
void setup_autostart_facility(Host& h);

}  // namespace kivora::gtk
