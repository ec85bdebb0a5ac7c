#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <future>

#include "lib/bridge/bridge_ops.h"
#include "lib/gtk/appearance.h"
#include "lib/gtk/gobject_ptr.h"
#include "lib/gtk/host.h"

namespace kivora::gtk {

Host& host() {
  // Never destroyed: operations on worker threads may still read it while the process ends.
  static Host* h = new Host;
  return *h;
}

void test_hook_line(const std::string& line) {
  if (!host().test_hooks) return;
  std::fprintf(stdout, "kivora-test: %s\n", line.c_str());
  std::fflush(stdout);
}

void run_on_ui_thread(std::function<void()> fn) {
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  struct Job {
    std::function<void()> fn;
    std::promise<void> done;
  };
  Job job{std::move(fn), {}};
  auto finished = job.done.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        try {
          j->fn();
          j->done.set_value();
        } catch (...) {
          j->done.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      &job);
  finished.get();
}

namespace {

class WindowLinkSink : public LinkSink {
 public:
  void send_deep_link(const std::string& link) override {
    send_event("deep-link-url", nlohmann::json(link).dump());
  }
  void show_main_window() override { gtk::show_main_window(); }
};

std::vector<std::string> arguments_of(GApplicationCommandLine* cmdline) {
  int argc = 0;
  GStrvPtr argv(g_application_command_line_get_arguments(cmdline, &argc));
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.emplace_back(argv.get()[i] ? argv.get()[i] : "");
  return out;
}

// Steps after the single-instance lock, in their fixed order. False: the start failed and the
// process must end without a window or tray icon.
bool start(Host& h) {
  // 1.2–1.8: the host facilities.
  setup_facilities(h);
  // 2: close-to-tray is in force from the window's first event on.
  h.close_to_tray = true;
  // The desktop's light or dark style before the window, so the page starts in it.
  follow_desktop_appearance(h);
  // 3: the main window, visible.
  if (!create_main_window(h)) return false;
  match_host_surfaces(h);
  // 4.1: link forwarding from now on.
  h.links.subscribe([](const nlohmann::json& payload) {
    WindowLinkSink sink;
    forward_links(payload, sink);
  });
  // 4.2: a start in the tray.
  if (has_minimized_flag(h.argv)) hide_main_window();
  // 4.3: tray menu and icon.
  if (!create_tray(h)) return false;
  return true;
}

void abort_start(Host& h) {
  destroy_tray(h);
  if (h.window) {
    gtk_widget_destroy(h.window);
    h.window = nullptr;
    h.view = nullptr;
  }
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
      abort_start(h);
      h.exit_code = 1;
      g_application_release(app);
      g_application_quit(app);
      return 1;
    }
    return 0;
  }
  // A second start handed over its arguments and working directory.
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  WindowLinkSink sink;
  on_second_start(h.links, sink, args, cwd ? cwd : "");
  test_hook_line("second-start");
  return 0;
}

void relaunch_now(const std::string& program, const std::vector<std::string>& arguments) {
  char exe[4096];
  if (!program.empty() && program.size() < sizeof exe) {
    // After an update: the new program, through the installation's stable link.
    std::snprintf(exe, sizeof exe, "%s", program.c_str());
  } else {
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
  }
  std::vector<char*> args;
  args.push_back(exe);
  for (const auto& a : arguments) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* raw = nullptr;
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr err(raw);
    std::fprintf(stderr, "kivora: relaunch failed: %s\n", err->message);
  }
}

}  // namespace

void request_exit(int code) {
  Host& h = host();
  h.exit_code = code;
  for (auto& fn : h.before_exit) {
    try {
      fn();
    } catch (...) {
    }
  }
  if (h.app) g_application_quit(G_APPLICATION(h.app));
}

void request_relaunch(const std::string& program) {
  Host& h = host();
  if (h.relaunch_requested) return;
  h.relaunch_requested = true;
  h.relaunch_program = program;
  h.relaunch_args = restart_arguments(main_window_shown());
  // The page gets the events already on their way (an update's last progress) before the end.
  after_events_delivered([] { request_exit(0); }, 2000);
}

int run(int argc, char** argv) {
  Host& h = host();
  h.config = effective_app_config();
  h.test_hooks = g_strcmp0(g_getenv("KIVORA_TEST_HOOKS"), "1") == 0;
  g_set_prgname(h.config.app_id.c_str());
  g_set_application_name(h.config.product_name.c_str());

  h.app = gtk_application_new(h.config.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(h.app, "command-line", G_CALLBACK(on_command_line), nullptr);
  // The end of the desktop session (SIGTERM) and Ctrl+C in a terminal end the loop like "Beenden",
  // so pending state is written instead of lost.
  auto on_signal = [](gpointer) -> gboolean {
    if (host().started) request_exit(0);
    else if (host().app) g_application_quit(G_APPLICATION(host().app));
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, nullptr);
  g_unix_signal_add(SIGINT, on_signal, nullptr);
  // The UI thread owns the default context from here until the process is gone. Once the loop has
  // ended, GLib would otherwise run a worker's g_main_context_invoke (an operation's answer, an
  // event, a window step) right on that worker, against WebKit and GTK objects the UI thread is
  // tearing down at the same moment.
  g_main_context_acquire(g_main_context_default());
  int status = g_application_run(G_APPLICATION(h.app), argc, argv);

  // Only the running instance gets here with a window; a second start ends with the running
  // instance's answer (0) before anything was created.
  const bool was_primary = h.started;
  destroy_tray(h);
  if (h.window) {
    gtk_widget_destroy(h.window);
    h.window = nullptr;
    h.view = nullptr;
  }
  set_event_sender(nullptr);
  // Dropping the application releases the single-instance name before a relaunch starts.
  GObjectPtr<GtkApplication>(h.app).reset();
  h.app = nullptr;
  if (h.relaunch_requested) relaunch_now(h.relaunch_program, h.relaunch_args);
  return was_primary ? h.exit_code : status;
}

}  // namespace kivora::gtk
