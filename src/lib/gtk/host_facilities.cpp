#include "lib/gtk/host_facilities.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "lib/autostart.h"
#include "lib/gtk/desktop_services.h"
#include "lib/gtk/secret_store.h"

namespace kivora::gtk {
namespace fs = std::filesystem;

fs::path HostFacilities::running_program() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

HostFacilities::HostFacilities(const env::Config& config, std::string update_public_key, FacilityHooks hooks)
    : hooks_(std::move(hooks)), app_id_(config.app_id) {
  scheduler_ = std::make_unique<settings::ThreadScheduler>();
  secrets_ = std::make_unique<LibsecretBackend>(config.app_id);
  const auto dir = settings::data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), config.app_id);
  store_ = std::make_unique<settings::Store>(dir / settings::kFileName, *scheduler_, secrets_.get(), std::cerr);

  auto& f = facilities_;
  f.settings = store_.get();
  f.permission = &permission_;
  f.notify = [name = config.product_name](const std::string& title, const std::string& body) {
    // The page does not wait: the call goes out on its own thread.
    std::thread([name, title, body] { send_notification(name, title, body); }).detach();
  };
  f.open_uri = launch_default_for_uri;
  f.autostart_entry = autostart::entry_path(
      autostart::config_home(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), config.app_id);
  f.product_name = config.product_name;
  f.autostart_program = [] {
    // A per-user installation is started through its stable link, which updates move along.
    const auto self = running_program();
    if (const auto root = update::install_root_of(self)) return update::launcher_program(*root).string();
    return self.string();
  };
  f.update_url = config.update_url;
  f.current_version = config.version;
  f.update_public_key = std::move(update_public_key);
  f.http_get = http_get;
  f.download = http_download;
  f.extract = extract_tarball;
  f.install_root = [] { return update::install_root_of(running_program()); };
  f.emit = hooks_.emit;
  f.relaunch = [this](const std::optional<fs::path>& program) { relaunch(program); };
  f.pending_link = hooks_.pending_link;
  ops_ = ops::make_ops(f);
}

HostFacilities::~HostFacilities() { flush(); }

void HostFacilities::flush() { store_->flush(); }

namespace {
struct RelaunchRequest {
  GApplication* app;
  std::string app_id;
  fs::path program;
  settings::Store* store;
  std::promise<std::string> done;  // empty text: the new process runs
};

gboolean relaunch_on_ui_thread(gpointer data) {
  auto* req = static_cast<RelaunchRequest*>(data);
  req->store->flush();
  if (::access(req->program.c_str(), X_OK) != 0) {
    req->done.set_value("Programm nicht ausführbar: " + req->program.string());
    return G_SOURCE_REMOVE;
  }
  // The new process must find the name free, or it would hand its arguments back to us and end.
  GDBusConnection* bus = req->app ? g_application_get_dbus_connection(req->app) : nullptr;
  if (bus) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName",
                                              g_variant_new("(s)", req->app_id.c_str()), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
  }
  const std::string prog = req->program.string();
  const gchar* argv[] = {prog.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error)) {
    req->done.set_value(std::string("Start fehlgeschlagen: ") + (error ? error->message : "?"));
    g_clear_error(&error);
    return G_SOURCE_REMOVE;
  }
  req->done.set_value("");
  if (req->app) g_application_quit(req->app);
  return G_SOURCE_REMOVE;
}
}  // namespace

void HostFacilities::relaunch(const std::optional<fs::path>& program) {
  auto* req = new RelaunchRequest{hooks_.app, app_id_, program ? *program : running_program(), store_.get(), {}};
  auto result = req->done.get_future();
  g_main_context_invoke_full(nullptr, G_PRIORITY_HIGH, relaunch_on_ui_thread, req,
                             [](gpointer d) { delete static_cast<RelaunchRequest*>(d); });
  const std::string error = result.get();
  if (!error.empty()) throw std::runtime_error(error);
  // The loop is ending; this call never answers.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace kivora::gtk
