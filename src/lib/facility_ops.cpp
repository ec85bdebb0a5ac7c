/*
 * Builds the table of named operations through which the page reaches settings, the external
 * opener, the updater and the autostart entry. Each entry checks its JSON arguments, calls a
 * facility and turns the failures it catches into OpError. An update takes two calls: update_query
 * stores an offer and returns a handle with its number, and update_install accepts that number,
 * then downloads, verifies, installs and relaunches. Both share one UpdateState, guarded by
 * mutexes because operations may overlap.
 */
#include "lib/facility_ops.h"

#include <mutex>
#include <random>

#include "lib/autostart.h"
#include "lib/minisign.h"
#include "lib/opener.h"
#include "lib/updater_manifest.h"

namespace kivora::ops {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The result refers into `args`, so it must not outlive the call's arguments. A key that is
// present with a null value passes; only an absent key or a non-object throws.
const json& arg(const json& args, const char* op, const char* name) {
  if (!args.is_object() || !args.contains(name)) throw OpError(std::string(op) + ": Argument \"" + name + "\" fehlt");
  return args.at(name);
}

std::string text_arg(const json& args, const char* op, const char* name) {
  const auto& v = arg(args, op, name);
  if (!v.is_string()) throw OpError(std::string(op) + ": Argument \"" + name + "\" ist kein Text");
  return v.get<std::string>();
}

// Offers handed to the page, kept behind their numbers until the process ends.
struct UpdateState {
  std::mutex mu;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, update::Offer> offers;
  // Held for a whole installation, apart from `mu`, so that update_query can still store offers
  // while a download runs.
  std::mutex installing;
};

}  // namespace

// The operations keep a reference to `f`, which must outlive the map. The settings pointer is
// copied here, so it has to be set before this call.
std::map<std::string, Op> make_ops(Facilities& f) {
  std::map<std::string, Op> ops;
  auto* s = f.settings;

  // Settings
  ops["settings_open"] = [s](const json&) {
    s->open();
    return json(nullptr);
  };
  ops["settings_get"] = [s](const json& a) {
    const auto r = s->get(text_arg(a, "settings_get", "key"));
    return json{{"exists", r.exists}, {"value", r.value}};
  };
  ops["settings_put"] = [s](const json& a) {
    const auto key = text_arg(a, "settings_put", "key");
    s->put(key, arg(a, "settings_put", "value"));
    return json(nullptr);
  };
  ops["settings_remove"] = [s](const json& a) { return json(s->remove(text_arg(a, "settings_remove", "key"))); };

  // External opener
  ops["open_external"] = [&f](const json& a) {
    const auto url = text_arg(a, "open_external", "url");
    if (const auto why = opener::refusal_reason(url); !why.empty()) throw OpError("open_external: " + why);
    try {
      f.open_uri(url);
    } catch (const std::exception& e) {
      throw OpError(std::string("open_external: ") + e.what());
    }
    return json(nullptr);
  };

  // Updater
  auto upd = std::make_shared<UpdateState>();
  ops["update_query"] = [&f, upd](const json&) -> json {
    std::string body;
    try {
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
    const auto rid = upd->next_rid++;
    // Built before the next line moves the offer away.
    const auto handle = update::handle_json(*offer, f.current_version, rid);
    upd->offers.emplace(rid, std::move(*offer));
    return handle;
  };
  ops["update_install"] = [&f, upd, s](const json& a) -> json {
    const auto& rid_v = arg(a, "update_install", "rid");
    if (!rid_v.is_number_unsigned() && !rid_v.is_number_integer())
      throw OpError("update_install: Argument \"rid\" ist keine Zahl");
    update::Offer offer;
    {
      std::lock_guard lk(upd->mu);
      // A negative number wraps on conversion, -1 to 18446744073709551615, and so ends as an
      // unknown update unless that number was handed out.
      const auto it = upd->offers.find(rid_v.get<std::uint64_t>());
      if (it == upd->offers.end()) throw OpError("Unbekanntes Update");
      // Copied so that `mu` is released before the slow download.
      offer = it->second;
    }
    // A second install is refused at once instead of waiting; the lock lasts until this operation
    // ends.
    std::unique_lock busy(upd->installing, std::try_to_lock);
    if (!busy) throw OpError("Ein Update wird bereits installiert");
    const auto root = f.install_root();
    if (!root) throw OpError("Updates sind nur für eine benutzereigene Installation möglich");

    const fs::path package = *root / (".download-" + std::to_string(std::random_device{}()));
    struct Cleanup {
      fs::path p;
      ~Cleanup() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing while an exception unwinds; a
        // file that was never created is no error.
        fs::remove(p, ec);
      }
    } cleanup{package};
    update::Progress progress([&f](const json& e) { f.emit("update-progress", e); });
    try {
      f.download(offer.url, package, progress);
    } catch (const std::exception& e) {
      throw OpError(std::string("Download fehlgeschlagen: ") + e.what());
    }
    progress.finished();
    fs::path tree;
    try {
      // Signature and version come from the stored offer; the page supplies only its number.
      tree = update::verify_and_install(*root, package, offer.signature, f.update_public_key, offer.version, f.extract);
    } catch (const std::exception& e) {
      throw OpError(e.what());
    }
    // A change still waiting for its delayed write must not be lost with the old process.
    s->flush();
    try {
      f.relaunch(update::launcher_program(*root));
    } catch (const std::exception& e) {
      throw OpError(std::string("Neustart fehlgeschlagen: ") + e.what());
    }
    return nullptr;
  };

  // Start at login
  ops["autostart_state"] = [&f](const json&) { return json(autostart::state(f.autostart_entry)); };
  ops["autostart_set"] = [&f](const json& a) {
    const auto& v = arg(a, "autostart_set", "enabled");
    if (!v.is_boolean()) throw OpError("autostart_set: Argument \"enabled\" ist kein Wahrheitswert");
    try {
      // autostart_program() runs inside the try, even when disabling, so its failure also becomes
      // an OpError.
      autostart::set(f.autostart_entry, v.get<bool>(), f.product_name, f.autostart_program());
    } catch (const std::exception& e) {
      throw OpError(e.what());
    }
    return json(nullptr);
  };
  return ops;
}

}  // namespace kivora::ops
