/*
 * Builds, on first use, the one process-wide set of services behind the host operations and fills
 * the callbacks those operations run on. state() creates the settings store, its secrets backend
 * and the token refresher together; fill() ties the callbacks to these and to the desktop
 * functions, and facility_table() turns the result into operations once. Several callbacks hop to
 * the UI thread: they wait there when they need an answer and post when they do not. The accessors
 * at the end reach the same objects, so their callers share one store and one refresher.
 */
#include "lib/gtk/wiring/host_facilities.h"

#include <gio/gdesktopappinfo.h>

#include <cstdlib>
#include <mutex>
#include <iostream>

#include "lib/desktop/autostart.h"
#include "lib/bridge/bridge_ops.h"
#include "lib/ops/facility_ops.h"
#include "lib/gtk/wiring/alarm_bell.h"
#include "lib/gtk/life/background.h"
#include "lib/gtk/net/http.h"
#include "lib/gtk/host/programs.h"
#include "lib/gtk/window/dialogs.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/life/lifecycle.h"
#include "lib/gtk/bus/notifications.h"
#include "lib/gtk/wiring/scan_intake.h"
#include "lib/gtk/bus/secret_store.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/bus/tray.h"
#include "lib/gtk/host/ui_thread.h"
#include "lib/gtk/surface/window_state.h"
#include "build_config.h"
#include "lib/update/update_key.h"

namespace kivora::gtk {
namespace fs = std::filesystem;

namespace {

// Raises the update counter for as long as a scope runs; the destructor lowers it again even when
// a download or an extraction throws. Copying is off because a copy would lower the count without
// having raised it.
struct UpdateRunning {
  UpdateRunning() { ++host().updates_running; }
  ~UpdateRunning() { --host().updates_running; }
  UpdateRunning(const UpdateRunning&) = delete;
  UpdateRunning& operator=(const UpdateRunning&) = delete;
};

}  // namespace

// Lives for the whole process: operations may still run on worker threads while the loop ends.
struct FacilityState {
  // The declaration order matters: the store is built from the scheduler and the secrets, the
  // refresher from the store. Members are constructed from the top down and destroyed from the
  // bottom up, so each one outlives what uses it.
  settings::ThreadScheduler scheduler;
  LibsecretBackend secrets;
  settings::Store store;
  session::TokenRefresher refresher;
  ops::Facilities facilities;
  std::map<std::string, ops::Entry> table;

  explicit FacilityState(const AppConfig& c)
      : secrets(c.app_id),
        store(settings_file(c), scheduler, &secrets, std::cerr),
        refresher(store, c.service_base_url, [](const std::string& url, const std::string& body) {
          test_hook_line("session-refresh");
          return http_post_json(url, body);
        }) {}

  // Static, so it can run while the members are still being built. The folder comes from the host
  // and not from the parameter, so host().data_folder must be set before the first call of
  // state().
  static fs::path settings_file(const AppConfig&) { return host().data_folder / settings::kFileName; }
};

namespace {

FacilityState& state() {
  return room_state(host().facilities, [] { return std::make_shared<FacilityState>(host().config); });
}

void fill(ops::Facilities& f, Host& h) {
  f.settings = &state().store;
  f.setting_changed = alarm_setting_changed;
  f.refresher = &state().refresher;

  f.notify_show = [](const NotificationRequest& r) { send_desktop_notification(r); };
  f.test_hooks = h.test_hooks;

  f.open_uri = launch_default_for_uri;

  f.update_url = h.config.update_url;
  f.current_version = h.config.version;
  f.update_public_key = std::string(update::compiled_public_key());
  f.http_get = http_get;
  // Counted while they run: the change of image must not cut an update short.
  f.download = [](const std::string& url, const fs::path& to, update::Progress& progress) {
    const UpdateRunning running;
    http_download(url, to, progress);
  };
  f.extract = [](const fs::path& package, const fs::path& into) {
    const UpdateRunning running;
    extract_tarball(package, into);
  };
  f.install_root = [] { return update::install_root_of(fs::path(installed_program())); };
  // Settled once while the table is built, unlike install_root above, which asks for the program
  // path on each call.
  f.package_managed = update::install_kind(fs::path(installed_program()), KIVORA_PACKAGE_BUILD) == update::InstallKind::package;
  f.emit = [](const std::string& event, const nlohmann::json& payload) { host().events.emit(event, payload); };
  f.relaunch = [](const std::optional<fs::path>& program) {
    // With no program given, the request carries an empty path.
    run_on_ui_thread([program] { request_relaunch(program ? program->string() : std::string()); });
    // The loop is ending; this call never answers.
    wait_for_program_end();
  };

  f.links = &h.links;

  f.autostart_entry = autostart::entry_path(
      autostart::config_home(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")), h.config.app_id);
  f.product_name = h.config.product_name;
  f.autostart_program = [] {
    // A per-user installation starts through its stable link, which updates move along.
    const auto self = fs::path(installed_program());
    if (const auto root = update::install_root_of(self)) return update::launcher_program(*root).string();
    return self.string();
  };

  f.autostart_readable = [](const fs::path& entry) {
    // GIO returns null when it cannot load the file as a desktop entry, and that alone decides the
    // answer.
    GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
    return info != nullptr;
  };

  f.confirm = [](const std::string& message, const std::string& action, bool destructive,
                 std::function<void(bool)> answered) {
    // Asked on the UI thread; the answer goes on on a worker, since what follows may block.
    post_to_ui([question = Question{message, action, destructive}, answered = std::move(answered)] {
      // The answer function is held by value at each hop, so nothing here depends on the caller's
      // stack still being there.
      ask(question, [answered](bool yes) { run_in_background([answered, yes] { answered(yes); }); });
    });
  };
  f.quit = [] { run_on_ui_thread([] { request_exit(0); }); };

  f.window_start_drag = window_start_drag;
  f.window_toggle_maximize = window_toggle_maximize;

  f.alarm_status = alarm_status;
  f.remember_view = [](const std::string& view) { post_to_ui([view] { remember_page_view(view); }); };
  f.resumed_view = [] {
    std::string view;
    // The lambda writes to a local by reference, which relies on run_on_ui_thread returning only
    // after it has run; a posted task would have to capture by value. The same goes for the two
    // held-answer callbacks below.
    run_on_ui_thread([&view] { view = take_resumed_view(); });
    return view;
  };
  f.keep_held = [](const std::string& part, const nlohmann::json& value) {
    bool kept = false;
    run_on_ui_thread([&] { kept = keep_held_answer(part, value); });
    return kept;
  };
  f.held_answers = [] {
    nlohmann::json held;
    run_on_ui_thread([&held] { held = take_held_answers(); });
    return held;
  };
  f.take_scan_fill = take_scan_fill;
  f.read_mail = read_handed_mail;
  f.page_unsaved = [](bool unsaved) { post_to_ui([unsaved] { host().page_has_unsaved_input = unsaved; }); };
}

}  // namespace

const std::map<std::string, ops::Entry>& facility_table(Host& h) {
  auto& s = state();
  // An empty table marks the first call. Later calls return the same table and do not look at `h`
  // again. No lock guards this step.
  if (s.table.empty()) {
    fill(s.facilities, h);
    s.table = ops::make_ops(s.facilities);
  }
  return s.table;
}

void flush_settings() { state().store.flush(); }

settings::Store& settings_store() { return state().store; }

session::TokenRefresher& token_refresher() { return state().refresher; }

}  // namespace kivora::gtk
