// Messages, the scanner's output, quarantine with undo, purge, rescan and the action log.
#include "support.h"

#include <algorithm>
#include <map>
#include <set>

namespace dstest {
namespace {

using Messages = Contract;

// Dumping a number gives bare digits that fit into a path. A string id would come out with its
// quotes.
std::string id_of(const json& j) { return j["id"].dump(); }

// A null or empty scan_reasons simply gives no passes and so false. The object check must come
// first, because indexing a const json value that is not an object by key throws.
bool has_reason(const json& m, const std::string& key) {
  for (const auto& r : m["scan_reasons"])
    if (r.is_object() && r["rule"] == key) return true;
  return false;
}

// Hands back a copy of the first match, or null if there is none. Reading a field of that null
// into a string throws, so a missing reason ends the calling test at that point.
json reason(const json& m, const std::string& key) {
  for (const auto& r : m["scan_reasons"])
    if (r.is_object() && r["rule"] == key) return r;
  return nullptr;
}

// Looks through the newest 200 log entries and returns null for an id outside them. A null result
// then fails the caller's comparison instead of matching by accident.
json action_by_id(Api& api, int64_t id) {
  json items = api.get("actions?page=1&per_page=200").body["items"];
  for (auto& a : items)
    if (a["id"] == id) return a;
  return nullptr;
}

TEST_F(Messages, ListIsNewestFirstPagedAndFilteredByMailbox) {
  Res r = api.get("inbox/messages?per_page=100");
  ASSERT_EQ(r.status, 200);
  json all = r.body["items"];
  ASSERT_GE(all.size(), 20u);
  // Equal numbers show that one page of 100 held everything, which the order and mailbox checks
  // below rely on.
  EXPECT_EQ(r.body["total"], all.size());
  std::set<int64_t> accounts;
  // Allows equal times, so mails received in the same second may stand in either order.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]["received_at"], all[i]["received_at"]) << i;
  for (auto& m : all) accounts.insert(m["account_id"].get<int64_t>());
  EXPECT_EQ(accounts.size(), 2u) << "without account_id every mailbox is listed";

  // With five per page, the first page holds rows 1 to 5 and the second rows 6 to 10. Index 4 of
  // the first is therefore the direct neighbour of index 0 of the second and may not be older.
  json p1 = api.get("inbox/messages?account_id=1&per_page=5&page=1").body;
  json p2 = api.get("inbox/messages?account_id=1&per_page=5&page=2").body;
  ASSERT_EQ(p1["items"].size(), 5u);
  EXPECT_EQ(p1["total"], p2["total"]);
  EXPECT_NE(p1["items"][0]["id"], p2["items"][0]["id"]);
  EXPECT_GE(p1["items"][4]["received_at"], p2["items"][0]["received_at"]);
  for (auto& m : p1["items"]) EXPECT_EQ(m["account_id"], 1);
  // A page past the end is an empty list, not an error.
  EXPECT_EQ(api.get("inbox/messages?account_id=1&per_page=5&page=999").body["items"].size(), 0u);
}

TEST_F(Messages, ListRefusesBadQueries) {
  struct Case {
    std::string query;
    int status;
    std::string code;
  };
  // Counting starts at one, so 0 and -1 are refused, and 1e3 is not read as 1000. A malformed
  // mailbox id is a 400, while a well-formed one that matches nothing is a 404.
  const std::vector<Case> cases = {
      {"per_page=abc", 400, "invalid_per_page"}, {"per_page=0", 400, "invalid_per_page"},
      {"page=-1", 400, "invalid_page"},          {"page=1e3", 400, "invalid_page"},
      {"account_id=x", 400, "invalid_account_id"}, {"account_id=999", 404, "account_not_found"},
  };
  for (const auto& c : cases) {
    Res r = api.get("inbox/messages?" + c.query);
    EXPECT_EQ(r.status, c.status) << c.query;
    EXPECT_EQ(r.error(), c.code) << c.query;
  }
  // A huge page size is capped rather than refused.
  EXPECT_EQ(api.get("inbox/messages?per_page=100000").status, 200);
}

TEST_F(Messages, DemoDataHoldsEveryVerdictWithItsRecordShape) {
  std::map<std::string, int> verdicts;
  for (auto& m : all_messages()) {
    // Mail without a verdict is counted under a name of its own, since null can't be converted to
    // a string. Map entries start at zero when first touched.
    verdicts[m["scan_verdict"].is_null() ? "unrated" : m["scan_verdict"].get<std::string>()]++;
    for (const char* key : {"id", "from_addr", "from_name", "subject", "received_at", "date_hdr", "fetched_at", "folder",
                            "scan_verdict", "scan_score", "scan_status", "scan_reasons", "quarantine_action_id",
                            "has_attachments", "attachment_count", "campaign_count", "body_fingerprint",
                            "body_preview", "llm_feedback", "sender_suggestion"})
      EXPECT_TRUE(m.contains(key)) << key;
    // Verdict and status go together: without a verdict the mail is pending, and with one the
    // score must lie between 0 and 100.
    if (m["scan_verdict"].is_null()) {
      EXPECT_EQ(m["scan_status"], "pending");
    } else {
      EXPECT_GE(m["scan_score"].get<int>(), 0);
      EXPECT_LE(m["scan_score"].get<int>(), 100);
    }
  }
  for (const char* v : {"clean", "suspicious", "dangerous"}) EXPECT_GE(verdicts[v], 2) << v;
  // Exactly one. The rescan test looks for its pending mail by the null verdict and needs it to be
  // there.
  EXPECT_EQ(verdicts["unrated"], 1);
}

TEST_F(Messages, TheFirstPageOfTheFirstMailboxShowsEveryStateOfTheInbox) {
  // The label is asserted so that a changed order in the seed data shows up here and not as a
  // puzzling count further down.
  json first = api.get("accounts").body["items"][0];
  ASSERT_EQ(first["label"], "Privat");
  const std::string mailbox = "account_id=" + first["id"].dump();
  json page = api.get("inbox/messages?" + mailbox + "&per_page=25&page=1").body["items"];
  // The addresses come from from_addr_lc but are compared with from_addr as listed, so the blocked
  // sender in the seed data counts here if its mail carries the address in lower case.
  std::set<std::string> blocked;
  json senders = api.get("inbox/senders?" + mailbox).body["items"];
  for (auto& s : senders)
    if (s["sender_blocked"] == true) blocked.insert(s["from_addr_lc"].get<std::string>());
  std::map<std::string, int> seen;
  int64_t largest_campaign = 0;
  for (auto& m : page) {
    // One mail can raise several counters: a dangerous one in quarantine adds to both "dangerous"
    // and "quarantined". The counts therefore don't add up to the size of the page.
    seen[m["scan_verdict"].is_null() ? "unrated" : m["scan_verdict"].get<std::string>()]++;
    if (!m["quarantine_action_id"].is_null()) seen["quarantined"]++;
    if (blocked.count(m["from_addr"].get<std::string>())) seen["blocked sender"]++;
    if (m["has_unsub"] == true) seen["newsletter"]++;
    largest_campaign = std::max(largest_campaign, m["campaign_count"].get<int64_t>());
  }
  for (const char* state : {"clean", "suspicious", "dangerous", "quarantined", "blocked sender", "newsletter"})
    EXPECT_GE(seen[state], 1) << state;
  EXPECT_EQ(seen["unrated"], 1);
  EXPECT_GE(largest_campaign, 3) << "a campaign of several mails";
}

TEST_F(Messages, ScannerExplainsWithTheKnownReasonKeys) {
  json phish = find_message([](const json& m) { return m["from_addr"] == "service@paypa1-secure.top"; });
  EXPECT_EQ(phish["scan_verdict"], "dangerous");
  for (const char* key : {"sender_spoof", "phish_keyword", "urgent_call_to_action", "suspicious_link", "llm_analysis"})
    EXPECT_TRUE(has_reason(phish, key)) << key;
  std::string analysis = reason(phish, "llm_analysis")["description"];
  // Two semicolons separate at least three parts, so the analysis has to give several findings and
  // not one sentence.
  EXPECT_GE(std::count(analysis.begin(), analysis.end(), ';'), 2) << analysis;
  // The suggestion names the list to put the sender on and the address to use, so a client can
  // offer the rule without working it out.
  EXPECT_EQ(phish["sender_suggestion"]["kind"], "blacklist");
  EXPECT_EQ(phish["sender_suggestion"]["from_addr"], "service@paypa1-secure.top");

  json invoice = find_message([](const json& m) { return m["from_addr"] == "rechnung@telekom.de"; });
  EXPECT_EQ(invoice["scan_verdict"], "clean");
  EXPECT_TRUE(has_reason(invoice, "known_service"));
  EXPECT_TRUE(invoice["has_attachments"]);

  json news = find_message([](const json& m) { return m["from_addr"] == "newsletter@heise.de"; });
  EXPECT_TRUE(has_reason(news, "known_newsletter"));

  // The same body several times in both mailboxes: one campaign, and only the first AI verdict was
  // fresh, the others came from the cache.
  json copies = json::array();
  for (auto& m : all_messages())
    if (m["from_addr"] == "sicherheit@sparkasse-kundenkonto.xyz") copies.push_back(m);
  ASSERT_EQ(copies.size(), 4u);
  std::set<int64_t> mailboxes;
  int fresh = 0;
  for (auto& c : copies) {
    // Each copy reports 4 although they are spread over two mailboxes, so a campaign is counted
    // across the customer's mailboxes.
    EXPECT_EQ(c["campaign_count"], 4);
    EXPECT_EQ(c["body_fingerprint"], copies[0]["body_fingerprint"]);
    mailboxes.insert(c["account_id"].get<int64_t>());
    // Adds 1 for a copy without the cache reason. Of four copies three must carry it, which leaves
    // 1.
    fresh += has_reason(c, "llm_cache_hit") ? 0 : 1;
  }
  EXPECT_EQ(mailboxes.size(), 2u);
  EXPECT_EQ(fresh, 1);
}

TEST_F(Messages, DetailAnswersTheRecordOr404) {
  json first = all_messages()[0];
  Res r = api.get("inbox/messages/" + id_of(first));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["item"]["id"], first["id"]);
  EXPECT_EQ(r.body["item"]["subject"], first["subject"]);
  EXPECT_EQ(api.get("inbox/messages/999999").status, 404);
  // The message exists, but for another customer it answers just like an unknown id.
  EXPECT_EQ(free_customer().get("inbox/messages/" + id_of(first)).status, 404);
}

TEST_F(Messages, QuarantineLogsAnUndoableActionAndUndoMovesItBack) {
  json m = find_message([](const json& x) { return x["from_addr"] == "daniel@growth-rankers.io"; });
  // If the seed data already had this mail in quarantine, the first request would be refused and
  // the rest would test nothing.
  ASSERT_TRUE(m["quarantine_action_id"].is_null());
  Res q = api.post("inbox/messages/" + id_of(m) + "/quarantine");
  ASSERT_EQ(q.status, 200) << q.text;
  EXPECT_TRUE(q.ok());

  json after = api.get("inbox/messages/" + id_of(m)).body["item"];
  // The message stores the id of the log entry that moved it. That id is the link for undo, and it
  // is compared with the newest entry below.
  ASSERT_TRUE(after["quarantine_action_id"].is_number_integer());
  EXPECT_NE(after["folder"], "INBOX");
  // Quarantined mail stays listed; the client hides it itself.
  bool listed = false;
  for (auto& x : all_messages()) listed = listed || x["id"] == m["id"];
  EXPECT_TRUE(listed);

  json newest = api.get("actions?page=1&per_page=50").body["items"][0];
  EXPECT_EQ(newest["id"], after["quarantine_action_id"]);
  EXPECT_EQ(newest["action"], "quarantine");
  EXPECT_EQ(newest["status"], "done");
  // Log entries tell apart what a person asked for and what the service did by itself, which is
  // marked "auto".
  EXPECT_NE(newest["actor"], "auto");
  // The entry carries its own copy of subject, sender and verdict, taken at the time of the
  // action.
  EXPECT_EQ(newest["subject_snap"], m["subject"]);
  EXPECT_EQ(newest["from_addr_snap"], m["from_addr"]);
  EXPECT_EQ(newest["verdict_snap"], m["scan_verdict"]);
  EXPECT_EQ(newest["undo_available"], true);
  // The undo window is one day: undo_until minus created_at must be 86400 seconds, with one second
  // of tolerance.
  EXPECT_NEAR(newest["undo_until"].get<double>() - newest["created_at"].get<double>(), 86400, 1);

  EXPECT_EQ(api.post("inbox/messages/" + id_of(m) + "/quarantine").error(), "already_quarantined");

  Res u = api.post("actions/" + newest["id"].dump() + "/undo");
  ASSERT_EQ(u.status, 200) << u.text;
  json back = api.get("inbox/messages/" + id_of(m)).body["item"];
  EXPECT_TRUE(back["quarantine_action_id"].is_null());
  EXPECT_EQ(back["folder"], "INBOX");
  // Undoing changes the old entry in place and also writes a new one, undo_quarantine, which then
  // stands first in the log.
  json undone = action_by_id(api, newest["id"]);
  EXPECT_EQ(undone["status"], "undone");
  EXPECT_TRUE(undone["undone_at"].is_number());
  EXPECT_EQ(undone["undo_available"], false);
  EXPECT_EQ(api.get("actions?page=1&per_page=1").body["items"][0]["action"], "undo_quarantine");
  // The status "undone" closes the entry for good, so a second undo can't move the mail again.
  EXPECT_EQ(api.post("actions/" + newest["id"].dump() + "/undo").error(), "already_undone_or_failed");
}

TEST_F(Messages, UndoRefusalsCarryTheirCodes) {
  // Quarantine two mails, then let one window close and purge the other mail.
  json a = find_message([](const json& x) { return x["from_addr"] == "lena.schmidt@gmail.com"; });
  json b = find_message([](const json& x) { return x["from_addr"] == "max.becker@posteo.de"; });
  // The first mail stays in quarantine for the expiry check at the end. The second is quarantined
  // and then purged, so that its quarantine entry is left without a mail to bring back.
  int64_t qa = api.post("inbox/messages/" + id_of(a) + "/quarantine").body["action_id"];
  int64_t qb = api.post("inbox/messages/" + id_of(b) + "/quarantine").body["action_id"];
  int64_t purge = api.post("inbox/messages/" + id_of(b) + "/purge").body["action_id"];
  // Two different refusals: the quarantine could be undone in principle but its mail is gone,
  // while a purge can't be undone at all.
  EXPECT_EQ(api.post("actions/" + std::to_string(qb) + "/undo").error(), "target_uid_unknown");
  EXPECT_EQ(api.post("actions/" + std::to_string(purge) + "/undo").error(), "not_undoable");
  EXPECT_EQ(action_by_id(api, purge)["undo_available"], false);
  EXPECT_EQ(api.post("actions/999999/undo").status, 404);
  // Must run before the clock moves. The window is still open here, so the 404 comes from the
  // wrong customer and not from expiry.
  EXPECT_EQ(free_customer().post("actions/" + std::to_string(qa) + "/undo").status, 404);

  // One second more than the window of 86400 seconds.
  advance_clock(86401);
  api.login();  // the access token has long expired by now
  EXPECT_EQ(action_by_id(api, qa)["undo_available"], false);
  Res late = api.post("actions/" + std::to_string(qa) + "/undo");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(late.error(), "undo_expired");
}

TEST_F(Messages, SeededHistoryShowsEveryOutcome) {
  json items = api.get("actions?page=1&per_page=50").body["items"];
  std::set<std::string> seen;
  for (auto& a : items) {
    // Joins action, status and actor into one key such as "purge/done/auto", so the list below
    // checks combinations and not the three values one by one.
    seen.insert(a["action"].get<std::string>() + "/" + a["status"].get<std::string>() + "/" + a["actor"].get<std::string>());
    if (a["status"] == "failed") {
      EXPECT_FALSE(std::string(a["error_detail"]).empty());
    }
  }
  for (const char* s : {"quarantine/done/user", "quarantine/done/auto", "quarantine/undone/user", "quarantine/failed/user",
                        "undo_quarantine/done/user", "purge/done/auto"})
    EXPECT_TRUE(seen.count(s)) << s;
  bool expired = false;
  for (auto& a : items)
    expired = expired || (a["action"] == "quarantine" && a["status"] == "done" && a["undo_available"] == false);
  EXPECT_TRUE(expired) << "a quarantine whose undo window has closed";
}

TEST_F(Messages, QuarantineOfMailGoneFromTheServerFailsAndIsLogged) {
  json gone = find_message([](const json& x) { return x["from_addr"] == "support@apple-id-verifizierung.top"; });
  Res r = api.post("inbox/messages/" + id_of(gone) + "/quarantine");
  // The service finds out that the mail is missing when it tries to move it. The attempt is
  // refused but still leaves a failed entry with a reason in the log.
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.error(), "source_mail_gone");
  json last = api.get("actions?page=1&per_page=1").body["items"][0];
  EXPECT_EQ(last["status"], "failed");
  EXPECT_FALSE(std::string(last["error_detail"]).empty());
  // A failed move must not mark the message, or a later attempt would be turned away as already
  // quarantined.
  EXPECT_TRUE(api.get("inbox/messages/" + id_of(gone)).body["item"]["quarantine_action_id"].is_null());
}

TEST_F(Messages, MailboxThatCannotConnectFailsMovesAndLogsThem) {
  json m = all_messages("&account_id=1")[0];
  // Saving a wrong password succeeds; it shows when a move needs the connection. Moves answer
  // connect_failed here, while the connection test reports a wrong password as auth_failed.
  api.patch("accounts/1", {{"password", "jetzt-falsch"}});
  for (const std::string action : {"quarantine", "purge"}) {
    Res r = api.post("inbox/messages/" + id_of(m) + "/" + action);
    EXPECT_EQ(r.error(), "connect_failed") << action;
    json last = api.get("actions?page=1&per_page=1").body["items"][0];
    EXPECT_EQ(last["action"], action);
    EXPECT_EQ(last["status"], "failed");
    // The detail is German text for people to read. Only one word is looked for, so the rest of
    // the sentence can change.
    EXPECT_NE(std::string(last["error_detail"]).find("Verbindung"), std::string::npos);
  }
  json still = api.get("inbox/messages/" + id_of(m)).body["item"];
  EXPECT_TRUE(still["quarantine_action_id"].is_null());
  api.patch("accounts/1", {{"password", "wieder-gut-123"}});
  // The same mail can be moved once the password is right, which also proves that the failed purge
  // did not remove it.
  EXPECT_EQ(api.post("inbox/messages/" + id_of(m) + "/quarantine").status, 200);
}

TEST_F(Messages, PurgeRemovesTheMailForGood) {
  json m = all_messages()[3];
  Res r = api.post("inbox/messages/" + id_of(m) + "/purge");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(api.get("inbox/messages/" + id_of(m)).status, 404);
  // After a purge the record is gone, so both moves answer not_found and not a code about the
  // state of the mail.
  EXPECT_EQ(api.post("inbox/messages/" + id_of(m) + "/purge").error(), "not_found");
  EXPECT_EQ(api.post("inbox/messages/" + id_of(m) + "/quarantine").error(), "not_found");
  json last = api.get("actions?page=1&per_page=1").body["items"][0];
  EXPECT_EQ(last["action"], "purge");
  // With no end of an undo window, the entry can't be taken for one that could be undone.
  EXPECT_TRUE(last["undo_until"].is_null());
}

TEST_F(Messages, RescanRatesPendingMailUsesTheCacheAndHonoursNewRules) {
  json pending = find_message([](const json& x) { return x["scan_verdict"].is_null(); });
  Res r = api.post("inbox/messages/" + id_of(pending) + "/rescan");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.ok());
  json item = r.body["item"];
  EXPECT_EQ(item["id"], pending["id"]);
  EXPECT_EQ(item["scan_status"], "done");
  EXPECT_FALSE(item["scan_verdict"].is_null());
  // The first scan of this mail has to be a fresh one. The second finds the stored result and says
  // so, and the equal scores show that the cache does not change the rating.
  EXPECT_FALSE(has_reason(item, "llm_cache_hit"));
  json again = api.post("inbox/messages/" + id_of(pending) + "/rescan").body["item"];
  EXPECT_TRUE(has_reason(again, "llm_cache_hit"));
  EXPECT_EQ(again["scan_score"], item["scan_score"]) << "the scanner is deterministic";

  json cold = find_message([](const json& x) { return x["from_addr"] == "hello@leadboost-agentur.de"; });
  // The rule is in place before the rescan, so the verdict that comes back already takes it into
  // account.
  api.post("rules", {{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", "hello@leadboost-agentur.de"}});
  json black = api.post("inbox/messages/" + id_of(cold) + "/rescan").body["item"];
  EXPECT_EQ(black["scan_verdict"], "dangerous");
  EXPECT_TRUE(has_reason(black, "customer_blacklist"));
  EXPECT_TRUE(black["quarantine_action_id"].is_null()) << "a rescan judges, it does not move mail";

  json phish = find_message([](const json& x) { return x["from_addr"] == "service@paypa1-secure.top"; });
  // This mail is rated dangerous as seeded. A whitelist rule on its domain, written without an at
  // sign, outweighs all those findings and makes it clean.
  api.post("rules", {{"kind", "whitelist"}, {"match_type", "from_domain"}, {"pattern", "paypa1-secure.top"}});
  json white = api.post("inbox/messages/" + id_of(phish) + "/rescan").body["item"];
  EXPECT_EQ(white["scan_verdict"], "clean");
  EXPECT_TRUE(has_reason(white, "customer_whitelist"));
  EXPECT_TRUE(white["sender_suggestion"].is_null()) << "no suggestion once a rule decides the sender";

  EXPECT_EQ(api.post("inbox/messages/999999/rescan").status, 404);
}

TEST_F(Messages, LlmFeedbackIsStoredOnTheMessage) {
  json m = all_messages()[0];
  std::string path = "inbox/messages/" + id_of(m) + "/llm-feedback";
  EXPECT_EQ(api.post(path, {{"thumbs", "down"}, {"note", ""}}).status, 200);
  EXPECT_EQ(api.get("inbox/messages/" + id_of(m)).body["item"]["llm_feedback"]["thumbs"], "down");
  // A second vote replaces the first; the message holds one current value and not a history.
  EXPECT_EQ(api.post(path, {{"thumbs", "up"}, {"note", ""}}).status, 200);
  EXPECT_EQ(api.get("inbox/messages/" + id_of(m)).body["item"]["llm_feedback"]["thumbs"], "up");
  EXPECT_EQ(api.post(path, {{"thumbs", "sideways"}}).error(), "invalid_thumbs");
  // An empty object is valid JSON, so the refusal is about the missing key. A value that is
  // present but unknown has a code of its own.
  EXPECT_EQ(api.post(path, json::object()).error(), "missing_thumbs");
  EXPECT_EQ(api.post("inbox/messages/999999/llm-feedback", {{"thumbs", "up"}}).status, 404);
}

TEST_F(Messages, NewMailMeetsRulesAndTheMailboxThreshold) {
  // The next pull of the private mailbox brings a bank phish, a Zalando newsletter and a mail from Lena.
  api.post("rules", {{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", "Lena.Schmidt@gmail.com"}});
  api.post("rules", {{"kind", "blacklist"}, {"match_type", "from_domain"}, {"pattern", "news.zalando.de"}, {"action", "purge"}});
  // Rules and threshold must be set before the pull, because they are applied as the mail arrives.
  api.patch("accounts/1", {{"auto_quarantine_min_score", 70}});
  // Finds the highest id in the log before the pull. Ids grow, so whatever lies above it
  // afterwards was caused by the pull.
  int64_t last_action = 0;
  json before = api.get("actions?page=1&per_page=200").body["items"];
  for (auto& a : before) last_action = std::max(last_action, a["id"].get<int64_t>());
  Res pull = api.post("accounts/1/pull");
  ASSERT_EQ(pull.status, 200);
  // Counts the mail that its rule purges at once as well: of 3 fetched, two end in quarantine and
  // one is gone.
  ASSERT_EQ(pull.body["fetched"], 3);

  json lena = find_message([](const json& x) { return x["subject"] == "Kino am Freitag?"; });
  EXPECT_EQ(lena["scan_verdict"], "dangerous");
  EXPECT_TRUE(has_reason(lena, "customer_blacklist"));
  EXPECT_TRUE(lena["quarantine_action_id"].is_number_integer());

  for (auto& m : all_messages()) EXPECT_NE(m["subject"], "Deine Favoriten sind im Sale") << "purged by its rule";

  json bank = find_message([](const json& x) { return x["from_addr"] == "kundenservice@vb-sicherheitscenter.top"; });
  // No rule names this sender, so the score, which must reach the threshold of 70, is what moves
  // it.
  EXPECT_GE(bank["scan_score"].get<int>(), 70);
  EXPECT_TRUE(bank["quarantine_action_id"].is_number_integer()) << "over the mailbox threshold";

  // A multiset keeps repeats but ignores order. A plain set would merge the two quarantines and
  // miss it if one were lacking.
  std::multiset<std::string> fresh;
  json recent = api.get("actions?page=1&per_page=20").body["items"];
  for (auto& a : recent)
    if (a["id"].get<int64_t>() > last_action) {
      EXPECT_EQ(a["actor"], "auto");
      fresh.insert(a["action"].get<std::string>());
    }
  EXPECT_EQ(fresh, (std::multiset<std::string>{"quarantine", "quarantine", "purge"}));
}

TEST_F(Messages, ActionLogIsPagedFilteredAndTrimmedToTheFreePlansRetention) {
  json all = api.get("actions?page=1&per_page=50").body;
  // Null means that this customer's log is not trimmed by age.
  EXPECT_TRUE(all["retention_days"].is_null());
  ASSERT_GE(all["items"].size(), 4u);
  for (size_t i = 1; i < all["items"].size(); ++i)
    EXPECT_GE(all["items"][i - 1]["created_at"], all["items"][i]["created_at"]);
  json p2 = api.get("actions?page=2&per_page=2").body;
  EXPECT_EQ(p2["total"], all["total"]);
  // Page 2 with two entries per page skips (2 - 1) * 2 = 2 entries, so it starts at index 2 of the
  // full list.
  EXPECT_EQ(p2["items"][0]["id"], all["items"][2]["id"]);
  json second = api.get("actions?page=1&per_page=50&account_id=2").body["items"];
  EXPECT_GT(second.size(), 0u);
  for (auto& a : second) EXPECT_EQ(a["account_id"], 2);
  EXPECT_EQ(api.get("actions?per_page=x").status, 400);

  Api free = free_customer();
  Res created = free.post("accounts", {{"host", "imap.web.de"}, {"username", "neu@web.de"}, {"password", "pw-123456"}});
  std::string acct = created.body["item"]["id"].dump();
  free.post("accounts/" + acct + "/pull");
  json mail = free.get("inbox/messages?per_page=1").body["items"][0];
  free.post("inbox/messages/" + id_of(mail) + "/quarantine");
  json log = free.get("actions?page=1&per_page=50").body;
  EXPECT_EQ(log["retention_days"], 30);
  // The quarantine is the one entry; creating the mailbox and pulling its mail added none.
  EXPECT_EQ(log["total"], 1);
  // 31 days is one day more than the 30 the plan keeps.
  advance_clock(31 * 86400);
  // The clock jump outlasts the access token, so a new login is needed before the log can be read.
  free.login(kNew);
  log = free.get("actions?page=1&per_page=50").body;
  // The total drops as well, so expired entries are left out of the count and not merely hidden
  // from the page.
  EXPECT_EQ(log["total"], 0);
  EXPECT_EQ(log["items"].size(), 0u);
}

}  // namespace
}  // namespace dstest
