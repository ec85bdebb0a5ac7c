#include "lib/bridge/bridge_ops.h"

#include <stdexcept>

namespace kivora {

void OpRegistry::register_op(std::string name, OpFn fn) {
  std::lock_guard lock(mutex_);
  ops_[std::move(name)] = std::move(fn);
}

bool OpRegistry::has(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return ops_.count(name) != 0;
}

std::vector<std::string> OpRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, fn] : ops_) out.push_back(name);
  return out;
}

nlohmann::json OpRegistry::call(const std::string& name, const nlohmann::json& args) const {
  OpFn fn;
  {
    std::lock_guard lock(mutex_);
    auto it = ops_.find(name);
    if (it == ops_.end()) throw std::runtime_error("host operation not permitted: " + name);
    fn = it->second;
  }
  return fn(args);
}

OpRegistry& bridge_ops() {
  // Never destroyed: calls may still be running on worker threads while the process ends.
  static OpRegistry* registry = new OpRegistry;
  return *registry;
}

namespace {
// Never destroyed, like the registry: events may be emitted from worker threads at exit.
struct EventSender {
  std::mutex mutex;
  EventFn fn;
};
EventSender& event_sender() {
  static EventSender* s = new EventSender;
  return *s;
}
}  // namespace

void set_event_sender(EventFn sender) {
  auto& s = event_sender();
  std::lock_guard lock(s.mutex);
  s.fn = std::move(sender);
}

void emit_event(const std::string& event, const nlohmann::json& payload) {
  EventFn sender;
  {
    auto& s = event_sender();
    std::lock_guard lock(s.mutex);
    sender = s.fn;
  }
  if (sender) sender(event, payload);
}

BridgeOutcome dispatch_bridge_message(const OpRegistry& registry, const std::string& message) {
  BridgeOutcome out;
  auto call = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("op") || !call["op"].is_string()) {
    out.error = "malformed host call";
    return out;
  }
  const std::string op = call["op"].get<std::string>();
  nlohmann::json args = call.value("args", nlohmann::json::object());
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) {
    out.error = "arguments of " + op + " must be an object";
    return out;
  }
  try {
    out.value = registry.call(op, args);
    out.ok = true;
  } catch (const std::exception& e) {
    out.error = e.what();
    if (out.error.empty()) out.error = op + " failed";
  } catch (...) {
    out.error = op + " failed";
  }
  return out;
}

}  // namespace kivora
