#pragma once
// The running host: one per process, owned by the UI thread. Operations on worker threads reach
// only what is marked thread-safe below.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "lib/base/app_config.h"
#include "lib/links/links.h"
#include "lib/desktop/notification_actions.h"
#include "lib/desktop/notify_permission.h"

namespace kivora::gtk {

struct Tray;

struct Host {
  AppConfig config;
  GtkApplication* app = nullptr;
  bool started = false;
  int exit_code = 0;
  bool relaunch_requested = false;
  std::string relaunch_program;             // what a relaunch starts; empty: this program file again
  std::vector<std::string> relaunch_args;   // its arguments after the program path
  std::vector<std::string> argv;            // the process's own arguments, program path first

  LinkIntake links;                 // thread-safe
  NotifyPermission notify;          // thread-safe
  std::atomic<bool> background_hint_shown{false};
  // A StatusNotifierWatcher is on the bus: the tray item is shown and leads back to the window.
  std::atomic<bool> tray_watched{false};

  GtkWidget* window = nullptr;      // the window labelled `main`
  WebKitWebView* view = nullptr;
  Tray* tray = nullptr;
  std::string csp;
  bool close_to_tray = false;       // the window-event handling is in force

  // Last pointer press in the web view, for window_start_drag.
  guint press_button = 0;
  int press_x = 0, press_y = 0;
  guint32 press_time = 0;

  // Hands an outside address to the user's programs; installed by the external opener facility.
  // Returns false when the address is refused. Called on the UI thread.
  std::function<bool(const std::string& uri)> open_external;
  // Runs before every planned exit (tray "Beenden", relaunch) so pending state reaches disk.
  std::vector<std::function<void()>> before_exit;

  // Test hooks, only when KIVORA_TEST_HOOKS=1 (see docs/bridge.md).
  bool test_hooks = false;
};

Host& host();

// Start sequence and process end (host_app.cpp).
int run(int argc, char** argv);
void request_exit(int code);       // UI thread
// The one restart: the loop ends (pending state written), then `program` (this program file when
// empty) starts with the restart arguments of links.h. UI thread.
void request_relaunch(const std::string& program);

// Facilities, set up and their operations registered in start-sequence order (facilities.cpp).
void setup_facilities(Host& h);

// Main window (main_window.cpp).
bool create_main_window(Host& h);
void show_main_window();
void hide_main_window();
bool main_window_shown();
// The page's window operations; callable from any thread.
void window_start_drag();
void window_toggle_maximize();

// Bridge (bridge.cpp).
void install_bridge(Host& h, WebKitUserContentManager* ucm);
void send_event(const std::string& name, const std::string& payload_json);  // UI thread
// Runs `then` on the UI thread once every event sent so far has reached the page, or after
// `limit_ms` at the latest; used before the process ends so the page sees the last progress.
void after_events_delivered(std::function<void()> then, unsigned limit_ms);
void run_test_script_if_asked(Host& h);

// Tray (tray.cpp).
bool create_tray(Host& h);
void destroy_tray(Host& h);

// Desktop notifications (notifications.cpp). Thread-safe; failures are ignored. A notification
// with a link is remembered by its id, so that a click or a button the desktop reports reaches the
// page.
void send_desktop_notification(const NotificationRequest& request);
// Subscribes to the server's ActionInvoked and NotificationClosed reports (UI thread, once).
void watch_notification_actions();

// Tray attention (tray.cpp): the count of announced dangerous mails the user has not seen; 0 puts
// the item back to normal. UI thread.
void set_tray_alert(unsigned count);

// The program icon as a 32 × 32 RGBA image; nullptr when it cannot be decoded.
GdkPixbuf* program_icon();
// The same with the red attention mark.
GdkPixbuf* attention_icon();

// Runs `fn` on the UI thread and waits for it; from the UI thread itself it runs at once.
void run_on_ui_thread(std::function<void()> fn);

// Test hook output: one line on stdout, flushed, when test hooks are on.
void test_hook_line(const std::string& line);

}  // namespace kivora::gtk
