/*
 * Looks up the update manifest, hands the page a numbered offer and later installs the offer it
 * names; the restart and quit operations are here too. The query stores the offer in a state both
 * update handlers share, and the install finds it by that number, so a query has to come first.
 * The install then downloads the package under the install root, passes it to verify_and_install,
 * flushes the settings and relaunches.
 */
#include "lib/ops/facility_ops.h"

#include <mutex>
#include <random>

#include "lib/ops/op_args.h"
#include "lib/update/minisign.h"
#include "lib/update/updater_manifest.h"

namespace kivora::ops {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Offers handed to the page, kept behind their numbers until the process ends.
struct UpdateState {
  std::mutex mu;
  std::uint64_t next_rid = 1;
  std::map<std::uint64_t, update::Offer> offers;
  std::mutex installing;
};

}  // namespace

// Looking for an update, and installing the one offered.
void add_updater_ops(OpTable& t, Facilities& f) {
  // Owned jointly by the two lambdas below, so it lives on after this function returns; f is only
  // referenced and must outlive them.
  auto upd = std::make_shared<UpdateState>();
  add_op(t, "update_query", Facility::updater, [&f, upd](const json&) -> json {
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
    // Locked only after the fetch and evaluation, so a slow server does not hold up an install
    // that is looking up its offer.
    std::lock_guard lk(upd->mu);
    const auto rid = upd->next_rid++;
    // Built before the move below takes the offer's contents.
    auto handle = update::handle_json(*offer, f.current_version, rid);
    if (f.package_managed) handle["packageManaged"] = true;
    upd->offers.emplace(rid, std::move(*offer));
    return handle;
  });
  add_op(t, "update_install", Facility::updater, [&f, upd](const json& a) -> json {
    const auto& rid_v = arg(a, "update_install", "rid");
    if (!rid_v.is_number_unsigned() && !rid_v.is_number_integer())
      throw OpError("update_install: Argument \"rid\" ist keine Zahl");
    update::Offer offer;
    {
      std::lock_guard lk(upd->mu);
      const auto it = upd->offers.find(rid_v.get<std::uint64_t>());
      if (it == upd->offers.end()) throw OpError("Unbekanntes Update");
      // Copied so that the lock is released before the long download.
      offer = it->second;
    }
    // Files the package manager owns are never replaced behind its back.
    if (f.package_managed) throw OpError(update::kPackageManagedText);
    // Held until the handler ends. A second install is refused at once instead of blocking a
    // worker thread until the first is done.
    std::unique_lock busy(upd->installing, std::try_to_lock);
    if (!busy) throw OpError("Ein Update wird bereits installiert");
    const auto root = f.install_root();
    if (!root) throw OpError("Updates sind nur für eine benutzereigene Installation möglich");

    const fs::path package = *root / (".download-" + std::to_string(std::random_device{}()));
    struct Cleanup {
      fs::path p;
      // Removes the partial or refused package on each throw below; the error_code overload keeps
      // the destructor from throwing during unwinding.
      ~Cleanup() {
        std::error_code ec;
        fs::remove(p, ec);
      }
    } cleanup{package};
    update::Progress progress([&f](const json& e) { f.emit("update-progress", e); },
                              offer.size.value_or(update::kMaxPackageBytes));
    try {
      f.download(offer.url, package, progress);
    } catch (const std::exception& e) {
      throw OpError(std::string("Download fehlgeschlagen: ") + e.what());
    }
    // Applies only when the offer states a size: with 1000 bytes announced and 900 received, the
    // package is refused before verification starts.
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
    fs::remove(package, ec);
    // A change still waiting for its delayed write must not be lost with the old process.
    f.settings->flush();
    try {
      f.relaunch(update::launcher_program(*root));
    } catch (const std::exception& e) {
      throw OpError(std::string("Neustart fehlgeschlagen: ") + e.what());
    }
    return nullptr;
  });
}

// The program's restart and end.
void add_process_ops(OpTable& t, Facilities& f) {
  add_op(t, "relaunch_app", Facility::process, [&f](const json&) -> json {
    try {
      f.relaunch(std::nullopt);
    } catch (const std::exception& e) {
      throw OpError(std::string("Neustart fehlgeschlagen: ") + e.what());
    }
    return nullptr;
  });

  add_op(t, "quit_app", Facility::process, [&f](const json&) {
    f.quit();
    return json(nullptr);
  });
}

}  // namespace kivora::ops
