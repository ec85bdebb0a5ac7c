// The host facilities, set up in their fixed order after the single-instance lock. Every
// operation of the table is registered with the bridge here, by the facility it belongs to, right
// after that facility's own set-up, and nowhere else.
#include "lib/gtk/wiring/facilities.h"

#include <cstdio>

#include "lib/bridge/bridge_ops.h"
#include "lib/gtk/host/programs.h"
#include "lib/gtk/window/dialogs.h"
#include "lib/gtk/wiring/host_facilities.h"
#include "lib/gtk/bus/notifications.h"
#include "lib/gtk/host/ui_thread.h"
#include "lib/links/opener.h"

namespace kivora::gtk {
namespace {

void launch_in_background(const std::string& launch) {
  // The default handler may take a moment to start; the UI thread does not wait for it.
  run_in_background([launch] {
    try {
      launch_default_for_uri(launch);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kivora: opener failed: %s\n", e.what());
    }
  });
}

void prepare_opener(Host& h) {
  // Followed links, new-window requests and intercepted clicks for outside addresses.
  h.open_external = [](const std::string& uri) {
    const auto judged = opener::judge(uri);
    if (!judged.allowed()) return false;
    if (judged.question.empty()) {
      launch_in_background(judged.launch);
    } else {
      ask({judged.question, opener::kOpenAnyway, false}, [launch = judged.launch](bool yes) {
        if (yes) launch_in_background(launch);
      });
    }
    return true;
  };
}

// What a facility sets up besides offering its operations.
void prepare(Host& h, ops::Facility facility) {
  switch (facility) {
    case ops::Facility::settings:
      // Every planned exit (tray "Beenden", relaunch, update) writes what is still waiting.
      h.before_exit.push_back(flush_settings);
      break;
    case ops::Facility::notifications:
      // A click or a button on a notification reaches the page from the first one on.
      watch_notification_actions();
      break;
    case ops::Facility::opener:
      prepare_opener(h);
      break;
    case ops::Facility::links:
      // Nothing listens to the new-link notice yet: a link given at start is only recorded.
      h.links.take_link_argument(h.argv);
      break;
    default:
      break;
  }
}

}  // namespace

void setup_facilities(Host& h) {
  const auto& table = facility_table(h);
  for (const auto facility : ops::kStartOrder) {
    prepare(h, facility);
    ops::register_facility(host().ops, table, facility);
  }
}

}  // namespace kivora::gtk
