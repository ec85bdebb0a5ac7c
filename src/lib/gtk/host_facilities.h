#pragma once
// The host facilities behind the page's operations, assembled from the pure cores and the desktop
// glue. The bridge registers ops() in its dispatch table and runs them on worker threads.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include "lib/env_config.h"
#include "lib/facility_ops.h"

namespace kivora::gtk {

struct FacilityHooks {
  // Sends a host event to the page without waiting (delivery in call order).
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  // The pending link list of the link intake.
  std::function<std::optional<std::string>()> pending_link;
  // The running application; relaunches release its name on the session bus. May be null (tests).
  GApplication* app = nullptr;
};

class HostFacilities {
 public:
  HostFacilities(const env::Config& config, std::string update_public_key, FacilityHooks hooks);
  ~HostFacilities();
  HostFacilities(const HostFacilities&) = delete;
  HostFacilities& operator=(const HostFacilities&) = delete;

  // Operation name → operation, in the start sequence's facility order.
  const std::map<std::string, ops::Op>& ops() const { return ops_; }

  // Each load of the program's document starts with the notification word "denied".
  void document_loaded() { permission_.document_loaded(); }

  // Writes pending settings; call when the event loop has ended.
  void flush();

  settings::Store& settings() { return *store_; }

  // The running program file, resolved.
  static std::filesystem::path running_program();

 private:
  // Runs on a worker thread: asks the UI thread to write settings, release the single-instance
  // name, start `program` and end the loop; returns only by throwing when that failed.
  [[noreturn]] void relaunch(const std::optional<std::filesystem::path>& program);

  FacilityHooks hooks_;
  std::unique_ptr<settings::ThreadScheduler> scheduler_;
  std::unique_ptr<settings::SecretBackend> secrets_;
  std::unique_ptr<settings::Store> store_;
  ops::NotifyPermission permission_;
  ops::Facilities facilities_;
  std::map<std::string, ops::Op> ops_;
  std::string app_id_;
};

}  // namespace kivora::gtk
