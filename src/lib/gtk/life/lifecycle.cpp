/*
 * Ends the program and, where asked, starts its successor. A restart is recorded in the host first
 * and leaves through the ordinary exit with code 0. The spawn waits until run() has left the loop
 * and dropped the application, so the new process finds the single-instance name free.
 */
#include "lib/gtk/life/lifecycle.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/gtk/surface/bridge.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/host.h"
#include "lib/gtk/host/programs.h"
#include "lib/gtk/surface/window_state.h"
#include "lib/links/links.h"

namespace kivora::gtk {

void request_exit(int code) {
  Host& h = host();
  h.exit_code = code;
  // Runs while the loop still exists. A hook that throws is passed over, so the later ones and the
  // quit still happen.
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
  // The first request wins: a later one, even for another program, changes nothing.
  if (h.relaunch_requested) return;
  h.relaunch_requested = true;
  h.relaunch_program = program;
  // Asked now because run() destroys the window before the spawn.
  h.relaunch_args = restart_arguments(main_window_shown());
  // The page gets the events already on their way (an update's last progress) before the end.
  after_events_delivered([] { request_exit(0); }, 2000);
}

namespace {
constexpr const char* kReplacedSuffix = " (deleted)";
}  // namespace

std::string own_program() {
  GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
  if (path && !g_str_has_suffix(path.get(), kReplacedSuffix)) return path.get();
  // The path read above names no file once it is marked deleted, but this link still opens the
  // running one.
  return "/proc/self/exe";
}

std::string installed_program() {
  GCharPtr path(g_file_read_link("/proc/self/exe", nullptr));
  if (!path) return "";
  std::string p = path.get();
  // "/opt/app (deleted)" has 18 characters; cutting the suffix's 10 leaves "/opt/app".
  if (g_str_has_suffix(p.c_str(), kReplacedSuffix)) p.resize(p.size() - std::strlen(kReplacedSuffix));
  return p;
}

void relaunch_if_requested() {
  const Host& h = host();
  if (!h.relaunch_requested) return;
  // After an update: the new program, through the installation's stable link.
  std::string exe = h.relaunch_program.empty() ? own_program() : h.relaunch_program;
  // These pointers borrow from exe and h.relaunch_args, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> args;
  args.push_back(exe.data());
  for (const auto& a : h.relaunch_args) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* raw = nullptr;
  const GStrvPtr env = environment_for_programs();
  if (!g_spawn_async(nullptr, args.data(), env.get(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
    GErrorPtr err(raw);
    std::fprintf(stderr, "kivora: relaunch failed: %s\n", err->message);
  }
}

}  // namespace kivora::gtk
