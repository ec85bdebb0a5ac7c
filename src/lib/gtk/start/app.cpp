// The program's life: the single-instance application, the start sequence after its lock, second
// starts handing over their links, the loop, and the end.
#include "lib/gtk/start/app.h"

#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lib/bridge/bridge_ops.h"
#include "lib/config/carried_state.h"
#include "lib/config/env_config.h"
#include "lib/settings/settings_store.h"
#include "lib/gtk/wiring/alarm_bell.h"
#include "lib/gtk/window/appearance.h"
#include "lib/gtk/life/background.h"
#include "lib/gtk/surface/bridge.h"
#include "lib/gtk/wiring/facilities.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/wiring/host_facilities.h"
#include "lib/gtk/host/host.h"
#include "lib/gtk/host/programs.h"
#include "lib/gtk/life/lifecycle.h"
#include "lib/gtk/window/main_window.h"
#include "lib/gtk/wiring/scan_intake.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/bus/tray.h"
#include "lib/gtk/host/ui_thread.h"
#include "lib/gtk/bus/wake_watch.h"
#include "lib/gtk/surface/window_state.h"

namespace kivora::gtk {

namespace {

// How long the end waits for work still running on the workers.
constexpr unsigned kEndWaitMs = 3000;
// How long it waits for a token refresh on its way: the service has spent the old refresh token,
// and the new pair it sends back is the only one that still works.
constexpr std::chrono::seconds kRefreshWaitAtEnd{10};

class WindowLinkSink : public LinkSink {
 public:
  void send_deep_link(const std::string& link) override {
    send_event("deep-link-url", nlohmann::json(link).dump());
  }
  void show_main_window() override { host().open_in_window(""); }
};

std::vector<std::string> arguments_of(GApplicationCommandLine* cmdline) {
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(cmdline, &argc));
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv.get()[i] ? argv.get()[i] : "");
  return out;
}

// The launcher's token of a second start: the xdg-activation token, else the X11 startup id —
// from the platform data where GLib puts them (2.76 and later), else from the environment the
// second start sent along.
std::string activation_token_of(GApplicationCommandLine* cmdline) {
  GVariantPtr data(g_application_command_line_get_platform_data(cmdline));
  const std::pair<const char*, const char*> sources[] = {{"activation-token", "XDG_ACTIVATION_TOKEN"},
                                                          {"desktop-startup-id", "DESKTOP_STARTUP_ID"}};
  for (const auto& [key, variable] : sources) {
    const gchar* token = nullptr;
    if (data && g_variant_lookup(data.get(), key, "&s", &token) && token && carried::valid_activation_token(token))
      return token;
    token = g_application_command_line_getenv(cmdline, variable);
    if (token && carried::valid_activation_token(token)) return token;
  }
  return "";
}

// A start for the tray (the autostart entry's --minimized) of a signed-in user, where the program
// may shed its page at all (KIVORA_HIDDEN_UNLOAD_SECONDS is not 0).
bool login_start_for_the_tray(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (!has_minimized_flag(args) || scan_request_of(args, "/").kind != ScanRequest::Kind::none) return false;
  if (env::hidden_unload_seconds(g_getenv("KIVORA_HIDDEN_UNLOAD_SECONDS")) == 0) return false;
  if (g_strcmp0(g_getenv("KIVORA_AUTOMATION"), "1") == 0) return false;
  const auto token = settings_store().get(std::string(settings::kTokenKeys[0]));
  return token.exists && token.value.is_string() && !token.value.get<std::string>().empty();
}

// What both selves start with: the facilities and their operations before anything can call one,
// and the notifications the previous image of this run left to be clicked.
void start_facilities(Host& h) {
  h.notification_links.restore(carried("notifications"));
  setup_facilities(h);
}

// The desktop around the alarm bell, in both selves: the machine's returns, the tray item, and
// the bell itself. False when the tray item cannot be made.
bool start_alarm(Host& h) {
  // A return from suspend or to the network asks the alarm bell for a check at once.
  watch_wake_ups(h);
  if (!create_tray(h)) return false;
  start_alarm_bell(h, settings_store(), token_refresher(), carried("alarm"));
  return true;
}

// The background self: no window and no page, only what rings the alarm.
bool start_background(Host& h) {
  start_facilities(h);
  test_hook_line("background-self");
  return start_alarm(h);
}

// The window and its page, after the facilities. `for_the_tray`: started at login, the window
// goes out of sight again at once.
bool start_window(Host& h, bool for_the_tray) {
  // The link the background self was asked to open waits for the page as a start link does.
  if (const std::string link = take_carried_link(); !link.empty()) h.links.take_link_argument({h.argv.at(0), link});
  // Closing the window hides it from its very first event on.
  h.close_to_tray = true;
  // The desktop's light or dark style before the window, so the page starts in it.
  follow_desktop_appearance(h);
  // The main window, visible.
  if (!create_main_window(h)) return false;
  match_host_surfaces(h);
  // Links a second start hands over reach the page from now on.
  h.links.subscribe([](const nlohmann::json& payload) {
    WindowLinkSink sink;
    forward_links(payload, sink);
  });
  if (for_the_tray) hide_main_window();
  // A check handed on by the background self brings the scanner.
  take_scan_request(h, take_carried_scan_request());
  return true;
}

// What waited in the tray is in sight when the window is; hidden long enough, the window's self
// gives way to the background self.
void watch_window(Host& h) {
  if (main_window_shown()) alarm_window_shown();
  watch_hidden_time(h);
}

// The steps after the single-instance lock, in their fixed order. False: the start failed and
// the process must end without a window or tray icon.
bool start(Host& h) {
  if (in_background()) return start_background(h);
  start_facilities(h);
  if (!start_window(h, has_minimized_flag(h.argv))) return false;
  // A check asked for with the start brings the scanner.
  GCharPtr cwd(g_get_current_dir());
  take_scan_request(h, scan_request_of(h.argv, cwd.get()));
  // The tray item with its menu, and the alarm bell.
  if (!start_alarm(h)) return false;
  watch_window(h);
  return true;
}

// Asked for the window, the background self builds it in its own process: the libraries are
// loaded already, and the single-instance name, the tray item and the alarm bell go on untouched.
// False where GTK cannot start.
bool build_window_here() {
  Host& h = host();
  if (!gtk_init_check(nullptr, nullptr)) return false;
  leave_background();
  test_hook_line("window built in place");
  if (!start_window(h, false)) {
    std::fprintf(stderr, "kivora: start failed\n");
    h.exit_code = 1;
    request_exit(1);
    return true;
  }
  add_tray_menu(h);
  watch_window(h);
  return true;
}

// Everything the start made, in the reverse order; also what the end of the loop takes down.
void take_down(Host& h) {
  destroy_tray(h);
  destroy_main_window(h);
}

int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer) {
  Host& h = host();
  auto args = arguments_of(cmdline);
  if (!h.started) {
    // Our own start: this process holds the single-instance name (or there is no bus, and it runs
    // as a further instance).
    h.started = true;
    h.argv = args;
    g_application_hold(app);
    if (!start(h)) {
      std::fprintf(stderr, "kivora: start failed\n");
      take_down(h);
      h.exit_code = 1;
      g_application_release(app);
      g_application_quit(app);
      return 1;
    }
    return 0;
  }
  // A second start handed over its arguments, working directory and environment; the window comes
  // up with the token its launcher got from the desktop.
  h.activation_token = activation_token_of(cmdline);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  // A check asked for: the scanner, filled.
  if (const ScanRequest scan = scan_request_of(args, cwd ? cwd : ""); scan.kind != ScanRequest::Kind::none) {
    take_scan_request(h, scan);
    test_hook_line("second-start");
    return 0;
  }
  if (in_background()) {
    // As in the window's self, a second start brings the window, with its link.
    const auto link = args.size() == 2 ? accept_link(args[1]) : std::nullopt;
    open_in_window(link.value_or(""));
    test_hook_line("second-start");
    return 0;
  }
  WindowLinkSink sink;
  on_second_start(h.links, sink, args, cwd ? cwd : "");
  test_hook_line("second-start");
  return 0;
}

gboolean on_end_signal(gpointer) {
  Host& h = host();
  if (h.started) request_exit(0);
  else if (h.app) g_application_quit(G_APPLICATION(h.app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int run(int argc, char** argv) {
  leave_out_webkit_gpu_path(env::hardware_accelerated(g_getenv("KIVORA_HW_ACCELERATION")));
  Host& h = host();
  h.config = effective_app_config();
  h.data_folder = settings::data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), h.config.app_id);
  // Without HOME, GLib's answer (from the user database) rather than a path relative to the
  // working folder.
  if (h.data_folder.empty()) h.data_folder = std::filesystem::path(g_get_user_data_dir()) / h.config.app_id;
  h.test_hooks = g_strcmp0(g_getenv("KIVORA_TEST_HOOKS"), "1") == 0;
  g_set_prgname(h.config.app_id.c_str());
  g_set_application_name(h.config.product_name.c_str());

  take_carried_state();
  h.window_here = build_window_here;
  // Started at login with a session stored: nobody wants the window yet, so the program starts as
  // its background self and builds the page only when the window is asked for.
  if (!in_background() && login_start_for_the_tray(argc, argv)) {
    h.background_self = true;
    test_hook_line("login start in the background");
  }
  // The background self runs without GTK: a plain GApplication holds the same name.
  // A second start sends its environment too: its launcher's activation token is there.
  const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT);
  h.app = in_background() ? g_application_new(h.config.app_id.c_str(), flags)
                          : G_APPLICATION(gtk_application_new(h.config.app_id.c_str(), flags));
  connect_signal(h.app, "command-line", on_command_line, nullptr);
  // The end of the desktop session (SIGTERM) and Ctrl+C in a terminal end the loop like "Beenden",
  // so pending state is written instead of lost.
  g_unix_signal_add(SIGTERM, on_end_signal, nullptr);
  g_unix_signal_add(SIGINT, on_end_signal, nullptr);
  // The image before held them across the change of image; one that came meanwhile arrives now.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
  // The UI thread owns the default context from here until the process is gone. Once the loop has
  // ended, GLib would otherwise run a worker's call to the UI thread right on that worker, against
  // WebKit and GTK objects the UI thread is tearing down at the same moment.
  g_main_context_acquire(g_main_context_default());
  const int status = g_application_run(G_APPLICATION(h.app), argc, argv);

  // Only the running instance gets here with a window; a second start ends with the running
  // instance's answer (0) before anything was created.
  const bool was_primary = h.started;
  // A question still open is answered "no" as its window goes; then the workers end.
  take_down(h);
  host().events.set_sender(nullptr);
  if (was_primary && !token_refresher().end(kRefreshWaitAtEnd))
    std::fprintf(stderr, "kivora: a token refresh did not finish\n");
  end_background_work(kEndWaitMs);
  // What the last operations changed reaches the file before the process ends or changes.
  if (was_primary) flush_settings();
  // Dropping the application releases the single-instance name before a relaunch starts.
  GObjectPtr<GApplication>(h.app).reset();
  h.app = nullptr;
  relaunch_if_requested();
  if (!become_requested_self()) return 1;
  return was_primary ? h.exit_code : status;
}

}  // namespace kivora::gtk
