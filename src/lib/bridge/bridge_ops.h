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

struct BridgeOutcome {
  bool ok = false;
  nlohmann::json value;  // the result when ok
  std::string error;     // the rejection text otherwise
};
// An operation that answers later, from any thread (a question to the user): it returns at once
// and calls `answer` exactly once. No worker waits for it meanwhile.
using Answer = std::function<void(BridgeOutcome outcome)>;
using DeferredOpFn = std::function<void(const nlohmann::json& args, Answer answer)>;

class OpRegistry {
 public:
  // Replaces an earlier registration of the same name.
  void register_op(std::string name, OpFn fn);
  void register_deferred_op(std::string name, DeferredOpFn fn);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;
  // Runs the named operation; throws std::runtime_error naming an unknown op, or one that did not
  // answer before it returned.
  nlohmann::json call(const std::string& name, const nlohmann::json& args) const;
  // Starts the named operation; `answer` gets its outcome, now or later. Throws like call().
  void start(const std::string& name, const nlohmann::json& args, Answer answer) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, DeferredOpFn> ops_;
};

// Host → page events. The window glue installs the sender; until then (and once it is taken away)
// events are dropped. Safe from any thread; delivery happens on the UI thread without waiting.
class EventChannel {
 public:
  void set_sender(EventFn sender);
  void emit(const std::string& event, const nlohmann::json& payload) const;

 private:
  mutable std::mutex mutex_;
  EventFn sender_;
};

// One call as the page posts it: the JSON text {"op": name, "args": {...}}. Never throws; `answer`
// is called exactly once, at once or (for a deferred operation) later.
void dispatch_bridge_message(const OpRegistry& registry, const std::string& message, Answer answer);
// The same for an operation that answers at once (tests and tools); a deferred one that has not
// answered yet gives an error.
BridgeOutcome dispatch_bridge_message(const OpRegistry& registry, const std::string& message);

}  // namespace kivora
