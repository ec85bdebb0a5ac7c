#pragma once
// The machine's returns, as the desktop reports them: logind's PrepareForSleep(false) on the
// system bus after a suspend, and GIO's network monitor when the network comes back. Each return
// asks the alarm bell for one check at once.
#include "lib/gtk/host/host.h"

namespace kivora::gtk {

// Starts listening (UI thread, once). Without a system bus or a logind only the network is heard.
void watch_wake_ups(Host& h);

}  // namespace kivora::gtk
