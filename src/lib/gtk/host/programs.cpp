/*
 * Starts other programs without passing on a variable this process set for itself.
 * leave_out_webkit_gpu_path() records in a flag whether it set the variable; the environment copy
 * and the launch context strip it only then, so a value from the desktop passes through. Tar runs
 * synchronously, and its failures are raised as errors.
 */
#include "lib/gtk/host/programs.h"

#include <gio/gio.h>

#include "lib/gtk/host/gobject_ptr.h"

namespace kivora::gtk {

namespace {

constexpr const char* kCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
bool compositing_variable_ours = false;

}  // namespace

void leave_out_webkit_gpu_path(bool accelerated) {
  // Only presence counts: a variable set to an empty text or "0" is also left alone.
  if (accelerated || g_getenv(kCompositingVariable)) return;
  compositing_variable_ours = g_setenv(kCompositingVariable, "1", FALSE);
}

GStrvPtr environment_for_programs() {
  GStrvPtr env(g_get_environ());
  // g_environ_unsetenv() consumes the array and returns its replacement, so ownership leaves env
  // and comes back.
  if (compositing_variable_ours) env.reset(g_environ_unsetenv(env.release(), kCompositingVariable));
  return env;
}

void launch_default_for_uri(const std::string& url) {
  GErrorOut e;
  GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
  if (compositing_variable_ours) g_app_launch_context_unsetenv(context.get(), kCompositingVariable);
  if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), &e.error))
    e.raise("Kein Programm für diese Adresse");
}

void extract_tarball(const std::filesystem::path& package, const std::filesystem::path& into) {
  const std::string pkg = package.string(), dir = into.string();
  const gchar* argv[] = {"tar", "--no-same-owner", "-xzf", pkg.c_str(), "-C", dir.c_str(), nullptr};
  gchar* raw_err = nullptr;
  gint status = 0;
  GErrorOut e;
  const bool spawned = g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr,
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                                    nullptr, nullptr, &raw_err, &status, &e.error);
  GCharPtr err_text(raw_err);
  if (!spawned) e.raise("tar nicht startbar");
  const std::string err = err_text ? err_text.get() : "";
  // Of 350 bytes on stderr the message keeps the first 200.
  if (!g_spawn_check_wait_status(status, &e.error)) e.raise("tar: " + err.substr(0, 200));
}

}  // namespace kivora::gtk
