// The newsletter and sender side as the two views use it: the demo's own unsubscribe page, the
// risky newsletter of the demo data, and destroying a sender's mail across mailboxes.
#include "support.h"

namespace dstest {
namespace {

using Newsletters = Contract;

// Returns a copy of the first row whose key equals value, or a null json when none does. Rows are
// read through a const reference, so key has to exist in the rows searched: the const operator[]
// inserts nothing.
json find_by(const json& items, const char* key, const std::string& value) {
  for (auto& s : items)
    if (s[key] == value) return s;
  return nullptr;
}

// With no such subscription the result is null. Indexing that null, as the tests do with
// ["last_unsub"], gives null again, so a missing row shows up as a failed expectation.
json subscription(Api& api, const std::string& addr) {
  return find_by(api.get("subscriptions").body["items"], "from_addr", addr);
}

// filter is appended to the query string and must start with "&". Rows are matched on
// from_addr_lc, so addr has to be given in lower case.
json sender(Api& api, const std::string& addr, const std::string& filter = "") {
  return find_by(api.get("inbox/senders?account_id=0&page=1&per_page=100" + filter).body["items"], "from_addr_lc", addr);
}

// The path of a page address on this server, or "" when it points anywhere else.
std::string local_path(const json& url) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port());
  if (!url.is_string()) return "";
  std::string u = url.get<std::string>();
  return u.rfind(origin + "/", 0) == 0 ? u.substr(origin.size()) : "";
}

TEST_F(Newsletters, ManualUnsubscribeSendsTheUserToTheDemoPageWhichConfirms) {
  const std::string addr = "newsletter@spiegel.de";  // its page address comes only inside `api`
  Res r = api.post("subscriptions/unsubscribe", {{"from_addr", addr}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["needs_manual"], true);
  std::string path = local_path(r.body["api"]["manual_url"]);
  ASSERT_NE(path, "") << r.text;
  // The stored subscription must carry the same page as the answer, so the list can lead the user
  // back to it.
  EXPECT_EQ(local_path(subscription(api, addr)["last_unsub"]["manual_url"]), path);

  Res page = api.raw_get(path);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.header("Content-Type").find("text/html"), std::string::npos);
  EXPECT_NE(page.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(page.text.find("Demo-Abmeldeseite"), std::string::npos) << "it says what it is";
  EXPECT_NE(page.text.find(addr), std::string::npos);
  EXPECT_NE(page.text.find("Abmeldung bestätigen"), std::string::npos);
  // Opening the page changes nothing yet; the sender counts as unsubscribed after the POST below.
  EXPECT_EQ(sender(api, addr)["sender_unsubscribed"], false);

  // The confirmation answers 303 back to the same path, so a browser reloads the page with a GET
  // and a refresh does not post again.
  Res confirm = api.raw_post(path, json::object());
  EXPECT_EQ(confirm.status, 303);
  EXPECT_EQ(confirm.header("Location"), path);
  EXPECT_EQ(subscription(api, addr)["last_unsub"]["api_status"], "unsubscribed");
  EXPECT_EQ(sender(api, addr)["sender_unsubscribed"], true);
  Res after = api.raw_get(path);
  EXPECT_NE(after.text.find("Abgemeldet"), std::string::npos);
  EXPECT_EQ(after.text.find("<form"), std::string::npos) << "nothing left to confirm";
  EXPECT_EQ(api.post("subscriptions/unsubscribe", {{"from_addr", addr}}).body["already"], true);

  // A page that never was, or one from before a reset.
  EXPECT_EQ(api.raw_get("/demo/abmelden/0123456789abcdef0123").status, 404);
  // path still holds the page from before the reset, which must now be unknown to GET and POST
  // alike.
  reset();
  EXPECT_EQ(api.raw_get(path).status, 404);
  EXPECT_EQ(api.raw_post(path, json::object()).status, 404);
}

TEST_F(Newsletters, TheSeededPendingPageBelongsToThisServer) {
  std::string path = local_path(subscription(api, "newsletter@heise.de")["last_unsub"]["manual_url"]);
  ASSERT_NE(path, "");
  EXPECT_NE(api.raw_get(path).text.find("heise online"), std::string::npos);
}

// One of the sender's two mails is dangerous, so the row has to pass unsub_only alone and also
// combined with the dangerous filter.
TEST_F(Newsletters, DemoDataHasANewsletterSenderWithDangerousMail) {
  json s = sender(api, "news@praemien-club24.top", "&unsub_only=1");
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["has_unsub"], true);
  EXPECT_EQ(s["msg_count"], 2);
  EXPECT_EQ(s["dangerous_count"], 1);
  EXPECT_EQ(s["sender_blocked"], false) << "so that unsubscribing is what the user is tempted to do";
  EXPECT_TRUE(subscription(api, "news@praemien-club24.top")["last_unsub"].is_null());
  EXPECT_TRUE(sender(api, "news@praemien-club24.top", "&unsub_only=1&verdict=dangerous").is_object());
}

TEST_F(Newsletters, SenderPurgeCountsAMailboxThatCannotBeReachedAsFailed) {
  // The campaign sender writes to both mailboxes; the work mailbox's server is unreachable.
  const std::string addr = "sicherheit@sparkasse-kundenkonto.xyz";
  // Changing the host makes the mailbox unreachable while its mail stays listed, so the purge has
  // something to fail on.
  ASSERT_EQ(api.patch("accounts/2", {{"host", "imap.kaputt.invalid"}}).status, 200);
  json before = sender(api, addr);
  ASSERT_TRUE(before.is_object());
  int in_work = 0;
  // The comparison adds 1 for a match and 0 otherwise. The assertion after the loop keeps the test
  // from passing with nothing to fail.
  for (auto& m : all_messages("&account_id=2")) in_work += m["from_addr"] == addr;
  ASSERT_GT(in_work, 0);

  Res r = api.post("inbox/senders/purge", {{"from_addr", addr}});
  ASSERT_EQ(r.status, 200) << r.text;
  // The purge as a whole still reports ok; mails that could not be removed appear in the failed
  // count.
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.body["failed"], in_work);
  EXPECT_EQ(r.body["deleted"], before["msg_count"].get<int>() - in_work);
  EXPECT_EQ(sender(api, addr)["msg_count"], in_work) << "the unreachable mailbox keeps its mail";
  // The first history entry is taken as the purge just made, so the list has to come newest first.
  json log = api.get("actions?page=1&per_page=50").body["items"];
  EXPECT_EQ(log[0]["status"], "failed") << "the failure is in the history";
}

TEST_F(Newsletters, ListsAnnounceWhatACleanUpActsOnOverEveryMailbox) {
  // The campaign sender writes to both mailboxes; the lists show the private one.
  const std::string addr = "sicherheit@sparkasse-kundenkonto.xyz";
  int in_private = 0, in_work = 0;
  for (auto& m : all_messages("&account_id=1")) in_private += m["from_addr"] == addr;
  for (auto& m : all_messages("&account_id=2")) in_work += m["from_addr"] == addr;
  ASSERT_GT(in_private, 0);
  ASSERT_GT(in_work, 0);
  // This row is limited to mailbox 1: msg_count covers that mailbox, while purge_total adds the
  // mails elsewhere, because the purge below takes no account and works across both.
  json row = find_by(api.get("inbox/senders?account_id=1&page=1&per_page=100").body["items"], "from_addr_lc", addr);
  ASSERT_TRUE(row.is_object());
  EXPECT_EQ(row["msg_count"], in_private);
  EXPECT_EQ(row["purge_total"], in_private + in_work);
  EXPECT_EQ(row["purge_elsewhere"], in_work);
  Res r = api.post("inbox/senders/purge", {{"from_addr", addr}});
  EXPECT_EQ(r.body["deleted"], row["purge_total"]) << "the dialog named every mail that went";

  // A newsletter's clean-up leaves quarantined mail where it is, and the count says so.
  const std::string nl = "news@praemien-club24.top";
  // Read before the clean-up, since purge_total has to be the number announced beforehand.
  json sub = subscription(api, nl);
  ASSERT_TRUE(sub.is_object());
  Res moved = api.post("subscriptions/purge", {{"from_addr", nl}});
  EXPECT_EQ(moved.body["moved"], sub["purge_total"]) << moved.text;
}

TEST_F(Newsletters, ALiftedBlockIsNoLongerTheNewsletterOutcome) {
  const std::string addr = "news@praemien-club24.top";  // never unsubscribed
  Res block = api.post("inbox/senders/block", {{"from_addr", addr}});
  ASSERT_TRUE(block.ok()) << block.text;
  EXPECT_EQ(subscription(api, addr)["last_unsub"]["api_status"], "blocked");
  // dump() turns the numeric id into plain digits for the path. Deleting the rule is what lifts
  // the block, and a second delete finds nothing.
  ASSERT_EQ(api.del("rules/" + block.body["rule_id"].dump()).status, 200);
  EXPECT_TRUE(subscription(api, addr)["last_unsub"].is_null()) << "the badge goes with the block";
  EXPECT_EQ(api.del("rules/" + block.body["rule_id"].dump()).status, 404);
}

}  // namespace
}  // namespace dstest
