#include "lib/gtk/life/background.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/config/carried_state.h"
#include "lib/config/env_config.h"
#include "lib/gtk/surface/bridge.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/programs.h"
#include "lib/gtk/life/lifecycle.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/surface/window_state.h"
#include "lib/links/links.h"
#include "lib/page/held_answers.h"

namespace kivora::gtk {
namespace {
using json = nlohmann::json;

}  // namespace

struct Change {
  carried::State carried;     // from the previous image
  bool was_carried = false;   // this image follows another of the same run
  std::string view;           // the page's view, reported or carried
  bool become_pending = false;
  bool become_background = false;
  std::string link;           // for the windowed self
  SourceId hidden_timer;
  json held = json::object();  // the page's held answers (the windowed self)
  bool held_taken = false;     // the page of this image has had them
  int held_fd = -1;            // the same as a sealed memory file (the background self)
  ScanRequest scan;            // a file or the clipboard for the scanner of the next windowed self
};

namespace {

Change& change() {
  return room_state(host().change, [] { return std::make_shared<Change>(); });
}

// A notification's link is a path of the page (/inbox/42), a second start's a kivora link; only
// these reach the next image, where the page opens them as a start link.
std::string as_start_link(const std::string& link) {
  if (link.empty()) return "";
  const std::string candidate = link.rfind('/', 0) == 0 && link.rfind("//", 0) != 0 ? "kivora:/" + link : link;
  return accept_link(candidate).value_or("");
}

bool image_outdated() {
  gchar* text = nullptr;
  if (!g_file_get_contents("/proc/self/maps", &text, nullptr, nullptr)) return false;
  const GCharPtr owned(text);
  return carried::libraries_replaced_on_disk(text, installed_program());
}

// The background self builds the window in this process (see Host::window_here); where it cannot,
// it stays what it is, as a new image could not show a window either.
gboolean on_window_wanted(gpointer) {
  Change& c = change();
  if (!host().window_here()) {
    c.become_pending = false;
    std::fprintf(stderr, "kivora: the window cannot be shown: no display\n");
  }
  return G_SOURCE_REMOVE;
}

void request_become(bool background, const std::string& link) {
  Change& c = change();
  if (c.become_pending) return;
  c.become_pending = true;
  c.become_background = background;
  c.link = background ? "" : as_start_link(link);
  test_hook_line(background ? "become background" : "become window");
  // After the caller's answer (a tray host's Activate waits for one). An image whose libraries a
  // package upgrade replaced changes into a new one instead: its page would run against newer
  // WebKit processes.
  if (!background && host().window_here && !image_outdated()) {
    g_idle_add_full(G_PRIORITY_HIGH, on_window_wanted, nullptr, nullptr);
    return;
  }
  request_exit(0);
}

// How often a hidden window busy with something that must not be cut looks again.
constexpr guint kBusyRecheckSeconds = 5;

gboolean on_hidden_long_enough(gpointer) {
  Host& h = host();
  Change& c = change();
  c.hidden_timer.forget();
  if (main_window_shown() || h.relaunch_requested) return G_SOURCE_REMOVE;
  // A question over the window, an update on its way or what the user typed and has not sent is
  // not cut short: the page goes once that ends.
  if (!h.open_questions.empty() || h.updates_running > 0 || h.page_has_unsaved_input) {
    test_hook_line("shedding waits");
    c.hidden_timer.reset(g_timeout_add_seconds(kBusyRecheckSeconds, on_hidden_long_enough, nullptr));
    return G_SOURCE_REMOVE;
  }
  request_become(true, "");
  return G_SOURCE_REMOVE;
}

void on_window_hidden(GtkWidget*, gpointer) {
  Change& c = change();
  const unsigned seconds = env::hidden_unload_seconds(g_getenv("KIVORA_HIDDEN_UNLOAD_SECONDS"));
  if (seconds == 0 || c.hidden_timer) return;
  c.hidden_timer.reset(g_timeout_add_seconds(seconds, on_hidden_long_enough, nullptr));
}

void on_window_shown(GtkWidget*, gpointer) {
  Change& c = change();
  c.hidden_timer.reset();
}

long parent_of(long pid) {
  gchar* text = nullptr;
  GCharPtr path(g_strdup_printf("/proc/%ld/stat", pid));
  if (!g_file_get_contents(path.get(), &text, nullptr, nullptr)) return 0;
  GCharPtr owned(text);
  // "pid (comm) state ppid …": the name may hold anything, even ") ".
  const char* close = std::strrchr(text, ')');
  long ppid = 0;
  if (!close || std::sscanf(close + 1, " %*c %ld", &ppid) != 1) return 0;
  return ppid;
}

// This process's children (the web processes of the image that ends): the next image reaps them.
std::vector<long> child_processes() {
  std::vector<long> pids;
  GDirPtr tasks(g_dir_open("/proc/self/task", 0, nullptr));
  if (!tasks) return pids;
  while (const char* tid = g_dir_read_name(tasks.get())) {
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
  return pids;
}

// The children of the previous image end once their connections to it are gone; collected here,
// none stays behind as a zombie. Only this process's own children: a number from elsewhere must
// not make GLib watch a stranger.
void reap_children_of_previous_image(const std::vector<long>& pids) {
  const long self = static_cast<long>(getpid());
  for (const long pid : pids)
    if (parent_of(pid) == self)
      g_child_watch_add(static_cast<GPid>(pid), [](GPid p, gint, gpointer) { g_spawn_close_pid(p); }, nullptr);
}

// Takes the variable out of the environment, and its text out of the process's memory: unsetting
// alone leaves it in the block /proc/PID/environ reads for the life of the image.
std::optional<std::string> take_variable(const char* name) {
  char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string value(raw);
  char* entry = raw - std::strlen(name) - 1;  // "NAME=value", one string
  g_unsetenv(name);
  std::memset(entry, 0, std::strlen(name) + 1 + value.size());
  return value;
}

// A memory file holding `text`, sealed against any change and left open across execve; -1 when
// none could be made (the next page then asks the service first, as at a start).
int sealed_memory_file(const std::string& text) {
  const int fd = memfd_create("kivora-held-answers", MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done != text.size() || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Only a memory file sealed as sealed_memory_file() leaves it is read: a number in a forged state
// must not make the program read from, or close, a descriptor it never made.
bool sealed_by_us(int fd) {
  const int seals = fcntl(fd, F_GET_SEALS);
  return seals >= 0 && (seals & F_SEAL_WRITE) && (seals & F_SEAL_SEAL);
}

std::string read_memory_file(int fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > held::kMaxBytes) break;
  }
  return text;
}

void take_held_answers(int fd) {
  if (fd < 0 || !sealed_by_us(fd)) return;
  Change& c = change();
  if (host().background_self) {
    // Kept as it came, unread, for the next windowed self; nothing the background self starts gets it.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    c.held_fd = fd;
    return;
  }
  c.held = held::read(read_memory_file(fd));
  close(fd);
}

// The held answers for the next image, open across the change; -1 when there are none.
int held_answers_for_next_image() {
  Change& c = change();
  if (c.held_fd >= 0) return fcntl(c.held_fd, F_SETFD, 0) == 0 ? c.held_fd : -1;
  if (c.held.empty()) return -1;
  return sealed_memory_file(c.held.dump(-1, ' ', false, json::error_handler_t::replace));
}

void forget_held_answers() {
  Change& c = change();
  c.held = json::object();
  if (c.held_fd >= 0) close(c.held_fd);
  c.held_fd = -1;
}

// Replaces the process with `program`; returns only when that failed.
void change_image(const std::string& program, const std::vector<std::string>& args, const std::string& state) {
  std::vector<char*> argv;
  std::vector<std::string> own = args;
  for (auto& a : own) argv.push_back(a.data());
  argv.push_back(nullptr);
  GStrvPtr envp = environment_for_programs();
  envp.reset(g_environ_setenv(envp.release(), carried::kVariable, state.c_str(), TRUE));
  std::fflush(nullptr);
  // The end of the session may come while the next image starts: held until it can end in order
  // (the mask survives execve; run() lets the signals in once their handlers stand).
  sigset_t ending, before;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, &before);
  execve(program.c_str(), argv.data(), envp.get());
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  std::fprintf(stderr, "kivora: could not change into the other self (%s): %s\n", program.c_str(), std::strerror(errno));
}

}  // namespace

void take_carried_state() {
  Change& c = change();
  host().open_in_window = open_in_window;
  // What the page held was the session's; another customer's page must not paint it.
  host().on_session_end.push_back(forget_held_answers);
  const auto raw = take_variable(carried::kVariable);
  if (!raw) return;
  c.was_carried = true;
  c.carried = carried::parse(*raw);
  reap_children_of_previous_image(c.carried.children);
  host().background_self = c.carried.background;
  // The notice about the background comes once per run, whichever image closes the window.
  if (c.carried.notice_shown) host().background_hint_shown = true;
  host().activation_token = c.carried.activation_token;
  c.view = c.carried.view;
  take_held_answers(c.carried.held_fd);
}

bool in_background() { return host().background_self; }

void leave_background() {
  Host& h = host();
  Change& c = change();
  h.background_self = false;
  // From here on as after a change of image: the page resumes the view the user left, paints what
  // was held, and opens the link or fills the scanner as asked.
  c.was_carried = true;
  c.become_pending = false;
  c.carried.link = std::exchange(c.link, std::string());
  c.carried.scan_clipboard = c.scan.kind == ScanRequest::Kind::clipboard;
  c.carried.scan_file = c.scan.kind == ScanRequest::Kind::file ? c.scan.value : std::string();
  c.scan = {};
  if (c.held_fd >= 0) {
    c.held = held::read(read_memory_file(c.held_fd));
    close(c.held_fd);
    c.held_fd = -1;
  }
}

json carried(const char* part) {
  const carried::State& c = change().carried;
  if (std::string_view(part) == "alarm") return c.alarm;
  if (std::string_view(part) == "notifications") return c.notifications;
  return json();
}

std::string take_carried_link() { return std::exchange(change().carried.link, std::string()); }

void carry_scan_request(const ScanRequest& request) { change().scan = request; }

ScanRequest take_carried_scan_request() {
  carried::State& c = change().carried;
  ScanRequest r;
  if (c.scan_clipboard) r = {ScanRequest::Kind::clipboard, ""};
  else if (!c.scan_file.empty()) r = {ScanRequest::Kind::file, c.scan_file};
  c.scan_clipboard = false;
  c.scan_file.clear();
  return r;
}

void watch_hidden_time(Host& h) {
  // A driven window stays what the driver talks to.
  if (!h.window || g_strcmp0(g_getenv("KIVORA_AUTOMATION"), "1") == 0) return;
  connect_signal(h.window, "hide", on_window_hidden, nullptr);
  connect_signal(h.window, "show", on_window_shown, nullptr);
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
  if (carried::plausible_view(view)) change().view = view;
}

std::string take_resumed_view() {
  Change& c = change();
  if (!c.was_carried || in_background()) return "";
  return std::exchange(c.view, std::string());
}

bool keep_held_answer(const std::string& part, const json& value) { return held::keep(change().held, part, value); }

json take_held_answers() {
  Change& c = change();
  if (!c.was_carried || in_background() || c.held_taken || c.held.empty()) return json();
  c.held_taken = true;
  return c.held;
}

bool become_requested_self() {
  Change& c = change();
  if (!c.become_pending) return true;
  const Host& h = host();
  carried::State state;
  state.background = c.become_background;
  state.view = c.view;
  state.link = c.link;
  if (h.alarm_state_to_carry) state.alarm = h.alarm_state_to_carry();
  state.notifications = h.notification_links.to_json();
  state.children = child_processes();
  state.notice_shown = h.background_hint_shown;
  if (!c.become_background) {
    state.activation_token = h.activation_token;
    state.scan_clipboard = c.scan.kind == ScanRequest::Kind::clipboard;
    if (c.scan.kind == ScanRequest::Kind::file) state.scan_file = c.scan.value;
  }
  std::vector<std::string> args = {own_program()};
  if (c.become_background) args.push_back(kMinimizedFlag);
  // Nothing of this image reaches the next one but the standard streams: a socket of a web
  // process left open would keep that process waiting for a window that is gone.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  state.held_fd = held_answers_for_next_image();
  change_image(args[0], args, carried::serialize(state));
  // The program file may be gone or changed (a package upgrade): the running image's file, and
  // only what the next self cannot do without.
  state.alarm = json();
  state.notifications = json();
  state.view.clear();
  state.held_fd = -1;
  change_image("/proc/self/exe", args, carried::serialize(state));
  return false;
}

}  // namespace kivora::gtk
