#pragma once
// The host operations the page may call, built over the facilities, as one table: every entry is
// registered with the bridge by the facility it belongs to, and nothing else is. Each operation
// takes the call's JSON arguments and gives a JSON result, or throws OpError with the text the
// page's promise rejects with (op_args.h). They run on worker threads and may overlap.
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/bridge/bridge_ops.h"
#include "lib/links/links.h"
#include "lib/desktop/notification_actions.h"
#include "lib/session/token_refresh.h"
#include "lib/settings/settings_store.h"
#include "lib/update/update_install.h"

namespace kivora::ops {


// The facilities, in the order the start sequence sets them up; the window's and the tray's own
// operations last.
enum class Facility { settings, notifications, opener, updater, process, links, autostart, window, tray };
inline constexpr std::array<Facility, 9> kStartOrder = {
    Facility::settings,  Facility::notifications, Facility::opener, Facility::updater, Facility::process,
    Facility::links,     Facility::autostart,     Facility::window, Facility::tray};

struct Facilities {
  settings::Store* settings = nullptr;
  // Told of every key the page wrote or removed (the alarm bell follows the session and interval).
  std::function<void(const std::string& key)> setting_changed;
  // The one refresher of the session's token pair (a part of the settings facility).
  session::TokenRefresher* refresher = nullptr;

  // Shows a desktop notification, with its link and buttons where the desktop can; failures are
  // the platform's to ignore. Only the test hooks' operation shows one for the page.
  std::function<void(const NotificationRequest& request)> notify_show;
  // The program runs with its test hooks (KIVORA_TEST_HOOKS=1): their operations are there too.
  bool test_hooks = false;

  // Hands an allowed address to the desktop's default handler; throws std::runtime_error.
  std::function<void(const std::string& url)> open_uri;

  std::string update_url, current_version, update_public_key;
  // GET of a small document (at most update::kMaxManifestBytes); throws std::runtime_error.
  std::function<std::string(const std::string& url)> http_get;
  // Streams `url` into the file `to`, reporting through `progress`, which also stops a download
  // that grows past its limit; throws std::runtime_error.
  std::function<void(const std::string& url, const std::filesystem::path& to, update::Progress& progress)> download;
  update::Extract extract;
  std::function<std::optional<std::filesystem::path>()> install_root;
  // Installed by the system's package manager: it brings updates; the program never installs one.
  bool package_managed = false;
  // Sends a host event to the page without waiting.
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;

  // The one way to restart: ends the loop, writes settings, releases the single-instance name and
  // starts `program` (the running program when empty). Does not return on success; throws on failure.
  std::function<void(const std::optional<std::filesystem::path>& program)> relaunch;

  LinkIntake* links = nullptr;
  // What waits for the manual scanner, once (null: nothing); and a saved mail the page was handed
  // (base64), read as the scanner's fields, throwing std::runtime_error with the German refusal.
  std::function<nlohmann::json()> take_scan_fill;
  std::function<nlohmann::json(const std::string& base64)> read_mail;

  std::filesystem::path autostart_entry;  // empty when no autostart folder is known
  std::string product_name;
  std::function<std::string()> autostart_program;  // the stable path launchers use
  // Whether the desktop reads the written entry back as a program it can start.
  std::function<bool(const std::filesystem::path& entry)> autostart_readable;

  std::function<void()> window_start_drag, window_toggle_maximize;
  // Asks the user over the window and returns at once; `answered` gets true only for the action's
  // own button, later and on a worker thread (it may block).
  std::function<void(const std::string& message, const std::string& action, bool destructive,
                     std::function<void(bool yes)> answered)>
      confirm;
  // Ends the program as the tray's "Beenden" does.
  std::function<void()> quit;

  // The alarm bell as the page sees it: {offline, line}.
  std::function<nlohmann::json()> alarm_status;
  // The view the page shows ("inbox", "detail/42"), kept for the page of the program's next image;
  // and that view, once, for the page that starts there (empty: none).
  std::function<void(const std::string& view)> remember_view;
  std::function<std::string()> resumed_view;
  // Keeps a part of the page's held answers for its next image (false: refused, over the size);
  // and those answers, once, for the page that starts there (null: none).
  std::function<bool(const std::string& part, const nlohmann::json& value)> keep_held;
  std::function<nlohmann::json()> held_answers;
  // The page has input the user has not saved or sent: it is not shed meanwhile.
  std::function<void(bool unsaved)> page_unsaved;
};

struct Entry {
  Facility facility;
  DeferredOpFn fn;
};

using OpTable = std::map<std::string, Entry>;

// Every host operation, by name: each facility adds its own (in the file named after it).
OpTable make_ops(Facilities& f);
void add_op(OpTable& table, const char* name, Facility facility, OpFn fn);
// An operation that answers later (a question to the user), without a worker waiting for it.
void add_deferred_op(OpTable& table, const char* name, Facility facility, DeferredOpFn fn);
void add_settings_ops(OpTable& table, Facilities& f);      // settings_ops.cpp
void add_session_ops(OpTable& table, Facilities& f);       // session_ops.cpp
void add_notification_ops(OpTable& table, Facilities& f);  // notification_ops.cpp
void add_tray_ops(OpTable& table, Facilities& f);          // notification_ops.cpp
void add_opener_ops(OpTable& table, Facilities& f);        // link_ops.cpp
void add_links_ops(OpTable& table, Facilities& f);         // link_ops.cpp
void add_updater_ops(OpTable& table, Facilities& f);       // update_ops.cpp
void add_process_ops(OpTable& table, Facilities& f);       // update_ops.cpp
void add_autostart_ops(OpTable& table, Facilities& f);     // autostart_ops.cpp
void add_window_ops(OpTable& table, Facilities& f);        // window_ops.cpp

// Registers every operation of `facility` from `table`.
void register_facility(OpRegistry& registry, const OpTable& table, Facility facility);

}  // namespace kivora::ops
