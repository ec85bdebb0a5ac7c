#include "lib/gtk/host_facilities.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <thread>

#include "lib/autostart.h"
#include "lib/bridge_ops.h"
#include "lib/facility_ops.h"
#include "lib/gtk/desktop_services.h"
#include "lib/gtk/secret_store.h"
#include "lib/opener.h"
#include "lib/update_key.h"

namespace kivora::gtk {
namespace fs = std::filesystem;

namespace {

fs::path running_program() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

// Lives for the whole process: operations may still run on worker threads while the loop ends.
struct State {
  settings::ThreadScheduler scheduler;
  LibsecretBackend secrets;
  settings::Store store;
  ops::Facilities facilities;
  std::map<std::string, ops::Op> table;

  explicit State(const AppConfig& c) : secrets(c.app_id), store(settings_file(c), scheduler, &secrets, std::cerr) {}

  static fs::path settings_file(const AppConfig& c) {
    auto dir = settings::data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"), c.app_id);
    // Without HOME, GLib's answer (from the user database) rather than a path relative to the
    // working folder.
    if (dir.empty()) dir = fs::path(g_get_user_data_dir()) / c.app_id;
    return dir / settings::kFileName;
  }
};

State& state() {
  static State* s = new State(host().config);  // never destroyed: see above
  return *s;
}

void register_from_table(std::initializer_list<const char*> names) {
  for (const char* n : names) register_op(n, state().table.at(n));
}

}  // namespace

void setup_settings_facility(Host& h) {
  auto& s = state();
  auto& f = s.facilities;
  f.settings = &s.store;

  f.open_uri = launch_default_for_uri;

  f.update_url = h.config.update_url;
  f.current_version = h.config.version;
  f.update_public_key = std::string(update::compiled_public_key());
  f.http_get = http_get;
  f.download = http_download;
  f.extract = extract_tarball;
  f.install_root = [] { return update::install_root_of(running_program()); };
  f.emit = [](const std::string& event, const nlohmann::json& payload) { emit_event(event, payload); };
  f.relaunch = [](const std::optional<fs::path>& program) {
    auto done = std::make_shared<std::promise<void>>();
    run_on_ui_thread([program] {
      if (program) host().relaunch_program = program->string();
      request_relaunch();
    });
    // The loop is ending; this call never answers.
    done->get_future().wait();
  };

  f.autostart_entry = autostart::entry_path(
      autostart::config_home(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), h.config.app_id);
  f.product_name = h.config.product_name;
  f.autostart_program = [] {
    // A per-user installation starts through its stable link, which updates move along.
    const auto self = running_program();
    if (const auto root = update::install_root_of(self)) return update::launcher_program(*root).string();
    return self.string();
  };
  s.table = ops::make_ops(f);

  register_from_table({"settings_open", "settings_get", "settings_put", "settings_remove"});
  // Every planned exit (tray "Beenden", relaunch, update) writes what is still waiting.
  h.before_exit.push_back([] { state().store.flush(); });
}

void setup_opener_facility(Host& h) {
  register_from_table({"open_external"});
  // Followed links, new-window requests and intercepted clicks for outside addresses.
  h.open_external = [](const std::string& uri) {
    if (!opener::allowed(uri)) return false;
    // The default handler may take a moment to start; the UI thread does not wait for it.
    std::thread([uri] {
      try {
        launch_default_for_uri(uri);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "kivora: opener failed: %s\n", e.what());
      }
    }).detach();
    return true;
  };
}

void setup_updater_facility(Host&) { register_from_table({"update_query", "update_install"}); }

void setup_autostart_facility(Host&) { register_from_table({"autostart_state", "autostart_set"}); }

}  // namespace kivora::gtk
