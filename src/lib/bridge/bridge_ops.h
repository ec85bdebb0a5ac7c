#pragma once
// The host operations the page may call, keyed by name. Only what is registered here can be
// called; each operation runs on a worker thread, takes the call's JSON arguments and returns its
// JSON result, or throws std::exception whose text becomes the page's rejection.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivora {

using OpFn = std::function<nlohmann::json(const nlohmann::json& args)>;
using EventFn = std::function<void(const std::string& event, const nlohmann::json& payload)>;

class OpRegistry {
 public:
  // Replaces an earlier registration of the same name.
  void register_op(std::string name, OpFn fn);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;
  // Runs the named operation; throws std::runtime_error naming an unknown op.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, OpFn> ops_;
};

// The process-wide registry the web view's bridge dispatches into; filled from the operation
// table by the facility steps (facility_ops.h).
OpRegistry& bridge_ops();

// Host → page events. The window glue installs the sender; until then events are dropped. Safe to
// call from any thread; delivery happens on the UI thread without waiting for the page.
void set_event_sender(EventFn sender);
void emit_event(const std::string& event, const nlohmann::json& payload);

struct BridgeOutcome {
  bool ok = false;
  nlohmann::json value;  // the result when ok
  std::string error;     // the rejection text otherwise
};

// One call as the page posts it: the JSON text {"op": name, "args": {...}}. Never throws.
BridgeOutcome dispatch_bridge_message(const OpRegistry& registry, const std::string& message);

}  // namespace kivora
