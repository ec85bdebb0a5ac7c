/*
 * Ends the loop and can start a program afterwards. The request and the spawn are separate steps
 * joined by the relaunch fields of the host: the request fills them and schedules the exit, and
 * relaunch_if_requested() reads them later, doing nothing if no restart was asked for.
 */
#include "lib/gtk/lifecycle.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "lib/gtk/bridge.h"
#include "lib/gtk/host.h"
#include "lib/gtk/window_state.h"
#include "lib/links/links.h"

namespace kivora::gtk {

void request_exit(int code) {
  Host& h = host();
  h.exit_code = code;
  // Exceptions stop at the hook that threw, so the remaining hooks run and the quit is reached.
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
  // Keeps the program and arguments of the first request when another follows.
  if (h.relaunch_requested) return;
  h.relaunch_requested = true;
  h.relaunch_program = program;
  h.relaunch_args = restart_arguments(main_window_shown());
  // The page gets the events already on their way (an update's last progress) before the end.
  after_events_delivered([] { request_exit(0); }, 2000);
}

void relaunch_if_requested() {
  const Host& h = host();
  if (!h.relaunch_requested) return;
  char exe[4096];
  if (!h.relaunch_program.empty() && h.relaunch_program.size() < sizeof exe) {
    // After an update: the new program, through the installation's stable link.
    std::snprintf(exe, sizeof exe, "%s", h.relaunch_program.c_str());
  } else {
    // readlink adds no terminator: at most 4095 bytes are read, which leaves index 4095 free for
    // it.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = '\0';
  }
  std::vector<char*> args;
  args.push_back(exe);
  for (const auto& a : h.relaunch_args) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* raw = nullptr;
  // The null environment lets the child inherit this process's own.
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr err(raw);
    std::fprintf(stderr, "kivora: relaunch failed: %s\n", err->message);
  }
}

}  // namespace kivora::gtk
