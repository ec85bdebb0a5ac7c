#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lib/bridge/bridge_ops.h"

namespace kivora {
namespace {

void add_samples(OpRegistry& r) {
  r.register_op("echo", [](const nlohmann::json& args) { return args; });
  r.register_op("fails", [](const nlohmann::json&) -> nlohmann::json { throw std::runtime_error("disk full"); });
  r.register_op("fails_silently", [](const nlohmann::json&) -> nlohmann::json { throw 42; });
  r.register_op("empty_error", [](const nlohmann::json&) -> nlohmann::json { throw std::runtime_error(""); });
}

TEST(BridgeDispatch, AnswersOrRejectsEachCallShape) {
  struct Case {
    const char* message;
    bool ok;
    nlohmann::json value;
    const char* error;
  };
  const Case cases[] = {
      {R"({"op":"echo","args":{"key":"a","value":[1,2]}})", true, {{"key", "a"}, {"value", {1, 2}}}, ""},
      {R"({"op":"echo"})", true, nlohmann::json::object(), ""},
      {R"({"op":"echo","args":null})", true, nlohmann::json::object(), ""},
      {R"({"op":"fails","args":{}})", false, nullptr, "disk full"},
      {R"({"op":"fails_silently","args":{}})", false, nullptr, "fails_silently failed"},
      {R"({"op":"empty_error","args":{}})", false, nullptr, "empty_error failed"},
      {R"({"op":"settings_get","args":{}})", false, nullptr, "host operation not permitted: settings_get"},
      {R"({"op":"echo","args":[1]})", false, nullptr, "arguments of echo must be an object"},
      {R"({"op":"echo","args":"x"})", false, nullptr, "arguments of echo must be an object"},
      {R"({"op":7})", false, nullptr, "malformed host call"},
      {R"({"args":{}})", false, nullptr, "malformed host call"},
      {R"(["echo"])", false, nullptr, "malformed host call"},
      {R"({"op":"echo",)", false, nullptr, "malformed host call"},
      {"", false, nullptr, "malformed host call"},
  };
  OpRegistry registry;
  add_samples(registry);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    BridgeOutcome out = dispatch_bridge_message(registry, c.message);
    EXPECT_EQ(out.ok, c.ok);
    if (c.ok) EXPECT_EQ(out.value, c.value);
    else EXPECT_EQ(out.error, c.error);
  }
}

TEST(BridgeDispatch, OnlyRegisteredNamesAreCallable) {
  OpRegistry r;
  EXPECT_FALSE(r.has("open_external"));
  EXPECT_THROW(r.call("open_external", {}), std::runtime_error);
  r.register_op("open_external", [](const nlohmann::json&) { return nlohmann::json(1); });
  r.register_op("open_external", [](const nlohmann::json&) { return nlohmann::json(2); });  // replaces
  EXPECT_EQ(r.call("open_external", {}), 2);
  EXPECT_EQ(r.names(), std::vector<std::string>{"open_external"});
  // Prototype-like names are just unknown names.
  EXPECT_FALSE(dispatch_bridge_message(r, R"({"op":"__proto__"})").ok);
  EXPECT_FALSE(dispatch_bridge_message(r, R"({"op":"OPEN_EXTERNAL"})").ok);
}

TEST(BridgeDispatch, ADeferredOperationAnswersOnceWhenItIsReady) {
  OpRegistry r;
  std::vector<Answer> later;
  r.register_deferred_op("ask", [&later](const nlohmann::json&, Answer answer) { later.push_back(std::move(answer)); });
  r.register_deferred_op("twice", [](const nlohmann::json&, Answer answer) {
    answer({true, 1, ""});
    answer({true, 2, ""});
    throw std::runtime_error("after the answer");
  });
  std::vector<BridgeOutcome> got;
  dispatch_bridge_message(r, R"({"op":"ask"})", [&got](BridgeOutcome o) { got.push_back(std::move(o)); });
  EXPECT_TRUE(got.empty()) << "nobody waits for the answer";
  ASSERT_EQ(later.size(), 1u);
  later[0]({true, true, ""});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].value, true);

  dispatch_bridge_message(r, R"({"op":"twice"})", [&got](BridgeOutcome o) { got.push_back(std::move(o)); });
  ASSERT_EQ(got.size(), 2u) << "the first answer counts, the rest is dropped";
  EXPECT_EQ(got[1].value, 1);

  EXPECT_FALSE(dispatch_bridge_message(r, R"({"op":"ask"})").ok) << "a caller that must have it now gets an error";
  later.back()({true, false, ""});  // answering a caller that is gone harms nothing
}

TEST(BridgeDispatch, CallsMayOverlapWithRegistration) {
  OpRegistry r;
  r.register_op("count", [](const nlohmann::json& a) { return a.value("n", 0) + 1; });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        if (dispatch_bridge_message(r, R"({"op":"count","args":{"n":1}})").value == 2) ++good;
    });
  for (int i = 0; i < 200; ++i) r.register_op("other" + std::to_string(i), [](const nlohmann::json&) { return 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 2000);
}

TEST(BridgeEvents, GoToTheInstalledSenderOrNowhere) {
  EventChannel events;
  events.emit("deep-link-url", "kivora://a");  // no sender yet: dropped, no crash
  std::vector<std::pair<std::string, nlohmann::json>> seen;
  events.set_sender([&](const std::string& e, const nlohmann::json& p) { seen.emplace_back(e, p); });
  events.emit("deep-link-url", "kivora://a");
  events.emit("update-progress", {{"event", "Finished"}, {"data", nlohmann::json::object()}});
  events.set_sender(nullptr);
  events.emit("deep-link-url", "kivora://b");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "deep-link-url");
  EXPECT_EQ(seen[0].second, "kivora://a");
  EXPECT_EQ(seen[1].second["event"], "Finished");
}

}  // namespace
}  // namespace kivora
