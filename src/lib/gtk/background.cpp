#include "lib/gtk/background.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/config/env_config.h"
#include "lib/gtk/alarm_bell.h"
#include "lib/gtk/bridge.h"
#include "lib/gtk/gobject_ptr.h"
#include "lib/gtk/lifecycle.h"
#include "lib/gtk/test_hooks.h"
#include "lib/gtk/window_state.h"
#include "lib/links/links.h"

extern char** environ;

namespace kivora::gtk {
namespace {
using json = nlohmann::json;

constexpr const char* kCarriedVariable = "KIVORA_CARRIED_STATE";

struct Change {
  json carried;               // from the previous image
  std::string view;           // the page's view, reported or carried
  bool become_pending = false;
  bool become_background = false;
  std::string link;           // for the windowed self
  guint hidden_timer = 0;
};

Change& change() {
  static Change* c = new Change;  // never destroyed: read while the process ends
  return *c;
}

// The view names the page reports: a main view, or one message's detail.
bool plausible_view(const std::string& v) {
  if (v.empty() || v.size() > 40) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/')) return false;
  return true;
}

void request_become(bool background, const std::string& link) {
  Change& c = change();
  if (c.become_pending) return;
  c.become_pending = true;
  c.become_background = background;
  c.link = link;
  test_hook_line(background ? "become background" : "become window");
  request_exit(0);
}

gboolean on_hidden_long_enough(gpointer) {
  Host& h = host();
  Change& c = change();
  c.hidden_timer = 0;
  // A question over the window, or a restart on its way, keeps the window's self for now.
  if (main_window_shown() || !h.open_questions.empty() || h.relaunch_requested) return G_SOURCE_REMOVE;
  request_become(true, "");
  return G_SOURCE_REMOVE;
}

void on_window_hidden(GtkWidget*, gpointer) {
  Change& c = change();
  const unsigned seconds = env::hidden_unload_seconds(g_getenv("KIVORA_HIDDEN_UNLOAD_SECONDS"));
  if (seconds == 0 || c.hidden_timer) return;
  c.hidden_timer = g_timeout_add_seconds(seconds, on_hidden_long_enough, nullptr);
}

void on_window_shown(GtkWidget*, gpointer) {
  Change& c = change();
  if (c.hidden_timer) g_source_remove(c.hidden_timer);
  c.hidden_timer = 0;
}

// This process's children (the web processes of the image that ends): the next image reaps them.
std::vector<long> child_processes() {
  std::vector<long> pids;
  GDir* tasks = g_dir_open("/proc/self/task", 0, nullptr);
  if (!tasks) return pids;
  while (const char* tid = g_dir_read_name(tasks)) {
    gchar* text = nullptr;
    GCharPtr path(g_strdup_printf("/proc/self/task/%s/children", tid));
    if (g_file_get_contents(path.get(), &text, nullptr, nullptr)) {
      GCharPtr owned(text);
      for (char* p = text; *p;) {
        char* end = nullptr;
        const long pid = std::strtol(p, &end, 10);
        if (end == p) break;
        if (pid > 0) pids.push_back(pid);
        p = end;
      }
    }
  }
  g_dir_close(tasks);
  return pids;
}

// The children of the previous image end once their connections to it are gone; collected here,
// none stays behind as a zombie.
void reap_children_of_previous_image(const json& pids) {
  if (!pids.is_array()) return;
  for (const auto& pid : pids)
    if (pid.is_number_integer() && pid.get<long>() > 0)
      g_child_watch_add(static_cast<GPid>(pid.get<long>()), [](GPid p, gint, gpointer) { g_spawn_close_pid(p); },
                        nullptr);
}

// A notification's link is a path of the page (/inbox/42); a start argument must be a kivora link.
std::string as_start_argument(const std::string& link) {
  if (link.rfind('/', 0) == 0) return "kivora:/" + link;
  return link;
}

}  // namespace

void take_carried_state() {
  Change& c = change();
  host().open_in_window = open_in_window;
  const char* raw = g_getenv(kCarriedVariable);
  if (!raw) return;
  c.carried = json::parse(raw, nullptr, false);
  g_unsetenv(kCarriedVariable);
  if (!c.carried.is_object()) {
    c.carried = json();
    return;
  }
  reap_children_of_previous_image(c.carried.value("children", json()));
  host().background_self = c.carried.value("background", false);
  const std::string view = c.carried.value("view", std::string());
  if (plausible_view(view)) c.view = view;
}

bool in_background() { return host().background_self; }

json carried(const char* part) {
  const json& c = change().carried;
  return c.is_object() && c.contains(part) ? c[part] : json();
}

void watch_hidden_time(Host& h) {
  // A driven window stays what the driver talks to.
  if (!h.window || g_strcmp0(g_getenv("KIVORA_AUTOMATION"), "1") == 0) return;
  g_signal_connect(h.window, "hide", G_CALLBACK(on_window_hidden), nullptr);
  g_signal_connect(h.window, "show", G_CALLBACK(on_window_shown), nullptr);
  if (!gtk_widget_get_visible(h.window)) on_window_hidden(h.window, nullptr);
}

void open_in_window(const std::string& link) {
  if (in_background()) {
    request_become(false, link);
    return;
  }
  show_main_window();
  if (!link.empty()) send_event("deep-link-url", json(link).dump());
}

void remember_page_view(const std::string& view) {
  if (plausible_view(view)) change().view = view;
}

std::string take_resumed_view() {
  Change& c = change();
  if (!c.carried.is_object() || in_background()) return "";
  const std::string view = c.view;
  c.carried.erase("view");
  c.view.clear();
  return view;
}

void become_requested_self() {
  Change& c = change();
  if (!c.become_pending) return;
  const Host& h = host();
  json state = {{"background", c.become_background},
                {"alarm", alarm_state_to_carry()},
                {"notifications", h.notification_links.to_json()}};
  if (!c.view.empty()) state["view"] = c.view;

  state["children"] = child_processes();
  const std::string program = own_program();
  std::vector<std::string> args = {program};
  if (c.become_background) args.push_back(kMinimizedFlag);
  else if (!c.link.empty()) args.push_back(as_start_argument(c.link));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string variable = std::string(kCarriedVariable) + "=" + state.dump();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, kCarriedVariable, std::strlen(kCarriedVariable)) != 0) envp.push_back(*e);
  envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::fflush(nullptr);
  // Nothing of this image reaches the next one but the standard streams: a socket of a web
  // process left open would keep that process waiting for a window that is gone.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execve(program.c_str(), argv.data(), envp.data());
  std::perror("kivora: could not change into the other self");
}

}  // namespace kivora::gtk
