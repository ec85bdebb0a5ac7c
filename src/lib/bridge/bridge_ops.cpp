/*
 * Keeps a table of named host operations and turns a JSON call into an outcome.
 * dispatch_bridge_message checks the message, start() looks up the operation and runs it, and the
 * operation reports through its Answer, at once or later. call() and the two-argument dispatch do
 * not wait: they collect the outcome in a shared Pending and report one that is not there yet as
 * late. EventChannel sends events the other way, through one replaceable sender.
 */
#include "lib/bridge/bridge_ops.h"

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kivora {
namespace {

// The outcome of a call whose caller does not wait: a late answer lands here, not on a caller's
// stack that is gone.
class Pending {
 public:
  void set(BridgeOutcome o) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(o);
  }
  std::optional<BridgeOutcome> take() {
    std::lock_guard lock(mutex_);
    return std::move(outcome_);
  }

 private:
  std::mutex mutex_;
  std::optional<BridgeOutcome> outcome_;
};

}  // namespace

void OpRegistry::register_op(std::string name, OpFn fn) {
  // If `fn` throws, `answer` has not been called yet, and the exception leaves through start().
  register_deferred_op(std::move(name), [fn = std::move(fn)](const nlohmann::json& args, Answer answer) {
    answer({true, fn(args), ""});
  });
}

void OpRegistry::register_deferred_op(std::string name, DeferredOpFn fn) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces the earlier operation.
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

void OpRegistry::start(const std::string& name, const nlohmann::json& args, Answer answer) const {
  DeferredOpFn fn;
  {
    std::lock_guard lock(mutex_);
    auto it = ops_.find(name);
    if (it == ops_.end()) throw std::runtime_error("host operation not permitted: " + name);
    // Copied under the lock and called after it, so an operation may use the registry itself, and
    // replacing it meanwhile does not destroy the running copy.
    fn = it->second;
  }
  fn(args, std::move(answer));
}

nlohmann::json OpRegistry::call(const std::string& name, const nlohmann::json& args) const {
  auto got = std::make_shared<Pending>();
  start(name, args, [got](BridgeOutcome o) { got->set(std::move(o)); });
  const auto outcome = got->take();
  if (!outcome) throw std::runtime_error(name + " answers later");
  if (!outcome->ok) throw std::runtime_error(outcome->error);
  return outcome->value;
}

void EventChannel::set_sender(EventFn sender) {
  std::lock_guard lock(mutex_);
  sender_ = std::move(sender);
}

void EventChannel::emit(const std::string& event, const nlohmann::json& payload) const {
  EventFn sender;
  {
    std::lock_guard lock(mutex_);
    // The same copy-then-call: an emit already under way may still reach the old sender after
    // set_sender returns. Without a sender the event is dropped.
    sender = sender_;
  }
  if (sender) sender(event, payload);
}

namespace {

BridgeOutcome failure(const std::string& text) { return {false, nullptr, text}; }

}  // namespace

void dispatch_bridge_message(const OpRegistry& registry, const std::string& message, Answer answer) {
  // Text that does not parse gives a discarded value, which is not an object, so the next check
  // refuses it.
  auto call = nlohmann::json::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!call.is_object() || !call.contains("op") || !call["op"].is_string()) return answer(failure("malformed host call"));
  const std::string op = call["op"].get<std::string>();
  nlohmann::json args = call.value("args", nlohmann::json::object());
  // Absent and null arguments both become an empty object, so operations receive an object in
  // either case.
  if (args.is_null()) args = nlohmann::json::object();
  if (!args.is_object()) return answer(failure("arguments of " + op + " must be an object"));
  // An operation that throws has not answered; one that answered and then threw keeps its answer.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // exchange() returns the previous value, so only the first answer passes, even when two threads
  // answer together. The flag is shared because a deferred operation may keep its copy after this
  // function returns.
  Answer once = [answered, answer](BridgeOutcome o) {
    if (!answered->exchange(true)) answer(std::move(o));
  };
  const auto failed = [&](std::string text) { once(failure(text.empty() ? op + " failed" : text)); };
  try {
    registry.start(op, args, once);
  } catch (const std::exception& e) {
    failed(e.what());
  } catch (...) {
    failed("");
  }
}

BridgeOutcome dispatch_bridge_message(const OpRegistry& registry, const std::string& message) {
  auto got = std::make_shared<Pending>();
  dispatch_bridge_message(registry, message, [got](BridgeOutcome o) { got->set(std::move(o)); });
  // An answer that comes later still has a valid Pending to land in, but nobody reads it.
  return got->take().value_or(failure("the operation answers later"));
}

}  // namespace kivora
