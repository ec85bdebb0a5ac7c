#pragma once
// The host facilities, set up in their fixed order after the single-instance lock.
#include "lib/gtk/host/host.h"

namespace kivora::gtk {

// Sets up every facility and registers its operations with the bridge (UI thread, once).
void setup_facilities(Host& h);

}  // namespace kivora::gtk
