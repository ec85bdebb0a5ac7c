/*
 * Builds the table of operations the page may call and registers it one facility at a time. The
 * closures made by make_ops check the JSON arguments, call into the host's Facilities object and
 * return JSON, and register_facility then copies the entries of one facility into the registry.
 * Bad arguments, and the failures the closures catch, leave as OpError. The two update operations
 * share one state object: update_query files an offer under a number, and update_install accepts
 * only a number filed there. The closures keep a reference to the Facilities object, so it must
 * outlive every registry holding them.
 */
#include "lib/bridge/facility_ops.h"

#include <mutex>
#include <random>

#include "lib/desktop/autostart.h"
#include "lib/update/minisign.h"
#include "lib/links/opener.h"
#include "lib/desktop/tray_alert.h"
#include "lib/update/updater_manifest.h"

namespace kivora::ops {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The result points into args and is valid only as long as they are. Arguments that are not an
// object get the same text as a missing name, while a name present with the value null counts as
// present.
const json& arg(const json& args, const char* op, const char* name) {
  if (!args.is_object() || !args.contains(name)) throw OpError(std::string(op) + ": Argument \"" + name + "\" fehlt");
  return args.at(name);
}

// An empty string passes here; a caller that needs some text checks that itself, as
// parse_confirm_args does.
std::string text_arg(const json& args, const char* op, const char* name) {
  const auto& v = arg(args, op, name);
  if (!v.is_string()) throw OpError(std::string(op) + ": Argument \"" + name + "\" ist kein Text");
  return v.get<std::string>();
}

// A question the page asks through the window: its text, the name of the action that goes ahead
// ("Löschen", "Abmelden" …) and whether that action destroys something.
struct Confirmation {
  std::string message;
  std::string action = "OK";
  bool destructive = false;
};
// Both limits are compared with std::string::size(), so they count UTF-8 bytes, not letters:
// "Löschen" takes 8 of the 40.
constexpr std::size_t kMaxConfirmMessage = 4000;
constexpr std::size_t kMaxConfirmAction = 40;

Confirmation parse_confirm_args(const json& a) {
  Confirmation c;
  // This throws unless the arguments are an object, so the lookups below can rely on having one.
  c.message = text_arg(a, "confirm", "message");
  if (c.message.empty() || c.message.size() > kMaxConfirmMessage) throw OpError("confirm: die Frage fehlt oder ist zu lang");
  // A missing or null action keeps the default "OK"; an empty label is an error and does not fall
  // back to it.
  if (auto it = a.find("action"); it != a.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().size() > kMaxConfirmAction)
      throw OpError("confirm: \"action\" ist eine kurze Beschriftung");
    c.action = it->get<std::string>();
  }
  if (auto it = a.find("destructive"); it != a.end() && !it->is_null()) {
    if (!it->is_boolean()) throw OpError("confirm: \"destructive\" ist kein Wahrheitswert");
    c.destructive = it->get<bool>();
  }
  return c;
}

// Offers handed to the page, kept behind their numbers until the process ends.
struct UpdateState {
  // Guards next_rid and offers, and is held only for short lookups and inserts, never during a
  // download.
  std::mutex mu;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, update::Offer> offers;
  // Held for a whole installation. It is separate from mu so that update_query can still file
  // offers while a package is being installed.
  std::mutex installing;
};

}  // namespace

// The settings pointer is copied when the table is built, whereas the other members of f are read
// through the reference at each call, so f.settings must be set before this runs.
std::map<std::string, Entry> make_ops(Facilities& f) {
  std::map<std::string, Entry> ops;
  auto add = [&ops](const char* name, Facility facility, OpFn fn) { ops[name] = Entry{facility, std::move(fn)}; };
  auto* s = f.settings;

  add("settings_open", Facility::settings, [s](const json&) {
    s->open();
    return json(nullptr);
  });
  add("settings_get", Facility::settings, [s](const json& a) {
    const auto r = s->get(text_arg(a, "settings_get", "key"));
    return json{{"exists", r.exists}, {"value", r.value}};
  });
  add("settings_put", Facility::settings, [s](const json& a) {
    const auto key = text_arg(a, "settings_put", "key");
    // Only a std::invalid_argument is reworded with the operation's name; other exceptions pass
    // through as they are.
    try {
      s->put(key, arg(a, "settings_put", "value"));
    } catch (const std::invalid_argument& e) {
      throw OpError(std::string("settings_put: ") + e.what());
    }
    return json(nullptr);
  });
  add("settings_remove", Facility::settings,
      [s](const json& a) { return json(s->remove(text_arg(a, "settings_remove", "key"))); });

  add("notify_permission", Facility::notifications, [&f](const json&) { return json(f.notify->permission()); });
  add("notify_request", Facility::notifications, [&f](const json&) { return json(f.notify->request()); });
  add("notify_show", Facility::notifications, [&f](const json& a) {
    // Title and body refused in the words every operation uses; link and actions by the parser.
    text_arg(a, "notify_show", "title");
    text_arg(a, "notify_show", "body");
    NotificationRequest request;
    try {
      request = parse_notify_args(a);
    } catch (const std::runtime_error& e) {
      throw OpError(e.what());
    }
    f.notify_show(request);
    return json(nullptr);
  });

  add("open_external", Facility::opener, [&f](const json& a) {
    const auto judged = opener::judge(text_arg(a, "open_external", "url"));
    if (!judged.allowed()) throw OpError("open_external: " + judged.refusal);
    // Declined by the user: nothing opens, and nothing else is tried either.
    if (!judged.question.empty() && !(f.confirm && f.confirm(judged.question, opener::kOpenAnyway, false))) return json(nullptr);
    try {
      // Opens the form that judge returned, not the text the page sent.
      f.open_uri(judged.launch);
    } catch (const std::exception& e) {
      throw OpError(std::string("open_external: ") + e.what());
    }
    return json(nullptr);
  });

  // Both update closures hold this shared pointer, so copies of them made on registration still
  // work on the same offers and the same install lock.
  auto upd = std::make_shared<UpdateState>();
  add("update_query", Facility::updater, [&f, upd](const json&) -> json {
    std::string body;
    try {
      // The request runs before mu is taken, so a slow server does not hold up an installation
      // looking up its offer.
      body = f.http_get(f.update_url);
    } catch (const std::exception& e) {
      throw OpError(std::string("Update-Abfrage fehlgeschlagen: ") + e.what());
    }
    std::optional<update::Offer> offer;
    try {
      offer = update::evaluate(body, f.current_version);
    } catch (const update::ManifestError& e) {
      throw OpError(e.what());
    }
    if (!offer) return nullptr;
    std::lock_guard lk(upd->mu);
    // Numbers start at 1 and are not reused: two queries that find the same version file it as 1
    // and 2, and both stay valid.
    const auto rid = upd->next_rid++;
    // The handle has to be made before the offer is moved into the map on the way out.
    auto handle = update::handle_json(*offer, f.current_version, rid);
    if (f.package_managed) handle["packageManaged"] = true;
    upd->offers.emplace(rid, std::move(*offer));
    return handle;
  });
  add("update_install", Facility::updater, [&f, upd, s](const json& a) -> json {
    const auto& rid_v = arg(a, "update_install", "rid");
    if (!rid_v.is_number_unsigned() && !rid_v.is_number_integer())
      throw OpError("update_install: Argument \"rid\" ist keine Zahl");
    update::Offer offer;
    {
      // The offer is copied out so that the lock can go before the download. It also stays in the
      // map, so the page can try the same number again after a failure.
      std::lock_guard lk(upd->mu);
      const auto it = upd->offers.find(rid_v.get<std::uint64_t>());
      if (it == upd->offers.end()) throw OpError("Unbekanntes Update");
      offer = it->second;
    }
    // Files the package manager owns are never replaced behind its back.
    if (f.package_managed) throw OpError(update::kPackageManagedText);
    // A second call fails at once here; waiting for the lock would tie up its worker thread for
    // the length of the first installation.
    std::unique_lock busy(upd->installing, std::try_to_lock);
    if (!busy) throw OpError("Ein Update wird bereits installiert");
    const auto root = f.install_root();
    if (!root) throw OpError("Updates sind nur für eine benutzereigene Installation möglich");

    // The package is written inside the installation root under a random suffix, so a leftover
    // from an earlier run is unlikely to have the same name.
    const fs::path package = *root / (".download-" + std::to_string(std::random_device{}()));
    // Removes the package on each way out by return or exception, such as a failed download or a
    // refused signature. The error code keeps the destructor from throwing when the file is
    // already gone.
    struct Cleanup {
      fs::path p;
      ~Cleanup() {
        std::error_code ec;
        fs::remove(p, ec);
      }
    } cleanup{package};
    // Without an announced size the general package limit is passed as the expected size.
    update::Progress progress([&f](const json& e) { f.emit("update-progress", e); },
                              offer.size.value_or(update::kMaxPackageBytes));
    try {
      f.download(offer.url, package, progress);
    } catch (const std::exception& e) {
      throw OpError(std::string("Download fehlgeschlagen: ") + e.what());
    }
    // With 1000 bytes announced and 900 received, the operation stops here, before the package
    // reaches verification. Without an announced size there is nothing to compare.
    if (offer.size && progress.received() != *offer.size)
      throw OpError("Download fehlgeschlagen: Paket ist kleiner als angekündigt");
    progress.finished();
    try {
      update::verify_and_install(*root, package, offer.signature, f.update_public_key, offer.version,
                                 f.current_version, f.extract);
    } catch (const std::exception& e) {
      throw OpError(e.what());
    }
    // The restart does not come back here: what has to happen before it happens now.
    std::error_code ec;
    // Cleanup cannot be relied on for this, since its destructor does not run if relaunch replaces
    // the process.
    fs::remove(package, ec);
    // A change still waiting for its delayed write must not be lost with the old process.
    s->flush();
    try {
      f.relaunch(update::launcher_program(*root));
    } catch (const std::exception& e) {
      throw OpError(std::string("Neustart fehlgeschlagen: ") + e.what());
    }
    return nullptr;
  });

  add("relaunch_app", Facility::process, [&f](const json&) -> json {
    try {
      // No program is named here, unlike after an update, where the launcher under the
      // installation root is passed.
      f.relaunch(std::nullopt);
    } catch (const std::exception& e) {
      throw OpError(std::string("Neustart fehlgeschlagen: ") + e.what());
    }
    return nullptr;
  });

  add("quit_app", Facility::process, [&f](const json&) {
    f.quit();
    return json(nullptr);
  });

  add("pending_deep_link", Facility::links, [&f](const json&) { return f.links->pending_deep_link(); });

  add("autostart_state", Facility::autostart, [&f](const json&) { return json(autostart::state(f.autostart_entry)); });
  add("autostart_set", Facility::autostart, [&f](const json& a) {
    const auto& v = arg(a, "autostart_set", "enabled");
    if (!v.is_boolean()) throw OpError("autostart_set: Argument \"enabled\" ist kein Wahrheitswert");
    try {
      autostart::set(f.autostart_entry, v.get<bool>(), f.product_name, f.autostart_program());
    } catch (const std::exception& e) {
      throw OpError(e.what());
    }
    // "On" only once the desktop would really start it: an entry it cannot read starts nothing.
    if (v.get<bool>() && f.autostart_readable && !f.autostart_readable(f.autostart_entry)) {
      try {
        // Takes the entry back so that it does not stay behind as switched on. A failure to do so
        // is swallowed, because the page should get the unreadable-entry message below.
        autostart::set(f.autostart_entry, false, f.product_name, {});
      } catch (const std::exception&) {
      }
      throw OpError(autostart::kUnreadableEntry);
    }
    return json(nullptr);
  });

  add("window_start_drag", Facility::window, [&f](const json&) {
    f.window_start_drag();
    return json(nullptr);
  });
  add("window_toggle_maximize", Facility::window, [&f](const json&) {
    f.window_toggle_maximize();
    return json(nullptr);
  });
  add("confirm", Facility::window, [&f](const json& a) {
    const Confirmation c = parse_confirm_args(a);
    return json(f.confirm(c.message, c.action, c.destructive));
  });

  add("tray_set_alert", Facility::tray, [&f](const json& a) {
    unsigned count = 0;
    try {
      // Parsing ends before the tray is touched, so a refused count leaves the alert as it was.
      count = parse_alert_count(a);
    } catch (const std::runtime_error& e) {
      throw OpError(e.what());
    }
    f.tray_set_alert(count);
    return json(nullptr);
  });
  return ops;
}

// Operations of a facility that is never passed here stay unknown to the registry. The functions
// are copied, so the table need not outlive the call.
void register_facility(OpRegistry& registry, const std::map<std::string, Entry>& table, Facility facility) {
  for (const auto& [name, entry] : table)
    if (entry.facility == facility) registry.register_op(name, entry.fn);
}

}  // namespace kivora::ops
