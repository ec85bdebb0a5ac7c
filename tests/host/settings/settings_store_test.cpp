/*
 * Checks the key-value store behind the page's settings: its delayed saves to a JSON file, its
 * handling of damaged files, and the place where tokens are kept. Changes are collected in the
 * store and saved through a scheduler, which the tests replace with a clock they move by hand;
 * token changes skip that delay. Tokens go to a secret service if one can be reached and to the
 * file otherwise. Several Store objects opened one after another on the same file and the same
 * fake service play the restarts of the program.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "lib/settings/settings_store.h"
#include "temp_dir.h"

namespace kivora {
namespace {
using nlohmann::json;
using settings::SecretBackend;
using testing::TempDir;
namespace fs = std::filesystem;

// Time moves only when the test says so.
class ManualScheduler : public settings::Scheduler {
 public:
  // Tasks are filed under their absolute due time; those due at the same moment run in the order
  // they were added.
  void call_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    tasks_.emplace(now_ + delay, std::move(fn));
  }
  // Runs what falls due in order of time, with now_ set to each task's own due time. A task that
  // schedules another thus counts from the right moment, and the new one still runs in this call
  // if it is due by then.
  void advance(std::chrono::milliseconds by) {
    const auto until = now_ + by;
    while (!tasks_.empty() && tasks_.begin()->first <= until) {
      now_ = tasks_.begin()->first;
      // The task is taken out of the map before it runs, because it may call call_after() and
      // change the map.
      auto fn = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      fn();
    }
    now_ = until;
  }

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> tasks_;
};

// A secret service held in memory that the test can switch off. While it is off, each call reports
// unavailable and leaves items alone, which differs from missing, where the service answered but
// has no such key.
class FakeSecrets : public SecretBackend {
 public:
  bool reachable = true;
  std::map<std::string, std::string> items;
  Result lookup(const std::string& k, std::string& v) override {
    if (!reachable) return Result::unavailable;
    const auto it = items.find(k);
    if (it == items.end()) return Result::missing;
    v = it->second;
    return Result::ok;
  }
  Result store(const std::string& k, const std::string& v) override {
    if (!reachable) return Result::unavailable;
    items[k] = v;
    return Result::ok;
  }
  // Removing an absent key is also ok here, so the result doesn't tell whether there was anything
  // to remove.
  Result remove(const std::string& k) override {
    if (!reachable) return Result::unavailable;
    items.erase(k);
    return Result::ok;
  }
};

struct StoreFixture : ::testing::Test {
  TempDir tmp;
  // Neither of these folders exists at first; a test that doesn't create them relies on the store
  // to do so.
  fs::path dir = tmp / "data/app.kivora.Desktop";
  fs::path file = dir / "kivora.json";
  ManualScheduler clock;
  std::ostringstream log;

  json on_disk() { return json::parse(testing::read_file(file)); }
  // The mask keeps the special bits as well as the permissions, so an unexpected setgid or sticky
  // bit would fail the comparison too.
  unsigned mode_of(const fs::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

using namespace std::chrono_literals;

TEST_F(StoreFixture, ChangesAreWrittenOnce100msAfterTheLast) {
  settings::Store s(file, clock, nullptr, log);
  s.put("kv_poll_interval_ms", "120000");
  clock.advance(50ms);
  s.put("kv_tour_seen", "1");
  clock.advance(99ms);  // 149 ms after the first put: the second one restarted the wait
  EXPECT_EQ(s.writes(), 0u);
  EXPECT_FALSE(fs::exists(file));
  clock.advance(1ms);
  // One write carries both changes: the puts at 0 and 50 ms lead to a single save at 150 ms.
  EXPECT_EQ(s.writes(), 1u);
  EXPECT_EQ(on_disk(), (json{{"kv_poll_interval_ms", "120000"}, {"kv_tour_seen", "1"}}));
  // Without a new change, passing time causes no further write.
  clock.advance(1000ms);
  EXPECT_EQ(s.writes(), 1u);

  // The result says whether the key was there, hence true and then false.
  EXPECT_TRUE(s.remove("kv_tour_seen"));
  EXPECT_FALSE(s.remove("kv_tour_seen"));  // removing a missing key is no failure
  clock.advance(100ms);
  EXPECT_EQ(s.writes(), 2u);
  EXPECT_EQ(on_disk(), (json{{"kv_poll_interval_ms", "120000"}}));
}

TEST_F(StoreFixture, ATokenChangeInTheFileIsWrittenAtOnceAndSwapsOnlyAgainstWhatIsStored) {
  settings::Store s(file, clock, nullptr, log);
  s.put("kv_tour_seen", "1");
  // Writing the token saves the whole file, so the waiting kv_tour_seen goes to disk with it
  // although the clock hasn't moved.
  s.put("kv_refresh_token", "R1");
  EXPECT_EQ(on_disk(), (json{{"kv_tour_seen", "1"}, {"kv_refresh_token", "R1"}})) << "no 100 ms wait for a token";
  s.put("kv_access_token", "A1");

  using Changes = std::vector<settings::Store::Change>;
  // R1 is stored and R0 expected, so the swap is refused as a whole. In a change, a value sets the
  // key and nullopt removes it.
  EXPECT_FALSE(s.replace_if("kv_refresh_token", "R0", Changes{{"kv_access_token", std::nullopt}}));
  EXPECT_EQ(s.get("kv_access_token").value, "A1") << "nothing changes when the expected value is not stored";
  EXPECT_TRUE(s.replace_if("kv_refresh_token", "R1", Changes{{"kv_access_token", json("A2")}, {"kv_refresh_token", json("R2")}}));
  EXPECT_EQ(on_disk(), (json{{"kv_tour_seen", "1"}, {"kv_access_token", "A2"}, {"kv_refresh_token", "R2"}}));
  EXPECT_TRUE(s.replace_if("kv_refresh_token", "R2", Changes{{"kv_access_token", std::nullopt}, {"kv_refresh_token", std::nullopt}}));
  EXPECT_EQ(on_disk(), (json{{"kv_tour_seen", "1"}})) << "a sign-out is written at once too";
  EXPECT_FALSE(s.replace_if("kv_refresh_token", "R2", {})) << "a missing key holds nothing";
}

TEST_F(StoreFixture, MissingKeyDiffersFromEmptyText) {
  settings::Store s(file, clock, nullptr, log);
  auto missing = s.get("kv_active_account_id");
  EXPECT_FALSE(missing.exists);
  EXPECT_TRUE(missing.value.is_null());
  s.put("kv_active_account_id", "");
  auto empty = s.get("kv_active_account_id");
  EXPECT_TRUE(empty.exists);
  EXPECT_EQ(empty.value, "");
  s.put("kv_active_account_id", nullptr);  // a stored null still exists
  EXPECT_TRUE(s.get("kv_active_account_id").exists);
}

TEST_F(StoreFixture, SurvivesARestartWithFolderAndFileOwnerOnly) {
  {
    settings::Store s(file, clock, nullptr, log);
    s.put("kv_seen_message_ids", json::array({"a", "b"}));
    s.put("kv_tour_seen", "1");
    // The clock isn't advanced here, so without this call the two puts would still be waiting.
    EXPECT_TRUE(s.flush());  // the loop's end writes what is still waiting
  }
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  settings::Store again(file, clock, nullptr, log);
  EXPECT_EQ(again.get("kv_seen_message_ids").value, json::array({"a", "b"}));
  EXPECT_EQ(again.keys(), (std::vector<std::string>{"kv_seen_message_ids", "kv_tour_seen"}));
  // No temporary files are left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(StoreFixture, UnusableFilesAreKeptAsideNotOverwritten) {
  // A truncated object, valid JSON that isn't an object, an empty file and bytes that aren't
  // UTF-8: all count as unreadable, since the store needs an object at the top.
  for (const std::string bad : {"{\"kv_tour_seen\": \"1\"", "[1,2]", "\"text\"", "", "\xff\xfe{}", "null"}) {
    // Clears the copy kept aside in the round before, so each round starts with just the bad file.
    fs::remove_all(dir);
    fs::create_directories(dir);
    testing::write_file(file, bad);
    settings::Store s(file, clock, nullptr, log);
    EXPECT_FALSE(s.get("kv_tour_seen").exists) << bad;
    // Asked only after get(), because the store has to have read the file before it can have set
    // it aside.
    const auto aside = s.set_aside();
    ASSERT_TRUE(aside) << bad;
    EXPECT_EQ(testing::read_file(*aside), bad);
    s.put("kv_tour_seen", "1");
    clock.advance(100ms);
    EXPECT_EQ(on_disk(), (json{{"kv_tour_seen", "1"}}));
    EXPECT_EQ(testing::read_file(*aside), bad);
  }
}

TEST_F(StoreFixture, AFileKeptAsideIsOwnerOnlyWithoutTokensAndGoesAtSignOut) {
  fs::create_directories(dir);
  // The text breaks off inside the second token's value, so it doesn't parse as JSON, and what is
  // checked below is the raw text that was kept.
  const std::string broken = R"({"kv_tour_seen": "1", "kv_access_token": "A-SECRET", "kv_refresh_token" : "R-SE\"CRET)";
  for (int i = 0; i < 5; ++i) {
    testing::write_file(file, broken);
    // The file starts out readable for everyone, so the 0600 found on the copy has to come from
    // the store.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    settings::Store s(file, clock, nullptr, log);
    s.open();
    const auto aside = s.set_aside();
    ASSERT_TRUE(aside);
    EXPECT_EQ(mode_of(*aside), 0600u);
    const std::string kept = testing::read_file(*aside);
    EXPECT_EQ(kept.find("SECRET"), std::string::npos) << kept;
    EXPECT_NE(kept.find(R"("kv_tour_seen": "1")"), std::string::npos) << "the rest is kept for whoever looks";
    clock.advance(1s);  // a new name for the next one
  }
  auto kept = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("kivora.json.unreadable-", 0) == 0) names.push_back(e.path().filename());
    return names.size();
  };
  // Five damaged files were set aside in the loop, but only three copies remain: the store limits
  // how many it keeps.
  EXPECT_EQ(kept(), 3u);
  settings::Store s(file, clock, nullptr, log);
  // Stores a token first so that the removal has something to remove; taking it away must also
  // delete the three copies.
  s.put("kv_access_token", "A2");
  s.remove("kv_access_token");  // signing out
  EXPECT_EQ(kept(), 0u);
}

TEST_F(StoreFixture, ALinkInPlaceOfTheFolderIsReplacedAndItsTargetLeftAlone) {
  const fs::path elsewhere = dir.parent_path() / "elsewhere";
  fs::create_directories(elsewhere);
  // Mode 0750 differs from the 0700 the store gives its own folder, so a change of mode made
  // through the link would show up at the end.
  fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::create_directories(dir.parent_path());
  fs::create_directory_symlink(elsewhere, dir);
  settings::Store s(file, clock, nullptr, log);
  s.put("k", "v");
  clock.advance(100ms);
  // symlink_status looks at the entry itself; a plain status call would follow the link and
  // couldn't tell the two apart.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir)));
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(on_disk(), (json{{"k", "v"}}));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(mode_of(elsewhere), 0750u);
}

TEST_F(StoreFixture, AFolderInPlaceOfTheFileIsNotClobbered) {
  // Creating "inner" below the file's path turns kivora.json itself into a folder with something
  // in it.
  fs::create_directories(file / "inner");
  settings::Store s(file, clock, nullptr, log);
  s.put("k", "v");
  clock.advance(100ms);
  ASSERT_TRUE(s.set_aside());
  EXPECT_TRUE(fs::is_directory(*s.set_aside() / "inner"));
  EXPECT_EQ(on_disk(), (json{{"k", "v"}}));
}

TEST_F(StoreFixture, WriteFailureIsQuietAndRetriedByTheFinalFlush) {
  settings::Store s(file, clock, nullptr, log);
  // Opens the store while the folder can still be set up, so that the failure comes from the write
  // and not from the start.
  s.open();
  // The folder vanishes and a file takes its place (no mode trick: tests may run as root).
  fs::remove_all(dir);
  // With a plain file at the folder's path, neither the folder nor anything in it can be created.
  testing::write_file(dir, "in the way");
  s.put("k", "v");
  // The save runs inside the scheduler's callback, where an exception would reach the scheduler;
  // the failure is logged instead.
  EXPECT_NO_THROW(clock.advance(100ms));
  // writes() counts successful saves only.
  EXPECT_EQ(s.writes(), 0u);
  EXPECT_NE(log.str().find("could not write"), std::string::npos);
  // The change is still waiting after the failed save, so flush() tries again and reports false.
  // Once the path is free, the next flush() creates the folder anew and writes the same change.
  EXPECT_FALSE(s.flush());
  fs::remove(dir);
  EXPECT_TRUE(s.flush());
  EXPECT_EQ(on_disk(), (json{{"k", "v"}}));
}

TEST_F(StoreFixture, StaleTemporaryFilesFromACrashAreCleared) {
  fs::create_directories(dir);
  // A half-written temporary file next to a good one: the good one is read and the leftover is
  // deleted, not taken for data.
  testing::write_file(dir / ".kivora.json.tmp-123-0", "{\"half");
  testing::write_file(file, "{\"k\":\"v\"}");
  settings::Store s(file, clock, nullptr, log);
  EXPECT_EQ(s.get("k").value, "v");
  EXPECT_FALSE(fs::exists(dir / ".kivora.json.tmp-123-0"));
}

TEST_F(StoreFixture, TokensGoToTheSecretStoreAndOldFileTokensMoveThere) {
  fs::create_directories(dir);
  testing::write_file(file, R"({"kv_access_token":"A1","kv_refresh_token":"R1","kv_tour_seen":"1"})");
  FakeSecrets secrets;
  {
    settings::Store s(file, clock, &secrets, log);
    EXPECT_EQ(s.get("kv_access_token").value, "A1");  // the page sees no difference
    EXPECT_TRUE(s.secrets_in_use());
    EXPECT_EQ(on_disk(), (json{{"kv_tour_seen", "1"}}));  // moved out of the file at once
    EXPECT_EQ(secrets.items.size(), 2u);

    s.put("kv_access_token", "A2");
    EXPECT_TRUE(s.remove("kv_refresh_token"));
    // The token is already gone from the secret service, so there is nothing left to remove.
    EXPECT_FALSE(s.remove("kv_refresh_token"));
    s.flush();
  }
  // Values are kept in the service as JSON text, which is why the string A2 appears with its
  // quotes.
  EXPECT_EQ(secrets.items, (std::map<std::string, std::string>{{"kv_access_token", "\"A2\""}}));
  EXPECT_EQ(on_disk(), (json{{"kv_tour_seen", "1"}}));
  EXPECT_EQ(log.str().find("A2"), std::string::npos);

  // The file holds no token any more, so this start can get A2 only from the secret service.
  settings::Store again(file, clock, &secrets, log);
  EXPECT_EQ(again.get("kv_access_token").value, "A2");
  EXPECT_FALSE(again.get("kv_refresh_token").exists);
}

TEST_F(StoreFixture, WithoutASecretServiceTokensStayInTheOwnerOnlyFile) {
  FakeSecrets secrets;
  secrets.reachable = false;
  {
    settings::Store s(file, clock, &secrets, log);
    s.put("kv_access_token", "A1");
    EXPECT_FALSE(s.secrets_in_use());
    s.flush();
  }
  EXPECT_EQ(on_disk(), (json{{"kv_access_token", "A1"}}));
  EXPECT_EQ(mode_of(file), 0600u);
  // Next start with the service back: the token moves over and leaves the file.
  secrets.reachable = true;
  settings::Store s(file, clock, &secrets, log);
  EXPECT_EQ(s.get("kv_access_token").value, "A1");
  // The file stays, holding an empty object, after its only entry has moved to the service.
  EXPECT_EQ(on_disk(), json::object());
  EXPECT_EQ(secrets.items.at("kv_access_token"), "\"A1\"");
}

TEST_F(StoreFixture, SecretServiceLostMidRunKeepsTheTokenInTheFile) {
  FakeSecrets secrets;
  settings::Store s(file, clock, &secrets, log);
  s.put("kv_access_token", "A1");
  s.put("kv_refresh_token", "R1");
  secrets.reachable = false;
  s.put("kv_access_token", "A2");
  EXPECT_EQ(s.get("kv_access_token").value, "A2");
  // R1 was stored in the service before it went away, and it has to stay readable; the flush below
  // writes it to the file along with A3.
  EXPECT_EQ(s.get("kv_refresh_token").value, "R1");
  EXPECT_FALSE(s.secrets_in_use());
  s.put("kv_access_token", "A3");  // no second attempt, no second complaint
  s.flush();
  EXPECT_EQ(on_disk(), (json{{"kv_access_token", "A3"}, {"kv_refresh_token", "R1"}}));
  std::size_t complaints = 0;
  // Counts the matches in the log. The step of one after each hit keeps find() from returning the
  // same place again.
  for (std::size_t at = 0; (at = log.str().find("secret service refused", at)) != std::string::npos; ++at) ++complaints;
  EXPECT_EQ(complaints, 1u);
}

TEST_F(StoreFixture, ATokenRemovedWhileTheKeyringIsLockedNeverComesBack) {
  FakeSecrets secrets;
  {
    settings::Store s(file, clock, &secrets, log);
    s.put("kv_access_token", "A1");
    s.put("kv_refresh_token", "R1");
    // From here on the tokens can't be deleted from the service, yet remove() still has to report
    // true and hide them. A mark in the file records what remains to be deleted.
    secrets.reachable = false;  // the collection got locked
    EXPECT_TRUE(s.remove("kv_access_token"));
    EXPECT_TRUE(s.remove("kv_refresh_token"));
    EXPECT_FALSE(s.get("kv_access_token").exists);
    // The mark is on disk at once, not after the save delay: a kill now must not lose it.
    EXPECT_EQ(on_disk().value(settings::kPendingRemovalKey, json()),
              (json{"kv_access_token", "kv_refresh_token"}));
  }
  {
    // The service is still locked at this start, so the mark has to keep the token hidden by
    // itself.
    settings::Store locked(file, clock, &secrets, log);
    EXPECT_FALSE(locked.get("kv_access_token").exists);
  }
  secrets.reachable = true;  // unlocked again: the removal happens before anything is read
  settings::Store s(file, clock, &secrets, log);
  EXPECT_FALSE(s.get("kv_access_token").exists);
  EXPECT_FALSE(s.get("kv_refresh_token").exists);
  EXPECT_TRUE(secrets.items.empty());
  // With the removal done the mark has served its purpose and leaves the file as well.
  EXPECT_EQ(on_disk(), json::object());
}

TEST_F(StoreFixture, ASignOutInARunThatKeptTokensInTheFileAlsoReachesTheKeyring) {
  FakeSecrets secrets;
  // Tokens of an earlier session, which the first run below can't see because the service is
  // locked.
  secrets.items = {{"kv_access_token", "\"OLD\""}, {"kv_refresh_token", "\"OLDR\""}};
  secrets.reachable = false;  // locked at start: this run keeps its tokens in the file
  {
    settings::Store s(file, clock, &secrets, log);
    s.put("kv_access_token", "A1");
    EXPECT_TRUE(s.remove("kv_access_token"));
    // This run knows of no refresh token, hence false, but the removal still has to be remembered.
    // Otherwise the next start would bring back the old one from the service.
    EXPECT_FALSE(s.remove("kv_refresh_token"));
    s.flush();
  }
  secrets.reachable = true;
  settings::Store s(file, clock, &secrets, log);
  EXPECT_FALSE(s.get("kv_access_token").exists) << "the older session came back";
  EXPECT_FALSE(s.get("kv_refresh_token").exists);
  // A new sign-in works as always, and the page never sees the program's own entry.
  s.put("kv_access_token", "A2");
  EXPECT_EQ(secrets.items.at("kv_access_token"), "\"A2\"");
  EXPECT_FALSE(s.get(settings::kPendingRemovalKey).exists);
  // The key that holds the mark is reserved: it reads as missing, can't be written, and removing
  // it reports false.
  EXPECT_THROW(s.put(settings::kPendingRemovalKey, json::array()), std::invalid_argument);
  EXPECT_FALSE(s.remove(settings::kPendingRemovalKey));
}

TEST(SettingsPaths, DataFolderFollowsXdgRules) {
  // An absolute data folder is used as given; an empty or relative one is ignored in favour of
  // .local/share under the home folder. With neither, the result is an empty path.
  EXPECT_EQ(settings::data_dir("/x/data", "/home/a", "app.kivora.Desktop"), "/x/data/app.kivora.Desktop");
  EXPECT_EQ(settings::data_dir("", "/home/a", "app.kivora.Desktop"), "/home/a/.local/share/app.kivora.Desktop");
  EXPECT_EQ(settings::data_dir("rel", "/home/a", "app.kivora.Desktop"), "/home/a/.local/share/app.kivora.Desktop");
  EXPECT_EQ(settings::data_dir(nullptr, nullptr, "app.kivora.Desktop"), "");
}

TEST(SettingsThreads, ConcurrentPutsAllLandWithTheRealScheduler) {
  TempDir tmp;
  std::ostringstream log;
  // Declared before the store and so destroyed after it, because the store keeps using the
  // scheduler.
  settings::ThreadScheduler sched;
  settings::Store s(tmp / "kivora.json", sched, nullptr, log);
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&, t] {
      // Each thread writes a key of its own, counting from 0 to 199, so the last value of each key
      // is 199 however the threads interleave.
      for (int i = 0; i < 200; ++i) s.put("k" + std::to_string(t), i);
    });
  for (auto& w : workers) w.join();
  // All threads have ended by now, so this save covers every put and the file can be read without
  // waiting for the delay.
  s.flush();
  const auto disk = json::parse(testing::read_file(tmp / "kivora.json"));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(disk.at("k" + std::to_string(t)), 199);
}

}  // namespace
}  // namespace kivora
