#pragma once
// The running host: one per process, made at the first call of host() and never destroyed, so
// work still finishing on a worker thread while the process ends never reads freed state. Owned by
// the UI thread; what worker threads may touch is marked thread-safe.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/bridge/bridge_ops.h"
#include "lib/config/app_config.h"
#include "lib/base/worker_pool.h"
#include "lib/desktop/notification_actions.h"
#include "lib/desktop/wake.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/links/links.h"
#include "lib/page/page_recovery.h"

namespace kivora::gtk {

struct Tray;
// The state of each room that lives as long as the program, defined in the room's own file and
// owned here (created by the room at its start, never destroyed: workers may still finish while
// the process ends).
struct Bell;            // wiring/alarm_bell.cpp
struct Change;          // life/background.cpp
struct FacilityState;   // wiring/host_facilities.cpp

struct Host {
  AppConfig config;
  // The program's own folder of the user's data: the settings file and the web view's data.
  std::filesystem::path data_folder;
  GApplication* app = nullptr;      // a GtkApplication, except where the background self started
  bool started = false;
  int exit_code = 0;
  bool relaunch_requested = false;
  std::string relaunch_program;             // what a relaunch starts; empty: this program file again
  std::vector<std::string> relaunch_args;   // its arguments after the program path
  std::vector<std::string> argv;            // the process's own arguments, program path first

  LinkIntake links;                 // thread-safe
  std::atomic<bool> background_hint_shown{false};
  // A StatusNotifierWatcher is on the bus: the tray item is shown and leads back to the window.
  std::atomic<bool> tray_watched{false};

  // Blocking work of the bridge and the opener (thread-safe). Closed when the loop has ended.
  WorkerPool workers{6};

  GtkWidget* window = nullptr;      // the window labelled `main`
  WebKitWebView* view = nullptr;
  Tray* tray = nullptr;
  std::string csp;
  bool close_to_tray = false;       // the window-event handling is in force
  // Questions open over the window (dialogs.cpp).
  std::vector<GtkWidget*> open_questions;
  // Run each time the window is brought up; what waited in the tray is in sight then.
  std::vector<std::function<void()>> on_window_shown;
  // Reloads of a page whose web process ended.
  ReloadBudget reload_budget;

  // Last pointer press in the web view, for window_start_drag.
  guint press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;

  // Events handed to the page whose delivery has not completed yet, and what waits for them.
  unsigned events_in_flight = 0;
  std::vector<std::function<void()>> after_delivery;

  // Notifications with a link, by the id the server gave them; the connection that hears the
  // server's reports about them lives as long as the subscriptions on it.
  NotificationLinks notification_links;
  GObjectPtr<GDBusConnection> notification_bus;

  // The machine's returns from suspend and to the network (wake_watch.cpp), and the system bus
  // logind reports on.
  WakeChecks wake_checks;
  GObjectPtr<GDBusConnection> system_bus;

  // Updates downloading or installing right now (thread-safe): the page is not shed meanwhile.
  std::atomic<int> updates_running{0};
  // The page reports input the user has not saved or sent; not shed meanwhile either. UI thread.
  bool page_has_unsaved_input = false;
  // Run when the session ends (signed out, or the refresh refused). UI thread.
  std::vector<std::function<void()>> on_session_end;
  // The alarm bell's side of the desktop's reports and of the change of image, set when it starts
  // (alarm_bell.cpp), so that what reports or changes needs nothing of the bell: a look at once
  // (a return from suspend, the network back), and its state for the next image. UI thread.
  std::function<void(const char* reason)> check_alarm_now;
  std::function<nlohmann::json()> alarm_state_to_carry;
  // The background self: no window, no page, no GTK (background.cpp) until it builds the window.
  bool background_self = false;
  // The desktop's token for the next raise of the window (xdg-activation on Wayland, the startup
  // id on X11): a second start's launcher, the notification server or the tray host hands it over
  // just before it asks for the window. Used once. UI thread.
  std::string activation_token;
  // Brings the window up, a non-empty link going to the page as a second start's does; in the
  // background self the program turns back into its window's self for it (background.cpp).
  std::function<void(const std::string& link)> open_in_window;
  // Builds the window in the background self's own process (GTK starts there); false where GTK
  // cannot start (no display). Set by the start (app.cpp). UI thread.
  std::function<bool()> window_here;
  // A button of a notification other than "Öffnen", with the notification's link (the alarm bell).
  std::function<void(const std::string& action, const std::string& link)> notification_button;

  // Hands an outside address to the user's programs; installed by the external opener facility.
  // Returns false when the address is refused. Called on the UI thread.
  std::function<bool(const std::string& uri)> open_external;
  // Runs before every planned exit (tray "Beenden", relaunch) so pending state reaches disk.
  std::vector<std::function<void()>> before_exit;

  // What the page may call (filled from the operation table by the facility steps) and the events
  // it is sent (the window's bridge installs the sender). Thread-safe.
  OpRegistry ops;
  EventChannel events;
  std::shared_ptr<Bell> bell;
  std::shared_ptr<Change> change;
  std::shared_ptr<FacilityState> facilities;

  // Test hooks, only when KIVORA_TEST_HOOKS=1 (see docs/bridge.md).
  bool test_hooks = false;
};

Host& host();

// The state a room keeps in the Host (`slot`), made by `make` at the first look from any thread.
template <typename T, typename Make>
T& room_state(std::shared_ptr<T>& slot, Make make) {
  static std::once_flag made;  // one for each room's state
  std::call_once(made, [&] { slot = make(); });
  return *slot;
}

}  // namespace kivora::gtk
