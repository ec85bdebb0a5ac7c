// Provider discovery and the mailbox resources.
#include "support.h"

namespace dstest {
namespace {

using Mailboxes = Contract;

// Each row is one request, and an empty host flips what is expected: found is false and the config
// key is absent rather than null. A failing status ends the whole test, not just its row, because
// the later checks read the parsed body.
TEST_F(Mailboxes, DiscoveryKnowsTheCommonProvidersOnly) {
  struct Case {
    std::string email;
    std::string host;  // empty: not found
  };
  const std::vector<Case> cases = {
      {"max@gmail.com", "imap.gmail.com"},        {"max@googlemail.com", "imap.gmail.com"},
      {"max@outlook.com", "outlook.office365.com"}, {"max@hotmail.com", "outlook.office365.com"},
      {"max@web.de", "imap.web.de"},              {"Max@GMX.de", "imap.gmx.net"},
      {"max@gmx.net", "imap.gmx.net"},            {"max@t-online.de", "secureimap.t-online.de"},
      {"max@posteo.de", "posteo.de"},             {"max@icloud.com", "imap.mail.me.com"},
      {"neu@kivora.example", "imap.kivora.example"}, {"max@firma-unbekannt.de", ""},
  };
  Api anon;
  for (const auto& c : cases) {
    // The address goes into a query string, so it is encoded first. The helper sits in httplib's
    // detail namespace, which is internal to the library and may change with an upgrade.
    Res r = anon.get("imap/discover-public?email=" + httplib::detail::encode_query_param(c.email));
    // An unknown provider is still a 200; the outcome is in the body, not in the status.
    ASSERT_EQ(r.status, 200) << c.email << " " << r.text;
    if (c.host.empty()) {
      EXPECT_EQ(r.body["found"], false) << c.email;
      EXPECT_FALSE(r.body.contains("config")) << c.email;
    } else {
      EXPECT_EQ(r.body["found"], true) << c.email;
      EXPECT_EQ(r.body["config"]["imap"]["host"], c.host) << c.email;
      EXPECT_EQ(r.body["config"]["imap"]["port"], 993) << c.email;
      EXPECT_EQ(r.body["config"]["imap"]["encryption"], "ssl") << c.email;
      EXPECT_TRUE(r.body["config"]["source"].is_string()) << c.email;
    }
  }
  // Text without an at sign is a client error, unlike max@firma-unbekannt.de above, which is well
  // formed and merely not found.
  EXPECT_EQ(anon.get("imap/discover-public?email=kein-at").error(), "invalid_email");
  EXPECT_EQ(anon.get("imap/discover-public").status, 400);
}

TEST_F(Mailboxes, DiscoveryIsRateLimited) {
  Api anon;
  // Holds the index of the first 429 that ends the loop, which equals the number of requests
  // answered before it: a first refusal at i = 20 gives 20. Zero means no such refusal. A 429 on
  // the very first request also stores 0, so the loop runs on, and a 429 on the second then stores
  // 1, which fails the lower bound.
  int limited = 0;
  for (int i = 0; i < 40 && !limited; ++i)
    if (anon.get("imap/discover-public?email=a@web.de").status == 429) limited = i;
  // Together the two checks accept a limit that lets 10 to 39 requests through. If nothing is
  // refused, limited stays 0 and both fail; the second message then names the real cause.
  EXPECT_GE(limited, 10) << "limit is too tight for a person typing";
  EXPECT_GT(limited, 0) << "never rate limited";
}

TEST_F(Mailboxes, ListShowsEveryFieldAndDeletedMailboxes) {
  Res r = api.get("accounts");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok());
  json items = r.body["items"];
  // The seed data holds three mailboxes in a fixed order, and the checks below go by position.
  // Other tests address the first as accounts/1 and the deleted one as accounts/3, so reordering
  // or adding to the seed breaks them too.
  ASSERT_EQ(items.size(), 3u);
  // Tests presence, not value: a field that is null passes, a field that is dropped from the
  // answer fails.
  for (const char* key : {"id", "label", "host", "port", "encryption", "username", "status", "auth_type",
                          "oauth_connected", "has_password", "folder", "quarantine_folder",
                          "auto_quarantine_min_score", "last_test_ok", "last_test_at", "last_test_detail", "created_at"})
    EXPECT_TRUE(items[0].contains(key)) << key;
  // The stored password must not come back in any form; has_password is what tells a client
  // whether one exists.
  EXPECT_FALSE(items[0].contains("password"));
  EXPECT_EQ(items[0]["status"], "active");
  EXPECT_EQ(items[1]["auto_quarantine_min_score"], 80);
  // Deleting is a change of status, so the row stays in the list, but its password is gone.
  EXPECT_EQ(items[2]["status"], "deleted");
  EXPECT_EQ(items[2]["has_password"], false);
}

// The free customer may hold one mailbox. The first create fills that place, the second is refused
// with 402 and the numbers behind it, and after the delete the very same request succeeds.
TEST_F(Mailboxes, CreateAppliesDefaultsAndThePlanLimitCountsLiveMailboxesOnly) {
  Api free = free_customer();
  // Port, encryption, folder and label are left out, so the values checked below come from the
  // service and not from the request.
  Res r = free.post("accounts", {{"host", "imap.web.de"}, {"username", "neu@web.de"}, {"password", "geheim-123"}});
  ASSERT_EQ(r.status, 201) << r.text;
  EXPECT_TRUE(r.ok());
  json item = r.body["item"];
  EXPECT_TRUE(item["id"].is_number_integer());
  EXPECT_EQ(item["port"], 993);
  EXPECT_EQ(item["encryption"], "ssl");
  EXPECT_EQ(item["folder"], "INBOX");
  EXPECT_TRUE(item["label"].is_null());
  EXPECT_EQ(item["has_password"], true);
  // Null means not tested yet. After a connection test the field holds 1 or 0, so clients have
  // three states to tell apart.
  EXPECT_TRUE(item["last_test_ok"].is_null());

  Res over = free.post("accounts", {{"host", "imap.gmx.net"}, {"username", "neu@gmx.de"}, {"password", "geheim-123"}});
  EXPECT_EQ(over.status, 402);
  EXPECT_EQ(over.error(), "plan_limit_reached");
  EXPECT_EQ(over.body["used"], 1);
  EXPECT_EQ(over.body["limit"], 1);

  // Asserted because the create below needs the freed place; without it, the final 201 would fail
  // for a misleading reason. Dumping the integer id gives the bare digits the path needs.
  ASSERT_EQ(free.del("accounts/" + item["id"].dump()).status, 200);
  EXPECT_EQ(free.post("accounts", {{"host", "imap.gmx.net"}, {"username", "neu@gmx.de"}, {"password", "geheim-123"}}).status, 201);
}

// Each row changes exactly one key of a body that is otherwise complete, so the error code can be
// put down to that key.
TEST_F(Mailboxes, CreateRefusesBadInput) {
  const json good = {{"host", "imap.example.org"}, {"username", "u@example.org"}, {"password", "pw-12345"}};
  struct Case {
    std::string key;
    // Because null is the marker for removal, this table can't express a body that sends an
    // explicit null.
    json value;  // null: remove the key
    std::string code;
  };
  // A host of blanks counts as missing. For the port, neither digits in a string nor a fraction is
  // converted, and 70000 lies above the highest TCP port, 65535.
  const std::vector<Case> cases = {
      {"host", nullptr, "missing_host"},       {"host", "  ", "missing_host"},
      {"username", nullptr, "missing_username"}, {"password", nullptr, "missing_password"},
      {"port", "993", "invalid_port"},         {"port", 70000, "invalid_port"},
      {"port", 1.5, "invalid_port"},           {"encryption", "starttls", "invalid_encryption"},
      {"label", 7, "invalid_label"},
  };
  for (const auto& c : cases) {
    // A fresh copy for every row; changing one shared body would pile the errors up and the first
    // of them would hide the rest.
    json body = good;
    if (c.value.is_null()) body.erase(c.key);
    else body[c.key] = c.value;
    Res r = api.post("accounts", body);
    EXPECT_EQ(r.status, 400) << c.key << "=" << c.value.dump() << " " << r.text;
    EXPECT_EQ(r.error(), c.code) << c.key << "=" << c.value.dump();
  }
  // Sent as raw text, since a json value could not carry broken syntax.
  EXPECT_EQ(api.post_raw("accounts", "{nope").error(), "invalid_json");
  // Nine refused rows and one unreadable body later, the count must still be the three seeded
  // mailboxes.
  EXPECT_EQ(api.get("accounts").body["items"].size(), 3u) << "a refused create left a mailbox behind";
}

// A mailbox of another customer answers 404, just like an id that does not exist, so the answer
// does not reveal that the id is taken.
TEST_F(Mailboxes, ReadAndChangeOnlyYourOwnMailboxes) {
  EXPECT_EQ(api.get("accounts/1").body["item"]["label"], "Privat");
  EXPECT_EQ(api.get("accounts/999").status, 404);
  // The number has more digits than a 64-bit integer can hold. It has to end as not found too, not
  // as a server error or as a wrapped id that hits some other mailbox.
  EXPECT_EQ(api.get("accounts/99999999999999999999999").status, 404);
  Api free = free_customer();
  // The five requests are sent while the braced list is built, before the first pass of the loop.
  // The patch and the delete are therefore both over when the owner reads the label again below,
  // which shows that neither took effect.
  for (const auto& r : {free.get("accounts/1"), free.patch("accounts/1", {{"label", "x"}}), free.del("accounts/1"),
                        free.post("accounts/1/test"), free.post("accounts/1/pull")})
    EXPECT_EQ(r.status, 404) << r.text;
  EXPECT_EQ(api.get("accounts/1").body["item"]["label"], "Privat");
}

TEST_F(Mailboxes, PatchChangesSettingsAndRefusesWhatCannotChange) {
  // An empty label is stored as null, whereas an empty quarantine_folder, sent in the next patch,
  // stays an empty string. The two fields follow different rules, so don't unify them in passing.
  Res r = api.patch("accounts/1", {{"label", ""}, {"host", "imap.web.de"}, {"port", 993}, {"encryption", "ssl"},
                                   {"auto_quarantine_min_score", 85}, {"quarantine_folder", "Spam-Kivora"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.body["item"]["label"].is_null());
  EXPECT_EQ(r.body["item"]["auto_quarantine_min_score"], 85);
  EXPECT_EQ(r.body["item"]["quarantine_folder"], "Spam-Kivora");

  // Sending null switches the threshold off. Leaving the key out is a different thing, as the
  // later patches that send just a password show.
  r = api.patch("accounts/1", {{"auto_quarantine_min_score", nullptr}, {"quarantine_folder", ""}});
  EXPECT_TRUE(r.body["item"]["auto_quarantine_min_score"].is_null());
  EXPECT_EQ(r.body["item"]["quarantine_folder"], "");

  struct Case {
    json body;
    int status;
    std::string code;
  };
  // The braces nest as row, JSON object, key-value pair; taking one pair away changes what the
  // json constructor builds. The threshold 101 is just past the top of the scale, and "80" is
  // refused for being a string although its value would fit.
  const std::vector<Case> cases = {
      {{{"auto_quarantine_min_score", 101}}, 400, "invalid_auto_quarantine_min_score"},
      {{{"auto_quarantine_min_score", "80"}}, 400, "invalid_auto_quarantine_min_score"},
      {{{"username", "someone.else@web.de"}}, 400, "username_immutable"},
      {{{"port", 0}}, 400, "invalid_port"},
      {{{"encryption", "tls1.3"}}, 400, "invalid_encryption"},
  };
  for (const auto& c : cases) {
    Res bad = api.patch("accounts/1", c.body);
    EXPECT_EQ(bad.status, c.status) << c.body.dump();
    EXPECT_EQ(bad.error(), c.code) << c.body.dump();
  }
  // Mailbox 3 is the deleted one from the seed data. It can still be read in the list but not
  // changed.
  EXPECT_EQ(api.patch("accounts/3", {{"label", "x"}}).error(), "account_gone");
}

// Creating a mailbox does not check the login, so each row gets a 201 even with a wrong password
// or host. The separate test request makes the connection, and its outcome is then read back from
// the stored mailbox.
TEST_F(Mailboxes, ConnectionTestFollowsTheStoredSettingsAndIsRecorded) {
  struct Case {
    std::string host;
    std::string password;
    int status;
    std::string code;
  };
  // The last two rows use the same password as the good one, so their failure comes from the host
  // alone: one name has no domain, the other ends in .invalid, which is reserved and does not
  // resolve. Each password refused in this test contains "falsch".
  const std::vector<Case> cases = {
      {"imap.example.org", "richtig-123", 200, ""},
      {"imap.example.org", "ganz-falsch", 422, "auth_failed"},
      {"kein-server", "richtig-123", 422, "connect_failed"},
      {"mail.host.invalid", "richtig-123", 422, "connect_failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives every row its own user name, u0 to u3, so no row meets a mailbox left over
    // from the one before.
    Res created = api.post("accounts", {{"host", c.host}, {"username", "u" + std::to_string(n++) + "@example.org"},
                                        {"password", c.password}});
    ASSERT_EQ(created.status, 201) << created.text;
    std::string id = created.body["item"]["id"].dump();
    Res t = api.post("accounts/" + id + "/test");
    EXPECT_EQ(t.status, c.status) << c.host;
    // Read with a new request, so the checks cover what was saved and not just what the test
    // request answered.
    json after = api.get("accounts/" + id).body["item"];
    EXPECT_TRUE(after["last_test_at"].is_number()) << c.host;
    EXPECT_FALSE(std::string(after["last_test_detail"]).empty()) << c.host;
    if (c.code.empty()) {
      EXPECT_TRUE(t.ok());
      // The flag is the number 1 or 0, not a JSON boolean; the json comparison treats true and 1
      // as different.
      EXPECT_EQ(after["last_test_ok"], 1);
      EXPECT_EQ(after["status"], "active");
    } else {
      EXPECT_EQ(t.error(), c.code);
      EXPECT_TRUE(t.body["detail"].is_string());
      EXPECT_EQ(after["last_test_ok"], 0);
      EXPECT_EQ(after["status"], "error");
    }
    api.del("accounts/" + id);  // stay within the plan
  }
  // A new password mends the mailbox.
  Res c = api.post("accounts", {{"host", "imap.example.org"}, {"username", "z@example.org"}, {"password", "falsch-1"}});
  std::string id = c.body["item"]["id"].dump();
  // The same mailbox fails, gets a new password and then passes. This shows that the test reads
  // the stored password anew each time and that an earlier failure does not block later attempts.
  EXPECT_EQ(api.post("accounts/" + id + "/test").status, 422);
  api.patch("accounts/" + id, {{"password", "jetzt-richtig"}});
  EXPECT_EQ(api.post("accounts/" + id + "/test").status, 200);
}

// The new customer's road: a mailbox that has never been read brings its recent mail with the
// first good connection test, and only then; pulling goes on from there.
TEST_F(Mailboxes, FirstGoodTestBringsTheMailboxsRecentMailOnce) {
  Api free = free_customer();
  // Reads a single page of 100, so the size comparisons below hold as long as this mailbox has no
  // more than 100 mails.
  auto inbox = [&](const std::string& id) {
    return free.get("inbox/messages?account_id=" + id + "&per_page=100&page=1").body["items"];
  };
  Res created = free.post("accounts", {{"host", "imap.kivora.example"}, {"username", "Neu@kivora.example"},
                                       {"password", "falsch-getippt"}, {"label", "kivora.example"}, {"folder", "INBOX"}});
  ASSERT_EQ(created.status, 201) << created.text;
  EXPECT_EQ(created.body["item"]["username"], "Neu@kivora.example") << "the user name keeps its capitals";
  std::string id = created.body["item"]["id"].dump();
  // The failed attempt must not use up the first delivery; the good test further down still has to
  // bring the mail.
  ASSERT_EQ(free.post("accounts/" + id + "/test").status, 422);
  EXPECT_TRUE(inbox(id).empty()) << "a mailbox the service cannot log in to brings no mail";

  free.patch("accounts/" + id, {{"password", "richtig-123"}});
  ASSERT_EQ(free.post("accounts/" + id + "/test").status, 200);
  json first = inbox(id);
  ASSERT_GE(first.size(), 5u);
  int dangerous = 0;
  for (const auto& m : first) {
    EXPECT_FALSE(m["scan_verdict"].is_null()) << "synchronised mail is scanned";
    // The comparison yields a bool that is added as 0 or 1, so the sum is the number of dangerous
    // mails.
    dangerous += m["scan_verdict"] == "dangerous";
  }
  EXPECT_GT(dangerous, 0) << "the first mail already shows what the protection does";
  // The list is newest first, so front is the latest and back the oldest. They must lie more than
  // 86400 seconds, one day, apart.
  EXPECT_GT(first.front()["received_at"].get<int64_t>(), first.back()["received_at"].get<int64_t>() + 86400)
      << "the mail of the last days, not of one minute";

  ASSERT_EQ(free.post("accounts/" + id + "/test").status, 200);
  EXPECT_EQ(inbox(id).size(), first.size()) << "a later test fetches nothing";
  Res pulled = free.post("accounts/" + id + "/pull");
  // Duplicates are counted apart from fetched mail: with 3 fetched and 1 duplicate the inbox grows
  // by 3, not by 4.
  EXPECT_EQ(pulled.body["fetched"], 3);
  EXPECT_EQ(pulled.body["duplicates"], 1);
  EXPECT_EQ(inbox(id).size(), first.size() + 3) << "the pull goes on where the first mail ended";
}

TEST_F(Mailboxes, PullBringsNewMailAndCountsDuplicates) {
  // Taken before the pull, because the growth of the list is compared with the number the pull
  // reports.
  size_t before = all_messages("&account_id=1").size();
  Res r = api.post("accounts/1/pull");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.ok());
  int fetched = r.body["fetched"];
  EXPECT_GT(fetched, 0);
  // Scanning is part of the pull, so no fetched mail may be left waiting for a verdict.
  EXPECT_EQ(r.body["scanned"], fetched);
  EXPECT_TRUE(r.body["duplicates"].is_number_integer());
  json after = all_messages("&account_id=1");
  EXPECT_EQ(after.size(), before + static_cast<size_t>(fetched));
  // The new mail is listed first, already scanned.
  EXPECT_FALSE(after[0]["scan_verdict"].is_null());
  // Pulling on and on keeps delivering: the corpus comes round again as new mail.
  for (int i = 0; i < 5; ++i) EXPECT_GT(api.post("accounts/1/pull").body["fetched"].get<int>(), 0);
}

TEST_F(Mailboxes, DeletedMailboxKeepsItsMailButFetchesNoMore) {
  size_t before = all_messages("&account_id=1").size();
  // Without any mail the later comparison would be 0 against 0 and prove nothing.
  ASSERT_GT(before, 0u);
  Res d = api.del("accounts/1");
  ASSERT_EQ(d.status, 200);
  EXPECT_TRUE(d.ok());
  // A deleted mailbox can still be read by its id and answers 200 with a new status, not 404.
  json acct = api.get("accounts/1").body["item"];
  EXPECT_EQ(acct["status"], "deleted");
  EXPECT_EQ(acct["has_password"], false);
  EXPECT_EQ(all_messages("&account_id=1").size(), before);
  EXPECT_EQ(api.post("accounts/1/pull").error(), "account_gone");
  EXPECT_EQ(api.post("accounts/1/test").error(), "account_gone");
  // Its mail cannot be moved any more.
  json m = all_messages("&account_id=1")[0];
  EXPECT_EQ(api.post("inbox/messages/" + m["id"].dump() + "/quarantine").error(), "account_gone");
}

}  // namespace
}  // namespace dstest
