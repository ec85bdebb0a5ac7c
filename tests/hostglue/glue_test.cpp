/*
 * Exercises the settings store and the update operations against real outside parts: the desktop
 * keyring, a loopback HTTP server, minisign and the packaging script. The keyring test writes
 * tokens through one store, then opens new ones on the same file to see what lasted. The update
 * tests share a fixture that serves a package, runs update_query, and passes the rid it returned
 * to update_install. Progress events and the state at the restart are collected in fixture
 * members, and the restart itself is an exception that the test catches. An environment variable
 * selects the keyring expectations and whether the update tests run.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>

#include "lib/ops/facility_ops.h"
#include "lib/ops/op_args.h"
#include "lib/gtk/net/http.h"
#include "lib/gtk/host/programs.h"
#include "lib/gtk/bus/secret_store.h"
#include "../host/temp_dir.h"

namespace kivora {
namespace {
using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

// True only for the exact value "1"; unset or anything else counts as no keyring.
bool keyring_expected() {
  const char* v = std::getenv("KIVORA_TEST_KEYRING");
  return v && std::string(v) == "1";
}

// Returns what the command printed, trailing newline included, which is why version comparisons
// end in "\n". The exit status is dropped, and a pipe that cannot be opened gives an empty string.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

// Drops each callback, so no delayed write ever fires. What the tests find on disk got there
// without the timer.
class NoTimer : public settings::Scheduler {
 public:
  void call_after(std::chrono::milliseconds, std::function<void()>) override {}
};

// ---------------------------------------------------------------------------------------------
TEST(SecretService, TokensMoveIntoTheKeyringOrStayInTheOwnerOnlyFile) {
  gtk::LibsecretBackend backend("app.kivora.Desktop.Test");
  TempDir tmp;
  const auto file = tmp / "app/kivora.json";
  fs::create_directories(file.parent_path());
  // The tokens start out as plain entries in the file, so opening the store has to deal with
  // values that are already there.
  testing::write_file(file, R"({"kv_access_token":"acc-1","kv_refresh_token":"ref-1","kv_tour_seen":"1"})");
  NoTimer timer;
  std::ostringstream log;
  {
    settings::Store store(file, timer, &backend, log);
    EXPECT_EQ(store.get("kv_access_token").value, "acc-1");
    EXPECT_EQ(store.secrets_in_use(), keyring_expected());
    // Changed after loading, so the checks below must find ref-2, not the value first read from
    // the file.
    store.put("kv_refresh_token", "ref-2");
    store.flush();
  }
  const auto disk = json::parse(testing::read_file(file));
  std::string value;
  if (keyring_expected()) {
    EXPECT_EQ(disk, (json{{"kv_tour_seen", "1"}}));
    ASSERT_EQ(backend.lookup("kv_refresh_token", value), settings::SecretBackend::Result::ok);
    // The backend holds the JSON text of the value, so the quotes are part of the stored string.
    EXPECT_EQ(value, "\"ref-2\"");
    // Another program of the desktop sees the same item.
    EXPECT_EQ(run("secret-tool lookup app app.kivora.Desktop.Test key kv_access_token"), "\"acc-1\"");
  } else {
    EXPECT_EQ(backend.lookup("kv_access_token", value), settings::SecretBackend::Result::unavailable);
    EXPECT_EQ(disk, (json{{"kv_access_token", "acc-1"}, {"kv_refresh_token", "ref-2"}, {"kv_tour_seen", "1"}}));
    // Compared for equality: a single group or other bit on the file that still holds the tokens
    // would fail.
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // A restart reads the same values, and a removal sticks.
  {
    settings::Store store(file, timer, &backend, log);
    EXPECT_EQ(store.get("kv_refresh_token").value, "ref-2");
    EXPECT_TRUE(store.remove("kv_access_token"));
    store.flush();
  }
  // A third store on the same file shows that the removal outlived the store that made it,
  // wherever the token was kept.
  settings::Store store(file, timer, &backend, log);
  EXPECT_FALSE(store.get("kv_access_token").exists);
  // All three stores write to this one log, so neither token may appear in the output of any of
  // them.
  EXPECT_EQ(log.str().find("acc-1"), std::string::npos);
  EXPECT_EQ(log.str().find("ref-2"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// ---------------------------------------------------------------------------------------------
struct Relaunched {
  // The path given to the relaunch hook, empty if it was called without one.
  std::optional<fs::path> program;
};

// The update flow end to end: manifest and package from a loopback server, real download, the real
// minisign signature, tar and the swap of a per-user install tree.
class UpdateFlow : public ::testing::Test {
 protected:
  // Declared first because root is built from it, and members are destroyed in reverse order, so
  // the directory outlasts the store.
  TempDir tmp;
  httplib::Server server;
  std::thread server_thread;
  int port = 0;
  fs::path root = tmp / "install";
  NoTimer timer;
  std::ostringstream log;
  std::unique_ptr<settings::Store> store;
  ops::Facilities f;
  std::vector<json> events;
  std::map<std::string, ops::Entry> table;
  // Written on the server's threads and read by the test, hence atomic.
  std::atomic<std::uint64_t> endless_sent{0};
  std::vector<std::string> left_at_restart;  // files beside the versions when the restart began
  // Each call gets a fresh registry holding one operation, so whatever links a rid from
  // update_query to update_install lives behind the table's entries. Exceptions from the operation
  // pass through to the test, and an unknown name throws from at().
  json call(const char* op, const json& args = json::object()) {
    OpRegistry one;
    one.register_deferred_op(op, table.at(op).fn);
    return one.call(op, args);
  }

  void SetUp() override {
    if (!keyring_expected()) GTEST_SKIP() << "covered once";
    // Binding happens before the server thread starts, so the port is already known when the URLs
    // are put together.
    port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    fs::create_directories(tmp / "served");
    ASSERT_TRUE(server.set_mount_point("/kivora", (tmp / "served").string()));
    server.Get("/chunked/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      // The provider runs after this handler has returned, so it shares ownership of the bytes
      // instead of referring to a local.
      auto data = std::make_shared<std::string>(testing::read_file(tmp / "served" / req.matches[1].str()));
      res.set_chunked_content_provider("application/gzip", [data](size_t offset, httplib::DataSink& sink) {
        // Sends at most 5000 bytes a time: a 12000-byte file goes out as 5000, 5000 and 2000, and
        // the call at offset 12000 ends the answer. Chunked answers carry no Content-Length, so
        // the client cannot know the size beforehand.
        if (offset < data->size()) sink.write(data->data() + offset, std::min<size_t>(5000, data->size() - offset));
        else sink.done();
        return true;
      });
    });
    // An answer that never ends, counting what actually left the server.
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/json", [this](size_t, httplib::DataSink& sink) {
        static const std::string block(64 * 1024, ' ');
        // A ceiling of 300 MiB, so that a client which never stops reading makes the test fail
        // rather than hang.
        if (endless_sent >= 300u * 1024 * 1024) {
          sink.done();
          return true;
        }
        // A failed write means the client has gone. Counting comes after it, so the total holds
        // only blocks that were accepted.
        if (!sink.write(block.data(), block.size())) return false;
        endless_sent += block.size();
        return true;
      });
    });
    server_thread = std::thread([this] { server.listen_after_bind(); });

    // -W makes a key without a password; otherwise minisign would wait for one to be typed.
    run_ok("minisign -G -W -p '" + (tmp / "k.pub").string() + "' -s '" + (tmp / "k.key").string() + "'");
    run_ok("minisign -G -W -p '" + (tmp / "other.pub").string() + "' -s '" + (tmp / "other.key").string() + "'");
    make_tree(root / "versions/0.32.0", "0.32.0");
    // The link target is relative and resolves from the link's own directory, root.
    fs::create_directory_symlink("versions/0.32.0", root / "current");
    // Built outside root, so 0.33.0 can reach the install only by way of a package.
    make_tree(tmp / "tree-0.33.0", "0.33.0");

    store = std::make_unique<settings::Store>(tmp / "data/kivora.json", timer, nullptr, log);
    f.settings = store.get();
    f.update_url = "http://127.0.0.1:" + std::to_string(port) + "/kivora/latest.json";
    f.current_version = "0.32.0";
    f.update_public_key = testing::read_file(tmp / "k.pub");
    f.http_get = gtk::http_get;
    f.download = gtk::http_download;
    f.extract = gtk::extract_tarball;
    // Resolves the link at each call, giving a path below versions/0.32.0 before the swap.
    f.install_root = [this] { return update::install_root_of(fs::canonical(root / "current/bin/kivora")); };
    f.emit = [this](const std::string& name, const json& payload) {
      EXPECT_EQ(name, "update-progress");
      events.push_back(payload);
    };
    f.relaunch = [this](const std::optional<fs::path>& p) {
      // Listed before the throw, because unwinding could remove temporary files and hide that they
      // were still there when the restart began.
      for (const auto& e : fs::directory_iterator(root)) left_at_restart.push_back(e.path().filename().string());
      // The real restart does not come back. Throwing likewise keeps the code after the hook from
      // running, and hands the path to the test.
      throw Relaunched{p};
    };
    table = ops::make_ops(f);
  }
  void TearDown() override {
    server.stop();
    if (server_thread.joinable()) server_thread.join();
  }
  static void run_ok(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  // The program is a script that prints its version, so running it tells which tree is in place.
  static void make_tree(const fs::path& dir, const std::string& version) {
    fs::create_directories(dir / "bin");
    testing::write_file(dir / "bin/kivora", "#!/bin/sh\necho " + version + "\n");
    fs::permissions(dir / "bin/kivora", fs::perms::owner_all);
  }
  // Builds, signs and writes package and manifest into the served directory. The key decides whose
  // signature it carries; url_base picks the route, /kivora/ with a known length or /chunked/
  // without one.
  void publish(const std::string& key, const std::string& url_base) {
    run_ok(std::string(KIVORA_SOURCE_DIR) + "/packaging/build-update.sh --tree '" + (tmp / "tree-0.33.0").string() +
           "' --version 0.33.0 --secret-key '" + (tmp / key).string() + "' --url-base " + url_base + " --out '" +
           (tmp / "served").string() + "'");
  }
  std::string current_version() { return run("'" + (root / "current/bin/kivora").string() + "'"); }
};

TEST_F(UpdateFlow, QueryInstallWithProgressAndRestartAsTheNewVersion) {
  publish("k.key", "http://127.0.0.1:" + std::to_string(port) + "/kivora/");
  const auto handle = call("update_query");
  ASSERT_TRUE(handle.is_object());
  EXPECT_EQ(handle["version"], "0.33.0");
  EXPECT_EQ(handle["currentVersion"], "0.32.0");

  store->put("kv_tour_seen", "1");  // still inside its delay when the update ends the process
  std::optional<fs::path> restarted;
  try {
    call("update_install", {{"rid", handle["rid"]}});
    ADD_FAILURE() << "update_install returned";
  } catch (const Relaunched& r) {
    restarted = r.program;
  }
  ASSERT_TRUE(restarted);
  // The restart goes through the link, not to a versioned path, so it starts whatever current
  // points to.
  EXPECT_EQ(*restarted, root / "current/bin/kivora");
  EXPECT_EQ(current_version(), "0.33.0\n");
  // The previous version stays installed and runnable beside the new one.
  EXPECT_EQ(run("'" + (root / "versions/0.32.0/bin/kivora").string() + "'"), "0.32.0\n");
  // The timer never fires, so this value is on disk only if the update wrote pending settings out
  // before the restart.
  EXPECT_EQ(json::parse(testing::read_file(tmp / "data/kivora.json")), (json{{"kv_tour_seen", "1"}}));

  const auto size = fs::file_size(tmp / "served/kivora-0.33.0-linux-x86_64.tar.gz");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(events.back()["event"], "Finished");
  std::uint64_t sum = 0;
  // Skips the first and last events, Started and Finished. The chunk lengths between them are
  // increments, not running totals, so they must add up to the file size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, size);
  // The restart never returns: the download was gone before it began.
  std::sort(left_at_restart.begin(), left_at_restart.end());
  EXPECT_EQ(left_at_restart, (std::vector<std::string>{"current", "versions"}));
}

TEST_F(UpdateFlow, APackageLargerThanTheManifestSaysIsCutOffAndNotInstalled) {
  publish("k.key", "http://127.0.0.1:" + std::to_string(port) + "/chunked/");
  auto manifest = json::parse(testing::read_file(tmp / "served/latest.json"));
  const auto size = manifest["platforms"]["linux-x86_64"]["size"].get<std::uint64_t>();
  EXPECT_EQ(size, fs::file_size(tmp / "served/kivora-0.33.0-linux-x86_64.tar.gz"));  // the builder writes it
  // One byte too few: a 1000-byte package is announced as 999. The chunked route sends no length
  // to compare up front, so the excess shows only while bytes arrive.
  manifest["platforms"]["linux-x86_64"]["size"] = size - 1;
  testing::write_file(tmp / "served/latest.json", manifest.dump());
  const auto handle = call("update_query");
  try {
    call("update_install", {{"rid", handle["rid"]}});
    ADD_FAILURE() << "installed";
  } catch (const ops::OpError& e) {
    EXPECT_NE(std::string(e.what()).find("größer als erlaubt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(current_version(), "0.32.0\n");
  // The two entries are versions and current.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);  // no download left
}

TEST_F(UpdateFlow, AnOverlongManifestIsNotReadIntoMemory) {
  try {
    gtk::http_get("http://127.0.0.1:" + std::to_string(port) + "/endless");
    ADD_FAILURE() << "read";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("zu groß"), std::string::npos) << e.what();
  }
  // Reading stopped near the 1 MiB cap; what is in flight in socket buffers is all that went out.
  EXPECT_LT(endless_sent.load(), 32u * 1024 * 1024);
}

TEST_F(UpdateFlow, UnknownSizeIsReportedWithoutOne) {
  publish("k.key", "http://127.0.0.1:" + std::to_string(port) + "/chunked/");
  const auto handle = call("update_query");
  EXPECT_THROW(call("update_install", {{"rid", handle["rid"]}}), Relaunched);
  // With no length from the server, contentLength is left out rather than sent as zero, and the
  // install still goes through.
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", json::object()}}));
  EXPECT_EQ(current_version(), "0.33.0\n");
}

TEST_F(UpdateFlow, APackageSignedWithAnotherKeyIsNotInstalled) {
  // The signature is well formed but made with other.key, while the facilities hold k.pub.
  publish("other.key", "http://127.0.0.1:" + std::to_string(port) + "/kivora/");
  const auto handle = call("update_query");
  try {
    call("update_install", {{"rid", handle["rid"]}});
    ADD_FAILURE() << "installed";
  } catch (const ops::OpError& e) {
    EXPECT_NE(std::string(e.what()).find("anderen Schlüssel"), std::string::npos) << e.what();
  }
  EXPECT_EQ(events.back()["event"], "Finished");  // refused after the download
  EXPECT_EQ(current_version(), "0.32.0\n");
  // Only 0.32.0 is there, so the refused package left no tree among the versions.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "versions"), fs::directory_iterator()), 1);
}

TEST_F(UpdateFlow, NetworkFailuresAreTexts) {
  auto failure = [&](const char* op, const json& args) -> std::string {
    try {
      call(op, args);
    } catch (const ops::OpError& e) {
      return e.what();
    }
    // Returned when nothing was thrown, so comparing against it checks for failure without fixing
    // the wording. Exceptions other than OpError escape and fail the test.
    return "succeeded";
  };
  // Nothing was published in this test, so the server is up but has no manifest to give.
  EXPECT_NE(failure("update_query", json::object()).find("HTTP 404"), std::string::npos);
  f.update_url = "http://127.0.0.1:1/kivora/latest.json";  // nobody listens
  EXPECT_NE(failure("update_query", json::object()), "succeeded");
  EXPECT_THROW(gtk::http_get("http://example.com/latest.json"), std::runtime_error);  // never leaves https
}

}  // namespace
}  // namespace kivora
