// Cross-cutting behaviour: CORS, bad input, test-mode faults, static files and the command line.
#include "support.h"

#include <filesystem>
#include <fstream>

namespace dstest {
namespace {

using Service = Contract;
namespace fs = std::filesystem;

TEST_F(Service, CorsAllowsTheProgramsOwnOriginsOnly) {
  const std::string self = "http://127.0.0.1:" + std::to_string(port());
  struct Case {
    std::string origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"kivora-app://app", true},
      {self, true},
      {"http://localhost:" + std::to_string(port()), true},
      {"http://127.0.0.1:1", false},
      {"https://evil.example", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    // The preflight answers 204 to a refused origin as well, so the allow header alone decides. An
    // origin that is not accepted must find it empty.
    Res pre = api.options("inbox/messages/1/quarantine", c.origin);
    EXPECT_EQ(pre.status, 204) << c.origin;
    if (c.allowed) {
      EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), c.origin);
      EXPECT_NE(pre.header("Access-Control-Allow-Headers").find("Authorization"), std::string::npos);
      EXPECT_NE(pre.header("Access-Control-Allow-Headers").find("Content-Type"), std::string::npos);
      for (const char* m : {"GET", "POST", "PATCH", "DELETE"})
        EXPECT_NE(pre.header("Access-Control-Allow-Methods").find(m), std::string::npos) << m;
    } else {
      EXPECT_EQ(pre.header("Access-Control-Allow-Origin"), "") << c.origin;
    }
    Res get = api.get("me", {{"Origin", c.origin}});
    EXPECT_EQ(get.header("Access-Control-Allow-Origin"), c.allowed ? c.origin : "") << c.origin;
  }
  // Errors carry the header too, or the page could not read them.
  Api anon;
  EXPECT_EQ(anon.get("me", {{"Origin", "kivora-app://app"}}).header("Access-Control-Allow-Origin"), "kivora-app://app");
}

TEST_F(Service, ForeignHostNamesAreRefused) {
  Res r = api.get("me", {{"Host", "attacker.example"}});
  EXPECT_EQ(r.status, 421);
  EXPECT_EQ(api.get("me", {{"Host", "localhost:" + std::to_string(port())}}).status, 200);
}

// Crosses 16 POST paths with 8 bodies, which gives 128 requests, and adds 7 PATCH requests. Each
// must come back as a 4xx JSON object with a string in error and ok set to false. The queries and
// unknown paths further down have their own, looser or stricter, expectations.
TEST_F(Service, BadInputGetsA4xxWithACodeAndNeverACrash) {
  struct Case {
    std::string method, path, body;
  };
  std::vector<Case> cases;
  // The order matters: the PATCH cases take the first five entries by position, which are a broken
  // text and four values that are not objects. The last three are objects with wrongly typed
  // fields or with bytes that are not valid UTF-8. New entries belong after the fifth unless PATCH
  // must refuse them too.
  const std::vector<std::string> bodies = {"{", "[]", "\"text\"", "null", "42", R"({"from_addr":{"x":1}})",
                                           R"({"kind":[],"match_type":null,"pattern":{}})", std::string("{\"a\":\"\xff\xfe\"}")};
  for (const std::string path : {"mobile/login", "mobile/refresh", "register", "verify-email", "forgot-password",
                                 "reset-password", "me/push-devices", "accounts", "inbox/senders/block",
                                 "inbox/senders/purge", "subscriptions/unsubscribe", "subscriptions/purge", "rules",
                                 "scan/url", "scan/email", "inbox/messages/1/llm-feedback"})
    for (const auto& b : bodies) cases.push_back({"POST", path, b});
  // Unknown fields are ignored by PATCH, so only bodies that are no object at all count here.
  for (const auto& b : std::vector<std::string>(bodies.begin(), bodies.begin() + 5)) cases.push_back({"PATCH", "accounts/1", b});
  cases.push_back({"PATCH", "accounts/1", R"({"port":"x"})"});
  cases.push_back({"PATCH", "accounts/1", R"({"label":[]})"});
  for (const auto& c : cases) {
    // Uses the bare client because Api::patch serialises a json value and so cannot carry a body
    // such as a lone brace. The token is the one Contract::SetUp obtained, which keeps a missing
    // sign-in from being the reason for a refusal.
    auto cli = httplib::Client("127.0.0.1", port());
    httplib::Headers h = {{"Authorization", "Bearer " + api.token}};
    auto r = c.method == "POST" ? cli.Post(kBase + c.path, h, c.body, "application/json")
                                : cli.Patch(kBase + c.path, h, c.body, "application/json");
    // Has to be an ASSERT, since r is dereferenced right below and holds no response when the
    // connection broke.
    ASSERT_TRUE(r) << c.method << " " << c.path << " " << c.body << ": no answer";
    EXPECT_GE(r->status, 400) << c.method << " " << c.path << " " << c.body;
    EXPECT_LT(r->status, 500) << c.path << " " << c.body << " " << r->body;
    // With exceptions switched off, text that is not JSON parses to a discarded value. That is no
    // object, so the next line fails with the body in its message instead of throwing.
    json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r->body;
    EXPECT_TRUE(j["error"].is_string()) << c.path << " " << r->body;
    EXPECT_EQ(j["ok"], false);
  }
  // The percent escapes decode to bytes that are not valid UTF-8, or to a NUL. Success and a 4xx
  // are both acceptable here; what counts is that an answer arrives (status above 0), stays below
  // 500 and is a JSON object.
  for (const std::string query : {"imap/discover-public?email=a%FF%FE@web.de", "inbox/senders?q=%C3%28",
                                  "inbox/messages?per_page=%00"}) {
    Res r = api.get(query);
    EXPECT_GT(r.status, 0) << query;
    EXPECT_LT(r.status, 500) << query << " " << r.text;
    EXPECT_TRUE(r.body.is_object()) << query;
  }
  // An unknown route, an id that is not a number, an unknown action and a surplus path segment all
  // have to end in the same JSON 404.
  for (const std::string path : {"nothing/here", "inbox/messages/abc", "inbox/messages/1/explode", "rules/1/2"}) {
    Res r = api.get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.error(), "not_found") << path;
  }
  EXPECT_EQ(api.get("me").status, 200) << "still serving";
}

// The orders are kept by the server, not by the client that placed them: dev orders, api gets the
// faults. The blocks run on one server state, so each must use up or clear what it ordered, or the
// next block would trip over it.
TEST_F(Service, FaultsAnswerTheNextCallsAsOrderedThenStop) {
  Api dev;
  Res set = dev.raw_post("/dev/faults", {{"path", "me"}, {"method", "GET"}, {"count", 2}, {"status", 502},
                                         {"body", "<html>Bad Gateway</html>"}});
  ASSERT_EQ(set.status, 200) << set.text;
  // With count 2 the first two calls get the 502 and the text exactly as ordered, and the third
  // call is normal again. The injected answer needs the CORS header as well, otherwise a page
  // would see a network error instead of the 502.
  for (int i = 0; i < 2; ++i) {
    Res r = api.get("me", {{"Origin", "kivora-app://app"}});
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(r.text, "<html>Bad Gateway</html>");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "kivora-app://app");
  }
  EXPECT_EQ(api.get("me").status, 200);

  // The method has to match; a JSON body is sent as JSON.
  dev.raw_post("/dev/faults", {{"path", "rules"}, {"method", "post"}, {"status", 500}, {"body", R"({"ok":false,"error":"insert_failed"})"}});
  // The GET must pass and must not use up the order, because the POST that follows still has to
  // receive it. The order spells the method in lower case, so the comparison has to ignore case.
  EXPECT_EQ(api.get("rules").status, 200);
  Res injected = api.post("rules", {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "a@b.de"}});
  EXPECT_EQ(injected.status, 500);
  EXPECT_EQ(injected.error(), "insert_failed");

  // A delay still answers normally.
  dev.raw_post("/dev/faults", {{"path", "scan/quota"}, {"delay_ms", 50}});
  EXPECT_EQ(api.get("scan/quota").status, 200);

  // A dropped connection gives no answer at all, and keeps doing so until it is cleared: a browser
  // sends a dropped request again by itself, whatever count was ordered.
  dev.raw_post("/dev/faults", {{"path", "inbox/messages"}, {"drop", true}, {"count", 1}});
  dev.raw_post("/dev/faults", {{"path", "rules"}, {"status", 500}});
  // The order names inbox/messages without a query, yet it applies to a request with per_page=25.
  // Three calls fail although count was 1, and status 0 is how Res shows that no answer came.
  for (int i = 0; i < 3; ++i) {
    Res dropped = api.get("inbox/messages?per_page=25");
    EXPECT_EQ(dropped.status, 0) << dropped.text;
  }
  // Two faults are pending now, the drop and the 500 on rules. Clearing by path must remove just
  // the first, hence cleared is 1.
  Res cleared = dev.raw_del("/dev/faults?path=inbox/messages");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body["cleared"], 1);
  EXPECT_EQ(api.get("inbox/messages?per_page=25").status, 200);
  dev.raw_post("/dev/faults", {{"path", "me"}, {"drop", true}});
  // The 2 is made up of the 500 on rules left over from above and the drop on me just ordered.
  EXPECT_EQ(dev.raw_del("/dev/faults").body["cleared"], 2) << "without a path every fault goes";
  EXPECT_EQ(api.get("rules").status, 200);
  EXPECT_EQ(api.get("me").status, 200);

  // A reset forgets pending faults.
  dev.raw_post("/dev/faults", {{"path", "me"}, {"status", 503}});
  // Same order as in SetUp: reset first, then sign in, so that the token belongs to the restored
  // state.
  reset();
  api.login();
  EXPECT_EQ(api.get("me").status, 200);
}

// Each order breaks one rule: no path, no effect named, a status that is too low or a string, a
// count of 0, a negative delay, a drop that is no boolean, an empty path. Six of them name me, so
// the final GET would show it if a refused order had been stored all the same.
TEST_F(Service, FaultOrdersAreChecked) {
  Api dev;
  const std::vector<json> bad = {
      json::object(),
      {{"path", "me"}},
      {{"path", "me"}, {"status", 99}},
      {{"path", "me"}, {"status", "500"}},
      {{"path", "me"}, {"status", 500}, {"count", 0}},
      {{"path", "me"}, {"delay_ms", -1}},
      {{"path", "me"}, {"drop", "yes"}},
      {{"path", ""}, {"status", 500}},
  };
  for (const auto& b : bad) {
    Res r = dev.raw_post("/dev/faults", b);
    EXPECT_EQ(r.status, 400) << b.dump();
    EXPECT_TRUE(r.body["error"].is_string()) << b.dump();
  }
  EXPECT_EQ(api.get("me").status, 200);
}

// SetUp has reset the server and this test adds two mails, so a size of at least 3 means the seed
// brings mail of its own. The checks therefore count from the end of the list, and the loop covers
// the seeded entries too.
TEST_F(Service, OutboxListsMailNewestLast) {
  Api anon;
  anon.post("forgot-password", {{"email", kDemo}});
  anon.post("forgot-password", {{"email", kNew}});
  json box = outbox();
  ASSERT_GE(box.size(), 3u);
  EXPECT_EQ(box[box.size() - 2]["to"], kDemo);
  EXPECT_EQ(box.back()["to"], kNew);
  for (auto& e : box)
    for (const char* k : {"to", "subject", "link"}) EXPECT_TRUE(e[k].is_string()) << k;
}

// A directory of its own for one test, removed with its contents by the destructor. Declare it
// before the process that uses it: locals are destroyed in reverse order, so the server is stopped
// before its files disappear. Do not copy it, as each copy would remove the same directory.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/devservice-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << text;
  }
};

// Like the other ServiceProcess tests, this one does not use the shared g_server but starts
// devservice with its own flags. Without --test-mode the client and update files must be served
// while the /dev paths answer 404.
TEST(ServiceProcess, ServesTheClientAndUpdatesButNoTestEndpointsByDefault) {
  TempDir client, updates, outside;
  client.write("index.html", "<!doctype html><title>Kivora</title>");
  client.write("assets/app.js", "console.log(1)");
  updates.write("latest.json", R"({"version":"0.33.0"})");
  updates.write("Kivora-0.33.0.tar.gz", "package");
  outside.write("secret.txt", "secret");
  auto p = start_devservice({"--db", ":memory:", "--seed", "empty", "--client-dir", client.path.string(),
                             "--updates-dir", updates.path.string()});
  ASSERT_TRUE(p);
  bool printed_credentials = false;
  // p->output holds the lines printed before the ready line, as start_devservice stops collecting
  // there. Credentials printed later would go unnoticed here.
  for (auto& line : p->output) printed_credentials = printed_credentials || line.find("demo@kivora.example") != std::string::npos;
  EXPECT_FALSE(printed_credentials) << "no demo customers in an empty seed";

  Api a(p->port);
  Res index = a.raw_get("/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.text.find("<title>Kivora</title>"), std::string::npos);
  EXPECT_EQ(a.raw_get("/assets/app.js").text, "console.log(1)");
  Res manifest = a.raw_get("/kivora/latest.json");
  EXPECT_EQ(manifest.status, 200);
  EXPECT_EQ(manifest.body["version"], "0.33.0");
  EXPECT_EQ(a.raw_get("/kivora/Kivora-0.33.0.tar.gz").text, "package");
  const std::string escape = "/kivora/../../" + outside.path.filename().string() + "/secret.txt";
  // The path climbs out of /kivora with plain dots. The exact status is left open, as long as it
  // is an error and the text is not that of the file.
  Res traversal = a.raw_get(escape);
  EXPECT_NE(traversal.text, "secret");
  EXPECT_GE(traversal.status, 400);
  // Here the dots are percent-encoded. The updates directory lies two levels below the root, so
  // two steps up followed by the absolute outside path would name exactly secret.txt.
  EXPECT_EQ(a.raw_get("/kivora/%2e%2e/%2e%2e" + outside.path.string() + "/secret.txt").text.find("secret"), std::string::npos);

  EXPECT_EQ(a.raw_post("/dev/reset", json::object()).status, 404);
  EXPECT_EQ(a.raw_post("/dev/faults", {{"path", "me"}, {"status", 500}}).status, 404);
  EXPECT_EQ(a.raw_get("/dev/push-devices").status, 404);
  // The login endpoint itself is there, but the empty seed has no demo customer, so the usual
  // credentials count as wrong ones.
  EXPECT_EQ(a.post("mobile/login", {{"email", kDemo}, {"password", kPassword}}).error(), "invalid_credentials");
}

// No --seed is given, so this also pins the demo data as the default. The lifetime is checked
// through expires_in alone; the test does not wait for the second to pass.
TEST(ServiceProcess, DemoSeedPrintsCredentialsAndHonoursTokenLifetimes) {
  auto p = start_devservice({"--db", ":memory:", "--access-ttl", "1"});
  ASSERT_TRUE(p);
  std::string all;
  for (auto& line : p->output) all += line + "\n";
  EXPECT_NE(all.find("demo@kivora.example / Kivora-Demo-2026"), std::string::npos) << all;
  EXPECT_NE(all.find("neu@kivora.example / Kivora-Demo-2026"), std::string::npos) << all;
  Api a(p->port);
  json s = a.login();
  EXPECT_EQ(s["expires_in"], 1);
  EXPECT_EQ(a.raw_get("/dev/outbox").status, 404) << "the outbox is only there in test mode or with --demo";
}

// Address and password would be acceptable otherwise, so the 403 can only come from
// --no-registration.
TEST(ServiceProcess, ClosedRegistration) {
  auto p = start_devservice({"--db", ":memory:", "--seed", "empty", "--no-registration"});
  ASSERT_TRUE(p);
  Res r = Api(p->port).post("register", {{"email", "a@example.org"}, {"password", "ein-gutes-passwort"}});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.error(), "registration_disabled");
}

// Exit status 2 is told apart from the other results of run_devservice_expect_exit: 127 for a
// binary that could not be started, -1 for death by a signal, -2 for a server that kept running.
// --port 0 is valid by itself, so in the cases that carry it the other flag has to be the reason.
TEST(ServiceProcess, CommandLineRefusals) {
  EXPECT_EQ(run_devservice_expect_exit({"--host", "0.0.0.0", "--port", "0"}), 2);
  EXPECT_EQ(run_devservice_expect_exit({"--host", "192.168.1.10", "--port", "0"}), 2);
  EXPECT_EQ(run_devservice_expect_exit({"--port", "70000"}), 2);
  EXPECT_EQ(run_devservice_expect_exit({"--seed", "lots", "--port", "0"}), 2);
  EXPECT_EQ(run_devservice_expect_exit({"--access-ttl", "abc", "--port", "0"}), 2);
  EXPECT_EQ(run_devservice_expect_exit({"--frobnicate"}), 2);
}

TEST(ServiceProcess, AFileDatabaseKeepsStateAcrossRestarts) {
  TempDir dir;
  const std::string db = (dir.path / "state.sqlite").string();
  int64_t rule_id = 0;
  {
    // The inner block matters: at its end p is destroyed, which stops the first server and waits
    // for it, before a second one opens the same file.
    auto p = start_devservice({"--db", db});
    ASSERT_TRUE(p);
    Api a(p->port);
    a.login();
    rule_id = a.post("rules", {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "keep@me.de"}}).body["item"]["id"];
  }
  auto p = start_devservice({"--db", db});
  ASSERT_TRUE(p);
  Api a(p->port);
  a.login();
  json rules = a.get("rules").body["items"];
  // Index 0 expects the added rule ahead of the seeded ones. The total of 5 is the 4 seeded rules
  // plus this one; seeding again on restart would raise it.
  EXPECT_EQ(rules[0]["id"], rule_id);
  EXPECT_EQ(rules.size(), 5u) << "the seed is not added a second time";
}

}  // namespace
}  // namespace dstest
