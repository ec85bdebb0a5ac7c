// Rules, senders, newsletter subscriptions and manual scans.
#include "support.h"

#include <set>

namespace dstest {
namespace {

using Protection = Contract;

// Looks through the senders of both mailboxes (account_id=0) and returns a copy of the row, or
// null when the address is not listed. The copy is a snapshot, so tests call this again after each
// change. addr must be in lower case.
json sender(Api& api, const std::string& addr) {
  json items = api.get("inbox/senders?account_id=0&page=1&per_page=100").body["items"];
  for (auto& s : items)
    if (s["from_addr_lc"] == addr) return s;
  return nullptr;
}

// The demo sends "needs_manual" to an unsubscribe page of devservice's own.
bool demo_unsub_page(const json& url) {
  // The type check comes first because get<std::string>() throws on null. After it, rfind at
  // position 0 tests that the address starts with this server's page prefix; what follows the
  // prefix is not examined.
  return url.is_string() && url.get<std::string>().rfind("http://127.0.0.1:" + std::to_string(port()) + "/demo/abmelden/", 0) == 0;
}

// Returns null when the address is not in the list, which the purge test uses as proof that a
// newsletter is gone.
json subscription(Api& api, const std::string& addr) {
  json items = api.get("subscriptions").body["items"];
  for (auto& s : items)
    if (s["from_addr"] == addr) return s;
  return nullptr;
}

TEST_F(Protection, RulesAreCreatedListedAndDeleted) {
  // The pattern is given untidy on purpose: surrounding blanks, the leading "*@" and the capitals
  // have to go, so " *@Spam.Example " is stored as "spam.example". The note is only trimmed and
  // keeps its capital.
  Res r = api.post("rules", {{"kind", "blacklist"}, {"match_type", "from_domain"}, {"pattern", " *@Spam.Example "},
                             {"note", " Notiz "}, {"action", "purge"}});
  ASSERT_EQ(r.status, 201) << r.text;
  json item = r.body["item"];
  EXPECT_EQ(item["pattern"], "spam.example");
  EXPECT_EQ(item["note"], "Notiz");
  EXPECT_EQ(item["action"], "purge");
  EXPECT_TRUE(item["created_at"].is_string());

  json list = api.get("rules").body;
  EXPECT_TRUE(list["ok"]);
  // A new rule has to stand at the top of the list.
  EXPECT_EQ(list["items"][0]["id"], item["id"]);
  for (auto& x : list["items"]) EXPECT_TRUE(x["created_at"].is_string());

  EXPECT_EQ(api.del("rules/" + item["id"].dump()).status, 200);
  Res again = api.del("rules/" + item["id"].dump());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.error(), "not_found");
  EXPECT_EQ(free_customer().del("rules/1").status, 404) << "another customer's rule";
  // Four is the number of rules in the demo data: the created rule is gone again, and the refused
  // delete of the other customer removed nothing.
  EXPECT_EQ(api.get("rules").body["items"].size(), 4u);
}

// Each body is wrong in one respect, so the code returned can be tied to that field. A pattern
// that is absent, empty or blank counts as empty, while one of the wrong type is invalid. An
// absent kind has a code of its own, apart from an unknown kind.
TEST_F(Protection, RuleRefusals) {
  struct Case {
    json body;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", ""}}, "empty_pattern"},
      {{{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "   "}}, "empty_pattern"},
      {{{"kind", "whitelist"}, {"match_type", "from_addr"}}, "empty_pattern"},
      {{{"kind", "greylist"}, {"match_type", "from_addr"}, {"pattern", "a@b.c"}}, "invalid_kind"},
      {{{"kind", "blacklist"}, {"match_type", "regex"}, {"pattern", ".*"}}, "invalid_match_type"},
      {{{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", "a@b.c"}, {"action", "burn"}}, "invalid_action"},
      {{{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", 5}}, "invalid_pattern"},
      {{{"match_type", "from_addr"}, {"pattern", "a@b.c"}}, "missing_kind"},
  };
  for (const auto& c : cases) {
    Res r = api.post("rules", c.body);
    // The body is printed on failure because the cases share this one loop.
    EXPECT_EQ(r.status, 400) << c.body.dump();
    EXPECT_EQ(r.error(), c.code) << c.body.dump();
  }
  // Still the four seeded rules, so no refused body left a rule behind.
  EXPECT_EQ(api.get("rules").body["items"].size(), 4u);
}

TEST_F(Protection, FreePlanRuleLimitAnswers402WithNumbers) {
  // This customer starts without rules, so ten creations reach the limit of ten exactly. The
  // number in the pattern keeps the rules distinct, and a repeated one could not blur the count.
  Api free = free_customer();
  for (int i = 0; i < 10; ++i)
    ASSERT_EQ(free.post("rules", {{"kind", "blacklist"}, {"match_type", "subject_contains"}, {"pattern", "spam" + std::to_string(i)}}).status, 201);
  // The eleventh rule is a whitelist entry while the first ten are blacklist entries: both kinds
  // draw on the same allowance.
  Res over = free.post("rules", {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "x@y.de"}});
  EXPECT_EQ(over.status, 402);
  EXPECT_EQ(over.error(), "plan_limit_reached");
  EXPECT_EQ(over.body["used"], 10);
  EXPECT_EQ(over.body["limit"], 10);
  // Blocking a sender is a rule too.
  EXPECT_EQ(free.post("inbox/senders/block", {{"from_addr", "x@y.de"}}).status, 402);
}

TEST_F(Protection, SenderFiltersSelectTheRightRows) {
  struct Case {
    std::string query;
    // Checked against each returned row. It reads through a const json, so the fields it names
    // have to be present in the row.
    std::function<bool(const json&)> holds;
  };
  // The search ignores case, as ZALANDO finds a lower-case address. It also looks beyond the
  // address, since "Weihnachten" does not occur in the one it has to find.
  const std::vector<Case> cases = {
      {"&verdict=dangerous", [](const json& s) { return s["dangerous_count"] > 0; }},
      {"&verdict=suspicious", [](const json& s) { return s["suspicious_count"] > 0; }},
      {"&verdict=risky", [](const json& s) { return s["dangerous_count"] > 0 || s["suspicious_count"] > 0; }},
      {"&verdict=unscanned", [](const json& s) { return s["pending_count"] > 0; }},
      {"&unsub_only=1", [](const json& s) { return s["has_unsub"] == true; }},
      {"&q=ZALANDO", [](const json& s) { return std::string(s["from_addr"]).find("zalando") != std::string::npos; }},
      {"&q=Weihnachten", [](const json& s) { return s["from_addr"] == "gerda.hoffmann@web.de"; }},
  };
  Res all = api.get("inbox/senders?account_id=0&page=1&per_page=100");
  ASSERT_EQ(all.status, 200);
  size_t total = all.body["items"].size();
  // Total counts the rows before paging. It can equal the rows received because 100 per page is
  // enough for the demo data.
  EXPECT_EQ(all.body["total"], total);
  for (const auto& c : cases) {
    Res r = api.get("inbox/senders?account_id=0&page=1&per_page=100" + c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    json items = r.body["items"];
    // A filter must return something, but fewer rows than the unfiltered list. Without these two
    // bounds an empty answer would pass the loop below unchecked, and an ignored filter could go
    // unnoticed.
    EXPECT_GT(items.size(), 0u) << c.query;
    EXPECT_LT(items.size(), total) << c.query;
    for (auto& s : items) EXPECT_TRUE(c.holds(s)) << c.query << " " << s.dump();
  }
  json one = api.get("inbox/senders?account_id=1&page=1&per_page=100").body["items"];
  EXPECT_LT(one.size(), total);
  EXPECT_EQ(api.get("inbox/senders?account_id=0&page=1&per_page=100&verdict=bad").error(), "invalid_verdict");
  // Two senders per page must give exactly two rows, which shows that per_page is applied.
  EXPECT_EQ(api.get("inbox/senders?account_id=0&page=1&per_page=2").body["items"].size(), 2u);
}

// The flags on a row are derived from the rules: a blocked sender also names the rule that blocks
// it, and an unblocked one has null there.
TEST_F(Protection, SenderRowCountsAndRuleFlags) {
  json s = sender(api, "sicherheit@sparkasse-kundenkonto.xyz");
  ASSERT_TRUE(s.is_object());
  EXPECT_EQ(s["msg_count"], 4);
  EXPECT_EQ(s["dangerous_count"], 4);
  EXPECT_EQ(s["latest_subject"], "Ihr Konto wurde vorübergehend gesperrt");
  EXPECT_EQ(s["sender_blocked"], false);
  EXPECT_TRUE(s["block_rule_id"].is_null());

  json blocked = sender(api, "deals@mega-deals-24.top");
  EXPECT_EQ(blocked["sender_blocked"], true);
  EXPECT_TRUE(blocked["block_rule_id"].is_number_integer());
  // The row has to reflect rules that match the whole domain, not just those naming the exact
  // address.
  json work = sender(api, "j.weber@firma-beispiel.de");
  EXPECT_EQ(work["sender_whitelisted"], true) << "a domain rule allows the address";
  EXPECT_EQ(sender(api, "newsletter@news.zalando.de")["sender_unsubscribed"], true);
}

TEST_F(Protection, BlockingFlipsTheSenderAndDeletingTheRuleFlipsItBack) {
  const std::string addr = "sicherheit@sparkasse-kundenkonto.xyz";
  // Sent in mixed case, while the row is looked up in lower case: the block has to apply whatever
  // the spelling.
  Res b = api.post("inbox/senders/block", {{"from_addr", "Sicherheit@Sparkasse-Kundenkonto.xyz"}});
  ASSERT_EQ(b.status, 200) << b.text;
  EXPECT_EQ(b.body["existed"], false);
  json s = sender(api, addr);
  EXPECT_EQ(s["sender_blocked"], true);
  EXPECT_EQ(s["block_rule_id"], b.body["rule_id"]);
  // Blocking the same address again finds the rule made above and reports it as existing.
  EXPECT_EQ(api.post("inbox/senders/block", {{"from_addr", addr}}).body["existed"], true);

  // The id is taken from the sender's row rather than from the block answer, so this also proves
  // that the row's id is usable for lifting the block.
  ASSERT_EQ(api.del("rules/" + s["block_rule_id"].dump()).status, 200);
  s = sender(api, addr);
  EXPECT_EQ(s["sender_blocked"], false);
  EXPECT_TRUE(s["block_rule_id"].is_null());

  // An allow rule for the exact address has to appear on the row with its id, in the same way as a
  // block rule does.
  Res allow = api.post("rules", {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", addr}, {"note", "Aus Absender-Liste"}});
  EXPECT_EQ(sender(api, addr)["whitelist_rule_id"], allow.body["item"]["id"]);
  EXPECT_EQ(api.post("inbox/senders/block", json::object()).error(), "missing_from_addr");
  EXPECT_EQ(api.post("inbox/senders/block", {{"from_addr", "kein-at"}}).error(), "invalid_from_addr");
}

TEST_F(Protection, SenderPurgeDeletesEveryMailOfTheSender) {
  const std::string addr = "sicherheit@sparkasse-kundenkonto.xyz";
  Res r = api.post("inbox/senders/purge", {{"from_addr", addr}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.body["deleted"], 4);
  EXPECT_EQ(r.body["failed"], 0);
  // A sender without mail has no row left, so the lookup gives null rather than a row with a count
  // of 0.
  EXPECT_TRUE(sender(api, addr).is_null());
  for (auto& m : all_messages()) EXPECT_NE(m["from_addr"], addr);
  // Purging a sender who has nothing left is no error; it deletes 0 mails.
  EXPECT_EQ(api.post("inbox/senders/purge", {{"from_addr", addr}}).body["deleted"], 0);
}

TEST_F(Protection, SubscriptionsShowEveryUnsubscribeState) {
  Res r = api.get("subscriptions");
  ASSERT_EQ(r.status, 200);
  std::set<std::string> states;
  for (auto& s : r.body["items"]) {
    for (const char* key : {"from_addr", "from_name", "msg_count", "latest_at", "last_unsub"}) EXPECT_TRUE(s.contains(key)) << key;
    // A newsletter that was never unsubscribed has null in last_unsub and adds no state.
    if (s["last_unsub"].is_object()) states.insert(s["last_unsub"]["api_status"].get<std::string>());
  }
  // The sets are compared whole, so a missing state fails the test just as an unexpected one does.
  EXPECT_EQ(states, (std::set<std::string>{"unsubscribed", "needs_manual", "blocked", "failed", "unknown", "smtp_not_configured"}));
  EXPECT_TRUE(demo_unsub_page(subscription(api, "newsletter@heise.de")["last_unsub"]["manual_url"]));
  json work = api.get("subscriptions?account_id=2").body["items"];
  // The loop body runs only if the work mailbox lists a newsletter, and then reports each one; an
  // empty list passes.
  for (auto& s : work) ADD_FAILURE() << "no newsletter in the work mailbox: " << s;
}

TEST_F(Protection, UnsubscribeOutcomes) {
  struct Case {
    std::string addr;
    int status;
    std::function<void(const Res&)> check;
    // With an empty value the loop skips the lookup of the state.
    std::string state_after;  // api_status of last_unsub afterwards, empty: not listed
  };
  // The two manual cases differ in where the page address sits. An attempt that is already pending
  // (heise) has it at the top level and inside api, a new one (spiegel) has it inside api alone. A
  // failed attempt answers 422 but still has to be recorded as the last outcome.
  const std::vector<Case> cases = {
      {"news@ikea.com", 200, [](const Res& r) { EXPECT_TRUE(r.ok()); EXPECT_EQ(r.body["already"], false); }, "unsubscribed"},
      {"newsletter@news.zalando.de", 200, [](const Res& r) { EXPECT_TRUE(r.ok()); EXPECT_EQ(r.body["already"], true); }, "unsubscribed"},
      {"newsletter@heise.de", 200, [](const Res& r) {
         EXPECT_EQ(r.body["needs_manual"], true);
         EXPECT_TRUE(demo_unsub_page(r.body["manual_url"]));
         EXPECT_EQ(r.body["api"]["manual_url"], r.body["manual_url"]);
       }, "needs_manual"},
      {"newsletter@spiegel.de", 200, [](const Res& r) {
         EXPECT_EQ(r.body["needs_manual"], true);
         EXPECT_FALSE(r.body.contains("manual_url"));
         EXPECT_TRUE(demo_unsub_page(r.body["api"]["manual_url"]));
       }, "needs_manual"},
      {"deals@mega-deals-24.top", 422, [](const Res& r) { EXPECT_EQ(r.body["reason"], "endpoints_dead"); EXPECT_FALSE(r.ok()); }, "failed"},
      {"newsletter@bahn.de", 422, [](const Res& r) { EXPECT_EQ(r.error(), "smtp_not_configured"); }, "smtp_not_configured"},
      {"lena.schmidt@gmail.com", 422, [](const Res& r) { EXPECT_EQ(r.error(), "no_unsub_header"); }, ""},
      {"niemand@example.org", 404, [](const Res& r) { EXPECT_EQ(r.error(), "not_found"); }, ""},
  };
  for (const auto& c : cases) {
    Res r = api.post("subscriptions/unsubscribe", {{"from_addr", c.addr}});
    EXPECT_EQ(r.status, c.status) << c.addr << " " << r.text;
    c.check(r);
    if (!c.state_after.empty()) {
      EXPECT_EQ(subscription(api, c.addr)["last_unsub"]["api_status"], c.state_after) << c.addr;
    }
  }
  // The sender list has to agree with the subscription list about the successful case.
  EXPECT_EQ(sender(api, "news@ikea.com")["sender_unsubscribed"], true);
  EXPECT_EQ(api.post("subscriptions/unsubscribe", {{"from_addr", 3}}).error(), "invalid_from_addr");
}

TEST_F(Protection, FreePlanMonthlyUnsubscribeLimit) {
  Api free = free_customer();
  // The unsubscribe call answers 404 for an unknown sender, so this customer first needs a
  // mailbox, and the repeated pulls bring in the newsletters used below.
  Res acct = free.post("accounts", {{"host", "imap.web.de"}, {"username", "neu@web.de"}, {"password", "pw-123456"}});
  std::string id = acct.body["item"]["id"].dump();
  for (int i = 0; i < 8; ++i) free.post("accounts/" + id + "/pull");
  std::vector<std::string> counted = {"newsletter@news.zalando.de", "newsletter@heise.de", "newsletter@spiegel.de",
                                      "news@ikea.com", "noreply@medium.com"};
  // Any status below 400 will do here, since these senders end differently and a manual page
  // counts as an attempt too. The five addresses use up the limit of 5.
  for (auto& a : counted) EXPECT_LT(free.post("subscriptions/unsubscribe", {{"from_addr", a}}).status, 400) << a;
  // Opening the page of an attempt already counted again is the same attempt, even at the limit.
  Res again = free.post("subscriptions/unsubscribe", {{"from_addr", "newsletter@heise.de"}});
  EXPECT_EQ(again.status, 200) << again.text;
  EXPECT_EQ(again.body["needs_manual"], true);
  // A sixth address is a new attempt, so the plan limit answers with 402 before the sender's own
  // outcome matters.
  Res over = free.post("subscriptions/unsubscribe", {{"from_addr", "newsletter@bahn.de"}});
  EXPECT_EQ(over.status, 402);
  EXPECT_EQ(over.error(), "plan_limit_reached");
  EXPECT_EQ(over.body["used"], 5);
  EXPECT_EQ(over.body["limit"], 5);
  // An address already unsubscribed still answers, without counting.
  EXPECT_EQ(free.post("subscriptions/unsubscribe", {{"from_addr", "news@ikea.com"}}).body["already"], true);
}

TEST_F(Protection, SubscriptionPurgeMovesMailAndSetsAnAutoRule) {
  const std::string addr = "newsletter@spiegel.de";
  Res r = api.post("subscriptions/purge", {{"from_addr", addr}, {"auto_rule", true}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["moved"], 1);
  EXPECT_EQ(r.body["skipped"], 0);
  ASSERT_TRUE(r.body["rule_id"].is_number_integer());
  // The only mail was moved, so the newsletter vanishes from the subscriptions as well as from the
  // sender list.
  EXPECT_TRUE(subscription(api, addr).is_null());
  json s = sender(api, addr);
  EXPECT_TRUE(s.is_null()) << "its mail went to the trash";
  bool found = false;
  // The rule is looked up by the id from the answer, and must block exactly this address rather
  // than its whole domain.
  json rules = api.get("rules").body["items"];
  for (auto& x : rules)
    if (x["id"] == r.body["rule_id"]) found = x["kind"] == "blacklist" && x["pattern"] == addr;
  EXPECT_TRUE(found);
  // Without auto_rule no rule is made.
  Res plain = api.post("subscriptions/purge", {{"from_addr", "noreply@medium.com"}, {"auto_rule", false}});
  EXPECT_EQ(plain.body["moved"], 1);
  EXPECT_FALSE(plain.body.contains("rule_id"));
  // The string "yes" is not taken for true, and the type is refused even though this sender has no
  // mail left.
  EXPECT_EQ(api.post("subscriptions/purge", {{"from_addr", addr}, {"auto_rule", "yes"}}).error(), "invalid_auto_rule");
}

TEST_F(Protection, ScanQuotaCountsDownAndRunsOut) {
  Api free = free_customer();
  Res q = free.get("scan/quota");
  ASSERT_EQ(q.status, 200);
  EXPECT_TRUE(q.ok());
  EXPECT_EQ(q.body["used"], 0);
  EXPECT_EQ(q.body["limit"], 10);
  EXPECT_EQ(q.body["remaining"], 10);
  // Each scan lowers the remainder by one: the first (i = 0) leaves 9 and the tenth (i = 9) leaves
  // 0.
  for (int i = 0; i < 10; ++i) {
    Res r = free.post("scan/url", {{"url", "https://example.org/" + std::to_string(i)}});
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["remaining"], 9 - i);
    EXPECT_EQ(r.body["limit"], 10);
  }
  // Mail scans and address scans share one allowance: ten address scans are enough to have the
  // first mail scan refused.
  Res over = free.post("scan/email", {{"subject", "Hallo"}, {"body", "Text"}, {"from_addr", nullptr}, {"deep", false}});
  EXPECT_EQ(over.status, 429);
  EXPECT_TRUE(over.body["detail"].is_string());
  EXPECT_EQ(free.get("scan/quota").body["remaining"], 0);
  // 86400 seconds is one full day. The customer logs in again after the jump, before the quota is
  // read.
  advance_clock(86400);
  free.login(kNew);
  EXPECT_EQ(free.get("scan/quota").body["remaining"], 10) << "a new day, a new allowance";
}

TEST_F(Protection, UrlScanJudgesTheAddress) {
  struct Case {
    std::string url;
    std::string verdict;
    std::string reason;  // expected among the reasons, empty: none required
  };
  // The cases cover a known host, a bare IP address, a brand name inside a foreign domain, and a
  // link shortener, which is merely suspicious.
  const std::vector<Case> cases = {
      {"https://www.paypal.com/myaccount", "clean", "known_service"},
      {"http://192.168.4.20/paypal/login", "dangerous", "suspicious_link"},
      {"https://paypal-konto-sicherheit.xyz/verify", "dangerous", "sender_spoof"},
      {"https://bit.ly/abc", "suspicious", "suspicious_link"},
  };
  for (const auto& c : cases) {
    Res r = api.post("scan/url", {{"url", c.url}});
    ASSERT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.body["result"]["verdict"], c.verdict) << c.url << " " << r.text;
    // The reasons are gathered into a set because the expected one may stand at any position and
    // beside others.
    std::set<std::string> keys;
    for (auto& x : r.body["result"]["reasons"]) keys.insert(x["rule"].get<std::string>());
    EXPECT_TRUE(keys.count(c.reason)) << c.url;
  }
  // Refused are an empty text, schemes other than http and https, a scheme without a host, and an
  // address containing a blank.
  for (const std::string bad : {"", "ftp://example.org", "javascript:alert(1)", "HTTPS://", "https:// spaced"}) {
    Res r = api.post("scan/url", {{"url", bad}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(r.error(), "invalid_url") << bad;
    EXPECT_TRUE(r.body["detail"].is_string());
  }
  EXPECT_EQ(api.post("scan/url", json::object()).error(), "missing_url");
  // The demo customer starts the day with 92 scans used. The four judged addresses bring it to 96;
  // the five invalid ones and the request without url add nothing.
  EXPECT_EQ(api.get("scan/quota").body["used"], 92 + 4) << "refused scans cost nothing";
}

TEST_F(Protection, MailScanDeepAddsTheAiAndItsCache) {
  const json phish = {{"subject", "Konto gesperrt"},
                      {"body", "Bitte bestätigen Sie sofort Ihr Passwort: http://10.0.0.1/login"},
                      {"from_addr", "service@paypa1-secure.top"},
                      {"deep", true}};
  // Collects the rule names of an answer for lookup. The body is read as const, so the answer must
  // contain result and reasons.
  auto keys = [](const Res& r) {
    std::set<std::string> k;
    for (auto& x : r.body["result"]["reasons"]) k.insert(x["rule"].get<std::string>());
    return k;
  };
  Res first = api.post("scan/email", phish);
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["result"]["verdict"], "dangerous");
  EXPECT_TRUE(keys(first).count("llm_analysis"));
  EXPECT_TRUE(keys(first).count("suspicious_link"));
  EXPECT_FALSE(keys(first).count("llm_cache_hit"));
  // The same deep scan a second time has to be served from the cache. This depends on the first
  // scan having run before it, which is why that one must not report a hit.
  EXPECT_TRUE(keys(api.post("scan/email", phish)).count("llm_cache_hit"));

  // A copy that differs in deep alone, so the missing reasons below can be put down to that
  // switch.
  json shallow = phish;
  shallow["deep"] = false;
  Res flat = api.post("scan/email", shallow);
  EXPECT_FALSE(keys(flat).count("llm_analysis"));
  EXPECT_FALSE(keys(flat).count("suspicious_link")) << "links are judged only in a deep scan";

  // A null sender is accepted, so text can be scanned without saying who sent it.
  Res plain = api.post("scan/email", {{"subject", "Treffen morgen"}, {"body", "Sehen wir uns um zehn?"}, {"from_addr", nullptr}, {"deep", false}});
  EXPECT_EQ(plain.body["result"]["verdict"], "clean");
  // A subject of blanks counts as empty, and with an empty body there is nothing to scan.
  EXPECT_EQ(api.post("scan/email", {{"subject", " "}, {"body", ""}}).error(), "empty_input");
  EXPECT_EQ(api.post("scan/email", {{"subject", "x"}, {"deep", "ja"}}).error(), "invalid_deep");
}

}  // namespace
}  // namespace dstest
