// Rules acting on new mail through the scanner, and the log and undo of what they did.
#include "support.h"

#include <set>

namespace dstest {
namespace {

using RulesAndActions = Contract;

// The id is a number, so `dump` gives bare digits that fit into a path; a string would come out
// with quotes.
std::string id_of(const json& m) { return m["id"].dump(); }

bool has_reason(const json& m, const std::string& key) {
  // Entries that are not objects have to be skipped first, because `value` throws on them.
  for (auto& r : m["scan_reasons"])
    if (r.is_object() && r.value("rule", "") == key) return true;
  return false;
}

// The highest action id so far: entries are listed by time, and seeded ones carry times of the past.
int64_t last_action_id(Api& api) {
  // An empty log gives 0, so every later id counts as new. Only the first 200 entries are looked
  // at.
  int64_t last = 0;
  json items = api.get("actions?page=1&per_page=200").body["items"];
  for (auto& a : items) last = std::max(last, a["id"].get<int64_t>());
  return last;
}

TEST_F(RulesAndActions, EveryMatchTypeSortsOutNewMailWithoutRegardToCase) {
  // The next two pulls of "Privat" bring, in order: a Volksbank phish, a Zalando newsletter, a mail
  // from Lena; then the Stadtwerke invoice, a Netflix phish and a cold mail from Sarah.
  struct Case {
    std::string match_type, pattern, action, subject;
  };
  // Each pattern differs from the mail in case, some of them in umlauts: "BESTÄTIGUNG" has to
  // match "Bestätigung", which lowering only the ASCII letters would not achieve.
  const std::vector<Case> cases = {
      {"subject_contains", "SICHERHEITSRICHTLINIE: BESTÄTIGUNG", "quarantine", "Neue Sicherheitsrichtlinie: Bestätigung erforderlich"},
      {"from_domain", "NEWS.Zalando.DE", "purge", "Deine Favoriten sind im Sale"},
      {"body_contains", "KÖNNTE KARTEN", "quarantine", "Kino am Freitag?"},
      {"from_name_contains", "STADTWERKE", "quarantine", "Ihre Jahresabrechnung Strom 2026"},
      {"from_addr", "Billing@Netf1ix-Payment.XYZ", "quarantine", "Zahlung fehlgeschlagen – Konto pausiert"},
  };
  for (const auto& c : cases) {
    Res r = api.post("rules", {{"kind", "blacklist"}, {"match_type", c.match_type}, {"pattern", c.pattern}, {"action", c.action}});
    ASSERT_EQ(r.status, 201) << r.text;
  }
  // Taken before the pulls, so a higher id marks an entry that the new mail caused.
  int64_t before = last_action_id(api);
  // Two pulls of three bring six mails: five are each caught by one rule, and the sixth matches
  // none and serves as the control.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(api.post("accounts/1/pull").body["fetched"], 3);

  std::map<std::string, json> by_subject;
  for (auto& m : all_messages("&account_id=1")) by_subject[m["subject"].get<std::string>()] = m;
  for (const auto& c : cases) {
    if (c.action == "purge") {
      EXPECT_FALSE(by_subject.count(c.subject)) << c.match_type << ": purged at once";
      continue;
    }
    // Has to come before the lookup, since `[]` on a map would insert an empty entry for a missing
    // subject.
    ASSERT_TRUE(by_subject.count(c.subject)) << c.subject;
    const json& m = by_subject[c.subject];
    EXPECT_EQ(m["scan_verdict"], "dangerous") << c.match_type;
    EXPECT_TRUE(has_reason(m, "customer_blacklist")) << c.match_type;
    EXPECT_TRUE(m["quarantine_action_id"].is_number_integer()) << c.match_type;
  }
  ASSERT_TRUE(by_subject.count("Partnership opportunity"));
  EXPECT_TRUE(by_subject["Partnership opportunity"]["quarantine_action_id"].is_null()) << "no rule, no threshold";

  std::multiset<std::string> logged;
  json log = api.get("actions?page=1&per_page=50&account_id=1").body["items"];
  for (auto& a : log)
    if (a["id"].get<int64_t>() > before) {
      EXPECT_EQ(a["actor"], "auto");
      EXPECT_EQ(a["status"], "done");
      logged.insert(a["action"].get<std::string>());
    }
  // A multiset compares how often each action occurs but not the order: four quarantines and one
  // purge, with no extra entry for the sixth mail.
  EXPECT_EQ(logged, (std::multiset<std::string>{"quarantine", "quarantine", "quarantine", "quarantine", "purge"}));
}

TEST_F(RulesAndActions, AnAutomaticQuarantineIsUndoneWithinItsDayAndRefusedAfter) {
  // Neither rule names an action, and the mail still ends up in quarantine, so that is the
  // default.
  api.post("rules", {{"kind", "blacklist"}, {"match_type", "from_name_contains"}, {"pattern", "volksbank"}});
  api.post("rules", {{"kind", "blacklist"}, {"match_type", "subject_contains"}, {"pattern", "kino"}});
  ASSERT_EQ(api.post("accounts/1/pull").status, 200);
  json bank = find_message([](const json& m) { return m["from_addr"] == "kundenservice@vb-sicherheitscenter.top"; });
  json kino = find_message([](const json& m) { return m["subject"] == "Kino am Freitag?"; });
  // Both ids are kept now because a successful undo clears the field in the message.
  std::string bank_action = bank["quarantine_action_id"].dump(), kino_action = kino["quarantine_action_id"].dump();

  // Two minutes short of the day, which leaves room for the time the test itself takes. Together
  // with the hour added below, the second undo comes about 58 minutes too late.
  advance_clock(24 * 3600 - 120);
  api.login();
  Res late_but_in_time = api.post("actions/" + bank_action + "/undo");
  ASSERT_EQ(late_but_in_time.status, 200) << late_but_in_time.text;
  json back = api.get("inbox/messages/" + id_of(bank)).body["item"];
  EXPECT_TRUE(back["quarantine_action_id"].is_null());
  EXPECT_EQ(back["folder"], "INBOX");
  EXPECT_EQ(api.post("actions/" + bank_action + "/undo").error(), "already_undone_or_failed");

  advance_clock(3600);
  api.login();
  Res expired = api.post("actions/" + kino_action + "/undo");
  EXPECT_EQ(expired.status, 409);
  EXPECT_EQ(expired.error(), "undo_expired");
  // The refused undo must leave the mail where it was, still tied to its quarantine action.
  EXPECT_TRUE(api.get("inbox/messages/" + id_of(kino)).body["item"]["quarantine_action_id"].is_number_integer());
}

TEST_F(RulesAndActions, AWhitelistRuleLetsMailPastTheMailboxThreshold) {
  ASSERT_EQ(api.patch("accounts/1", {{"auto_quarantine_min_score", 70}}).status, 200);
  // The rule has to exist before the pull, as it is applied when new mail is scanned. Its
  // mixed-case pattern still matches the lower-case sender.
  api.post("rules", {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "KundenService@VB-Sicherheitscenter.top"}});
  ASSERT_EQ(api.post("accounts/1/pull").status, 200);
  json bank = find_message([](const json& m) { return m["from_addr"] == "kundenservice@vb-sicherheitscenter.top"; });
  // The rule replaces the verdict itself instead of only holding back the quarantine, and the
  // reason records why.
  EXPECT_EQ(bank["scan_verdict"], "clean");
  EXPECT_TRUE(has_reason(bank, "customer_whitelist"));
  EXPECT_TRUE(bank["quarantine_action_id"].is_null());
}

}  // namespace
}  // namespace dstest
