/*
 * Checks how an expired access token is renewed through a refresh request, with a real settings
 * store and a scripted answer in place of the network. renew() compares the caller's token with
 * the stored one, posts the refresh token if they match, and then replaces, removes or keeps the
 * stored pair depending on the reply. The tests cover each kind of reply, callers at the same
 * time, a sign-in or sign-out during the request, and the shutdown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "lib/session/token_refresh.h"
#include "temp_dir.h"

namespace kivora {
namespace {
using nlohmann::json;
using session::HttpReply;

// Drops every delayed task, so no timed save runs during these tests. They look at the tokens
// through the store and not through its file.
class NoScheduler : public settings::Scheduler {
 public:
  void call_after(std::chrono::milliseconds, std::function<void()>) override {}
};

// The order of the members matters: the store uses tmp, sched and log, and the refresher uses the
// store, so each is built after what it needs and destroyed before it.
struct Refresh : ::testing::Test {
  testing::TempDir tmp;
  NoScheduler sched;
  std::ostringstream log;
  settings::Store store{tmp / "kivora.json", sched, nullptr, log};
  std::vector<std::pair<std::string, std::string>> posted;  // url, body
  std::function<HttpReply()> answer = [] { return HttpReply{500, ""}; };
  // answer is looked up at the time of each post, so a test can replace it after the refresher is
  // built. posted has no lock of its own and relies on posts not overlapping.
  session::TokenRefresher refresher{store, "https://svc.test/v1/", [this](const std::string& url, const std::string& body) {
                                      posted.emplace_back(url, body);
                                      return answer();
                                    }};

  // A null argument leaves that key as it is; it does not remove it.
  void tokens(const char* access, const char* refresh) {
    if (access) store.put("kv_access_token", access);
    if (refresh) store.put("kv_refresh_token", refresh);
  }
  // A removed key reads as JSON null, which is what the nullptr entries in the tables compare
  // with.
  json token(const char* key) { return store.get(key).value; }
};

TEST_F(Refresh, SpendsTheRefreshTokenOnceAndKeepsOrDropsThePairByTheAnswer) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool renewed;
    json access, refresh;  // stored afterwards; null: removed
  };
  // true means a new pair was stored, false that the session is over and both tokens are gone. In
  // the last row "yes" is a string and not the boolean true, so even a complete pair is turned
  // down.
  const std::vector<Case> cases = {
      {"a new pair", {200, R"({"ok":true,"access_token":"A2","refresh_token":"R2"})"}, true, "A2", "R2"},
      {"refused: signed out", {401, R"({"ok":false,"error":"invalid_refresh_token"})"}, false, nullptr, nullptr},
      {"a 2xx without a refresh token", {200, R"({"ok":true,"access_token":"A2"})"}, false, nullptr, nullptr},
      {"a 2xx that is not ok", {200, R"({"ok":"yes","access_token":"A2","refresh_token":"R2"})"}, false, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    tokens("A1", "R1");
    posted.clear();
    answer = [&] { return c.reply; };
    EXPECT_EQ(refresher.renew("A1"), c.renewed) << c.name;
    EXPECT_EQ(token("kv_access_token"), c.access) << c.name;
    EXPECT_EQ(token("kv_refresh_token"), c.refresh) << c.name;
    // Stops the test here if nothing was posted, because the next lines read posted[0].
    ASSERT_EQ(posted.size(), 1u) << c.name;
    EXPECT_EQ(posted[0].first, "https://svc.test/v1/mobile/refresh");
    EXPECT_EQ(json::parse(posted[0].second), (json{{"refresh_token", "R1"}}));
  }
}

TEST_F(Refresh, NoAnswerOrNoJsonLeavesThePairAndSaysSo) {
  // Here the outcome is unknown or temporary, so renew() throws instead of returning false and the
  // pair stays for another try. The 302 row carries a complete pair in its body, which must not be
  // taken over.
  for (const auto& fail : std::vector<std::function<HttpReply()>>{
           [] { return HttpReply{200, "<html>proxy</html>"}; },
           [] { return HttpReply{503, "<html>Wartung</html>"}; },
           [] { return HttpReply{502, ""}; },
           [] { return HttpReply{429, R"({"error":"rate_limited"})"}; },
           // Redirects are never followed on the refresh: the token went nowhere.
           [] { return HttpReply{307, ""}; },
           [] { return HttpReply{302, R"({"ok":true,"access_token":"X","refresh_token":"Y"})"}; },
           []() -> HttpReply { throw std::runtime_error("Verbindung fehlgeschlagen"); }}) {
    tokens("A1", "R1");
    answer = fail;
    EXPECT_THROW(refresher.renew("A1"), std::runtime_error);
    EXPECT_EQ(token("kv_access_token"), "A1");
    EXPECT_EQ(token("kv_refresh_token"), "R1");
  }
}

TEST_F(Refresh, WhatAnotherCallAlreadyRenewedIsNotRenewedAgain) {
  tokens("A2", "R2");
  // A1 differs from the stored A2, so the caller only has to pick up the stored token; hence true
  // without a post.
  EXPECT_TRUE(refresher.renew("A1")) << "the caller's token is no longer the stored one";
  EXPECT_TRUE(posted.empty());
  store.remove("kv_refresh_token");
  EXPECT_FALSE(refresher.renew("A2")) << "nothing to refresh with";
  EXPECT_TRUE(posted.empty());
}

TEST_F(Refresh, CallersAtTheSameTimeShareOneRefresh) {
  tokens("A1", "R1");
  std::atomic<int> calls{0};
  answer = [&] {
    ++calls;
    // Keeps the first request open long enough for the other callers to arrive. One that comes
    // later finds A2 stored and still returns true without posting.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return HttpReply{200, R"({"ok":true,"access_token":"A2","refresh_token":"R2"})"};
  };
  std::vector<std::thread> callers;
  std::atomic<int> renewed{0};
  for (int i = 0; i < 4; ++i) callers.emplace_back([&] { renewed += refresher.renew("A1") ? 1 : 0; });
  for (auto& t : callers) t.join();
  EXPECT_EQ(calls, 1) << "a rotating refresh token is spent once";
  EXPECT_EQ(renewed, 4);
}

TEST_F(Refresh, AnAnswerForAPairNoLongerStoredLeavesTheNewSessionAlone) {
  struct Case {
    const char* name;
    HttpReply reply;
    json access, refresh;  // what the user's sign-in stored while the refresh was on its way
    bool renewed;
  };
  const std::vector<Case> cases = {
      {"refused after another sign-in", {401, R"({"ok":false})"}, "B1", "S1", true},
      {"accepted after another sign-in", {200, R"({"ok":true,"access_token":"A2","refresh_token":"R2"})"}, "B1", "S1", true},
      {"accepted after a sign-out", {200, R"({"ok":true,"access_token":"A2","refresh_token":"R2"})"}, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    tokens("A1", "R1");
    // Runs in the middle of renew(), after R1 was read and before the reply is handled, and so
    // plays the user who signs in again or signs out meanwhile.
    answer = [&] {
      store.remove("kv_access_token");
      store.remove("kv_refresh_token");
      if (!c.access.is_null()) tokens(c.access.get<std::string>().c_str(), c.refresh.get<std::string>().c_str());
      return c.reply;
    };
    // The result tells whether a session is stored afterwards, not whether this reply was used: B1
    // gives true even after a 401, an empty store gives false even after a 200.
    EXPECT_EQ(refresher.renew("A1"), c.renewed) << c.name;
    EXPECT_EQ(token("kv_access_token"), c.access) << c.name;
    EXPECT_EQ(token("kv_refresh_token"), c.refresh) << c.name;
  }
}

TEST_F(Refresh, AtTheEndNoRefreshStartsAndOneInFlightIsAwaited) {
  tokens("A1", "R1");
  // Set once the post has begun. end() must not be called earlier, or renew() could be turned away
  // before it starts.
  std::atomic<bool> posting{false};
  answer = [&] {
    posting = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return HttpReply{200, R"({"ok":true,"access_token":"A2","refresh_token":"R2"})"};
  };
  std::thread caller([&] { EXPECT_TRUE(refresher.renew("A1")); });
  while (!posting) std::this_thread::yield();
  // The limit of 5 s is far above the 150 ms of the request, so true means that the refresh
  // finished and not that the wait ran out.
  EXPECT_TRUE(refresher.end(std::chrono::seconds(5))) << "waited for the refresh in flight";
  caller.join();
  EXPECT_EQ(token("kv_refresh_token"), "R2") << "its pair is stored before the end";
  EXPECT_THROW(refresher.renew("A2"), std::runtime_error) << "none starts after the end";
  EXPECT_EQ(posted.size(), 1u);
}

}  // namespace
}  // namespace kivora
