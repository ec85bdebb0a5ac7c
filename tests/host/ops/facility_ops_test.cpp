#include <gtest/gtest.h>

#include <sstream>

#include "lib/ops/facility_ops.h"
#include "lib/ops/op_args.h"
#include "lib/desktop/autostart.h"
#include "temp_dir.h"

namespace kivora {
namespace {
using nlohmann::json;
using testing::TempDir;
namespace fs = std::filesystem;

class NowScheduler : public settings::Scheduler {
 public:
  void call_after(std::chrono::milliseconds, std::function<void()>) override {}  // never fires: flushes must
};

struct Relaunched {
  std::optional<fs::path> program;
};

// The operations over fake platform pieces; the pure facilities underneath are the real ones.
struct Ops : ::testing::Test {
  TempDir tmp;
  NowScheduler sched;
  std::ostringstream log;
  settings::Store store{tmp / "data/kivora.json", sched, nullptr, log};
  ops::Facilities f;
  std::vector<std::pair<std::string, std::string>> opened;
  std::vector<std::pair<std::string, json>> events;
  std::map<std::string, std::string> web;  // url → body
  std::map<std::string, ops::Entry> table;
  LinkIntake links;
  std::vector<NotificationRequest> shown;
  std::vector<std::string> asked;
  bool answer = false;
  std::vector<std::string> changed;  // settings keys the page wrote or removed
  std::vector<std::string> views;
  json held = json::object();
  bool unsaved = false;
  int relaunches = 0;

  void SetUp() override {
    f.settings = &store;
    f.test_hooks = true;
    f.notify_show = [this](const NotificationRequest& r) { shown.push_back(r); };
    f.setting_changed = [this](const std::string& key) { changed.push_back(key); };
    f.alarm_status = [] { return json{{"offline", true}, {"line", "Offline – zuletzt geprüft um 14:05"}}; };
    f.remember_view = [this](const std::string& v) { views.push_back(v); };
    f.resumed_view = [this] { return views.empty() ? std::string() : views.back(); };
    f.keep_held = [this](const std::string& part, const json& v) {
      if (v.is_string() && v.get<std::string>() == "zu groß") return false;
      held[part] = v;
      return true;
    };
    f.held_answers = [this] { return held; };
    f.page_unsaved = [this](bool u) { unsaved = u; };
    f.take_scan_fill = [] { return json{{"mode", "url"}, {"url", "https://a.example"}}; };
    f.read_mail = [](const std::string& data) {
      if (data != "bWFpbA==") throw std::runtime_error("Die Datei ist keine E-Mail.");
      return json{{"from", "a@b.example"}};
    };
    f.links = &links;
    f.window_start_drag = [] {};
    f.window_toggle_maximize = [] {};
    f.confirm = [this](const std::string& m, const std::string& a, bool d, std::function<void(bool)> answered) {
      asked.push_back(m + "|" + a + "|" + (d ? "destructive" : "plain"));
      answered(answer);
    };
    f.open_uri = [this](const std::string& u) { opened.emplace_back(u, ""); };
    f.autostart_entry = tmp / "config/autostart/app.kivora.Desktop.desktop";
    f.product_name = "Kivora";
    f.autostart_program = [this] { return (tmp / "kv root/current/bin/kivora").string(); };
    f.update_url = "https://updates.example/kivora/latest.json";
    f.current_version = "0.32.0";
    f.http_get = [this](const std::string& url) {
      const auto it = web.find(url);
      if (it == web.end()) throw std::runtime_error("HTTP 404");
      return it->second;
    };
    f.download = [this](const std::string& url, const fs::path& to, update::Progress& p) {
      const auto it = web.find(url);
      if (it == web.end()) throw std::runtime_error("HTTP 404");
      p.started(it->second.size());
      p.chunk(it->second.size());
      testing::write_file(to, it->second);
    };
    f.extract = [](const fs::path&, const fs::path&) { throw std::runtime_error("not reached"); };
    f.install_root = [] { return std::nullopt; };
    f.emit = [this](const std::string& e, const json& p) { events.emplace_back(e, p); };
    f.relaunch = [](const std::optional<fs::path>& p) { throw Relaunched{p}; };
    table = ops::make_ops(f);
  }
  // An operation's answer; every one here answers before it returns (the fakes answer at once).
  json call(const std::string& op, const json& args = json::object()) {
    OpRegistry one;
    one.register_deferred_op(op, table.at(op).fn);
    return one.call(op, args);
  }
  std::string failure(const std::string& op, const json& args) {
    try {
      call(op, args);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "succeeded";
  }
};

TEST_F(Ops, EveryOperationOfTheTableIsRegisteredInStartOrder) {
  // What the page may call is exactly what the start sequence registers: the whole table.
  OpRegistry registry;
  std::vector<std::string> order;
  for (const auto facility : ops::kStartOrder) {
    ops::register_facility(registry, table, facility);
    for (const auto& [name, entry] : table)
      if (entry.facility == facility) order.push_back(name);
  }
  EXPECT_EQ(registry.names(),
            (std::vector<std::string>{"alarm_status", "autostart_set", "autostart_state", "confirm", "open_external", "page_held_keep",
                                      "page_held_resume", "page_unsaved_set", "page_view_resume", "page_view_set", "pending_deep_link", "quit_app", "relaunch_app", "scan_fill_take", "scan_mail_read",
                                      "session_refresh", "settings_get", "settings_open", "settings_put",
                                      "settings_remove", "test_notify_show", "update_install", "update_query", "window_start_drag",
                                      "window_toggle_maximize"}));
  EXPECT_EQ(order.size(), table.size());
  EXPECT_EQ(table.at(order.front()).facility, ops::Facility::settings);
  EXPECT_EQ(order.back(), "alarm_status");
  EXPECT_EQ(dispatch_bridge_message(registry, R"({"op":"page_view_resume"})").value, nullptr);
}

TEST_F(Ops, NotificationsLinksAndRelaunchThroughTheTable) {
  call("test_notify_show", {{"title", "Phishing erkannt: a@b.example"}, {"body", "<b>Rechnung</b>"}});
  call("test_notify_show", {{"title", "T"}, {"body", "B"}, {"link", "/inbox/7"},
                       {"actions", json::array({{{"id", "quarantine"}, {"label", "In Quarantäne"}}})}});
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(std::make_pair(shown[0].title, shown[0].body),
            std::make_pair(std::string("Phishing erkannt: a@b.example"), std::string("<b>Rechnung</b>")));
  EXPECT_TRUE(shown[0].link.empty());
  EXPECT_EQ(shown[1].link, "/inbox/7");
  ASSERT_EQ(shown[1].buttons.size(), 1u);
  EXPECT_EQ(shown[1].buttons[0].key, "quarantine");
  EXPECT_NE(failure("test_notify_show", {{"title", 1}, {"body", "x"}}).find("\"title\""), std::string::npos);
  // Refused by the parser, as the page's promise rejects: nothing half shown.
  const json without_link = {{"title", "T"}, {"body", "B"}, {"actions", json::array({{{"id", "open"}, {"label", "x"}}})}};
  EXPECT_NE(failure("test_notify_show", without_link), "succeeded");
  EXPECT_EQ(shown.size(), 2u);

  EXPECT_EQ(call("alarm_status")["line"], "Offline – zuletzt geprüft um 14:05");
  EXPECT_EQ(call("page_view_resume"), nullptr);
  call("page_view_set", {{"view", "senders"}});
  EXPECT_EQ(call("page_view_resume"), "senders");
  call("page_held_keep", {{"part", "me"}, {"value", {{"status", 200}}}});
  EXPECT_EQ(call("page_held_resume"), (json{{"me", {{"status", 200}}}}));
  EXPECT_NE(failure("page_held_keep", {{"part", "tokens"}, {"value", 1}}).find("unbekannter Teil"), std::string::npos);
  EXPECT_NE(failure("page_held_keep", {{"part", "me"}, {"value", "zu groß"}}).find("zu groß"), std::string::npos);
  call("page_unsaved_set", {{"unsaved", true}});
  EXPECT_TRUE(unsaved);
  EXPECT_NE(failure("page_unsaved_set", {{"unsaved", "ja"}}), "succeeded");

  EXPECT_EQ(call("scan_fill_take")["url"], "https://a.example");
  EXPECT_EQ(call("scan_mail_read", {{"data", "bWFpbA=="}})["from"], "a@b.example");
  EXPECT_EQ(failure("scan_mail_read", {{"data", "eA=="}}), "Die Datei ist keine E-Mail.");
  EXPECT_EQ(call("pending_deep_link"), nullptr);
  links.take_link_argument({"kivora", "kivora://verify?token=t"});
  EXPECT_EQ(call("pending_deep_link"), json::array({"kivora://verify?token=t"}));

  try {
    call("relaunch_app");
    ADD_FAILURE() << "relaunch_app returned";
  } catch (const Relaunched& r) {
    EXPECT_FALSE(r.program);  // this program file again
  }
}

TEST_F(Ops, SettingsRoundTrip) {
  EXPECT_EQ(call("settings_open"), nullptr);
  EXPECT_EQ(call("settings_get", {{"key", "kv_tour_seen"}}), (json{{"exists", false}, {"value", nullptr}}));
  EXPECT_EQ(call("settings_put", {{"key", "kv_tour_seen"}, {"value", ""}}), nullptr);
  EXPECT_EQ(call("settings_get", {{"key", "kv_tour_seen"}}), (json{{"exists", true}, {"value", ""}}));
  EXPECT_EQ(call("settings_remove", {{"key", "kv_tour_seen"}}), true);
  EXPECT_EQ(call("settings_remove", {{"key", "kv_tour_seen"}}), false);
  // The alarm bell hears of each change the page made, and of none that was refused.
  EXPECT_NE(failure("settings_put", {{"key", "k"}}), "succeeded");
  EXPECT_EQ(changed, (std::vector<std::string>{"kv_tour_seen", "kv_tour_seen", "kv_tour_seen"}));
}

TEST_F(Ops, BadArgumentsAreRefusedByName) {
  struct Case {
    const char* op;
    json args;
    const char* names;
  } cases[] = {
      {"settings_get", json::object(), "key"},         {"settings_get", {{"key", 5}}, "key"},
      {"test_notify_show", {{"title", "t"}}, "body"},
      {"settings_put", {{"key", "k"}}, "value"},       {"settings_remove", json::array(), "key"},
      {"open_external", {{"url", nullptr}}, "url"},
      {"autostart_set", {{"enabled", "ja"}}, "enabled"}, {"update_install", {{"rid", "1"}}, "rid"},
  };
  for (const auto& c : cases) {
    const auto why = failure(c.op, c.args);
    EXPECT_NE(why.find(c.op), std::string::npos) << why;
    EXPECT_NE(why.find(std::string("\"") + c.names + "\""), std::string::npos) << why;
  }
}

TEST_F(Ops, OpenerHandsOverOnlyAllowedAddresses) {
  EXPECT_EQ(call("open_external", {{"url", "https://app.kivora.example/portal/"}}), nullptr);
  EXPECT_NE(failure("open_external", {{"url", "file:///etc/passwd"}}), "succeeded");
  EXPECT_NE(failure("open_external", {{"url", "mailto:a@b.example?attach=/etc/passwd"}}), "succeeded");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, "https://app.kivora.example/portal/");
  // What was judged is what is handed over: the parser's serialization, never the raw text.
  call("open_external", {{"url", "HTTPS://B\xC3\xBC""cher.Example/pfad/\xC3\xA4 b?q=1 2"}});
  call("open_external", {{"url", "mailto:J\xC3\xBCrgen@b.example?subject=Gr\xC3\xBC\xC3\x9F""e"}});
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(opened[1].first, "https://xn--bcher-kva.example/pfad/%C3%A4%20b?q=1%202");
  EXPECT_EQ(opened[2].first, "mailto:J%C3%BCrgen@b.example?subject=Gr%C3%BC%C3%9Fe");
  f.open_uri = [](const std::string&) { throw std::runtime_error("kein Browser"); };
  EXPECT_NE(failure("open_external", {{"url", "https://example.com"}}).find("kein Browser"), std::string::npos);
}

TEST_F(Ops, WithoutAnyConfigFolderAutostartFailsInsteadOfWritingRelativeToTheWorkingFolder) {
  f.autostart_entry = autostart::entry_path(autostart::config_home(nullptr, nullptr), "app.kivora.Desktop");
  EXPECT_EQ(failure("autostart_set", {{"enabled", true}}), "Autostart-Ordner unbekannt");
  EXPECT_EQ(failure("autostart_set", {{"enabled", false}}), "Autostart-Ordner unbekannt");
  EXPECT_EQ(call("autostart_state"), false);
  EXPECT_FALSE(fs::exists("autostart"));
}

TEST_F(Ops, ALookAlikeAddressOpensOnlyAfterTheUserSaidYes) {
  EXPECT_EQ(call("open_external", {{"url", "https://аррӏе.com/"}}), nullptr);
  EXPECT_TRUE(opened.empty()) << "declined: nothing opens";
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked[0].find("xn--80ak6aa92e.com"), std::string::npos) << asked[0];
  EXPECT_NE(asked[0].find("|Öffnen|plain"), std::string::npos) << asked[0];
  answer = true;
  call("open_external", {{"url", "https://аррӏе.com/"}});
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].first, "https://xn--80ak6aa92e.com/");
  call("open_external", {{"url", "https://example.com/"}});
  EXPECT_EQ(asked.size(), 2u) << "a plain address asks nothing";
}

TEST_F(Ops, ConfirmationsNameTheirActionAndAnswerOnlyYesOrNo) {
  EXPECT_EQ(call("confirm", {{"message", "Postfach löschen?"}, {"action", "Löschen"}, {"destructive", true}}), false);
  answer = true;
  EXPECT_EQ(call("confirm", {{"message", "Weiter?"}}), true);
  EXPECT_EQ(asked, (std::vector<std::string>{"Postfach löschen?|Löschen|destructive", "Weiter?|OK|plain"}));
  for (const json& bad : {json{{"message", ""}}, json{{"message", std::string(5000, 'x')}}, json{{"message", 3}},
                          json{{"message", "x"}, {"action", ""}}, json{{"message", "x"}, {"destructive", "ja"}}})
    EXPECT_NE(failure("confirm", bad), "") << bad.dump();
  EXPECT_EQ(asked.size(), 2u) << "nothing asked for a refused call";
}

TEST_F(Ops, AutostartIsOnOnlyWhenTheDesktopCanReadTheEntry) {
  f.autostart_readable = [](const fs::path&) { return false; };
  EXPECT_EQ(failure("autostart_set", {{"enabled", true}}), autostart::kUnreadableEntry);
  EXPECT_FALSE(fs::exists(f.autostart_entry)) << "no entry that starts nothing";
  EXPECT_EQ(call("autostart_state"), false);
  f.autostart_readable = [this](const fs::path& entry) { return entry == f.autostart_entry && fs::exists(entry); };
  call("autostart_set", {{"enabled", true}});
  EXPECT_EQ(call("autostart_state"), true);
}

TEST_F(Ops, AutostartOnOffWithAQuotedProgram) {
  EXPECT_EQ(call("autostart_state"), false);
  call("autostart_set", {{"enabled", true}});
  EXPECT_EQ(call("autostart_state"), true);
  EXPECT_NE(testing::read_file(f.autostart_entry).find("Exec=\"" + (tmp / "kv root").string()), std::string::npos);
  call("autostart_set", {{"enabled", false}});
  EXPECT_EQ(call("autostart_state"), false);
}

TEST_F(Ops, UpdateQueryGivesAHandleOnlyForNewerVersions) {
  auto manifest = [](const char* v) {
    return json{{"version", v},
                {"platforms", {{"linux-x86_64", {{"url", "https://updates.example/p.tar.gz"}, {"signature", "s"}}}}}}
        .dump();
  };
  web[f.update_url] = manifest("0.32.0");
  EXPECT_EQ(call("update_query"), nullptr);
  web[f.update_url] = manifest("0.33.0");
  const auto h = call("update_query");
  EXPECT_EQ(h["currentVersion"], "0.32.0");
  EXPECT_EQ(h["version"], "0.33.0");
  EXPECT_FALSE(h.contains("url"));  // stays in the host
  EXPECT_NE(call("update_query")["rid"], h["rid"]);
  web.erase(f.update_url);
  EXPECT_NE(failure("update_query", {}).find("404"), std::string::npos);
  web[f.update_url] = "{\"version\":\"0.33.0\"}";
  EXPECT_NE(failure("update_query", {}).find("\"platforms\""), std::string::npos);
}

TEST_F(Ops, APackageInstallOffersNewsOfAnUpdateButNeverInstallsOne) {
  f.package_managed = true;
  f.install_root = [this] { return std::optional<fs::path>(tmp / "root"); };
  web[f.update_url] = json{{"version", "0.33.0"},
                           {"platforms", {{"linux-x86_64", {{"url", "https://updates.example/p"}, {"signature", "s"}}}}}}
                          .dump();
  const auto h = call("update_query");
  EXPECT_EQ(h["version"], "0.33.0");
  EXPECT_EQ(h["packageManaged"], true);
  EXPECT_EQ(failure("update_install", {{"rid", h["rid"]}}), update::kPackageManagedText);
  EXPECT_TRUE(events.empty()) << "nothing downloaded";
  EXPECT_FALSE(fs::exists(tmp / "root"));
}

TEST_F(Ops, UpdateInstallFailuresLeaveEverythingAndUnknownHandlesAreRefused) {
  EXPECT_EQ(failure("update_install", {{"rid", 99}}), "Unbekanntes Update");
  web[f.update_url] = json{{"version", "0.33.0"},
                           {"platforms", {{"linux-x86_64", {{"url", "https://updates.example/p"}, {"signature", "bad"}}}}}}
                          .dump();
  const auto rid = call("update_query")["rid"];
  // Not installed per user: refused before any download.
  EXPECT_NE(failure("update_install", {{"rid", rid}}).find("benutzereigene"), std::string::npos);
  EXPECT_TRUE(events.empty());

  fs::create_directories(tmp / "root/versions/0.32.0/bin");
  fs::create_directory_symlink("versions/0.32.0", tmp / "root/current");
  f.install_root = [this] { return std::optional<fs::path>(tmp / "root"); };
  web["https://updates.example/p"] = "package bytes";
  f.update_public_key = "irrelevant";
  store.put("kv_tour_seen", "1");
  const auto why = failure("update_install", {{"rid", rid}});
  EXPECT_NE(why, "succeeded");
  ASSERT_EQ(events.size(), 3u);  // the download completed and was reported before the refusal
  EXPECT_EQ(events[0].second["event"], "Started");
  EXPECT_EQ(events[0].second["data"]["contentLength"], 13);
  EXPECT_EQ(events[2].second["event"], "Finished");
  EXPECT_EQ(fs::read_symlink(tmp / "root/current"), "versions/0.32.0");
  // The download is gone again.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp / "root"), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace kivora
