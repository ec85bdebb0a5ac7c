// The store and the scanner in-process, without HTTP.
#include <gtest/gtest.h>

#include "scanner.h"
#include "text_util.h"
#include "store.h"

namespace {

using devsvc::ApiError;
using devsvc::json;
using devsvc::Store;

TEST(Scanner, VerdictBoundaries) {
  // Each threshold is tested from both sides: 34 against 35 and 69 against 70. Turning a >= into a
  // > in verdict_for fails here, and the score printed after the check names the failing case.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "clean"}, {34, "clean"}, {35, "suspicious"}, {69, "suspicious"}, {70, "dangerous"}, {100, "dangerous"}};
  for (const auto& [score, verdict] : cases) EXPECT_EQ(devsvc::verdict_for(score), verdict) << score;
}

TEST(Scanner, SameMailSameJudgementAndScoresStayInRange) {
  devsvc::ScanInput in;
  in.from_addr = "x@paypa1-secure.top";
  in.from_name = "PayPal";
  in.subject = "Konto gesperrt – sofort bestätigen";
  in.body = "Passwort hier eingeben: http://10.1.1.1/login bit.ly http://a.xyz zollgebühr 1,99 € !!!";
  in.pdf = true;
  in.attachments = 1;
  // Two scans of one unchanged input are compared over their whole reason lists, so the order of
  // the reasons has to be stable as well as their content.
  auto a = devsvc::scan_mail(in), b = devsvc::scan_mail(in);
  EXPECT_EQ(a.reasons, b.reasons);
  EXPECT_EQ(a.score, 100) << "clamped";
  for (auto& r : a.reasons) EXPECT_TRUE(r["rule"].is_string() && r["description"].is_string() && r["score"].is_number());
  // A harmless mail from a sender with three known clean mails. Any credit for that history has to
  // stop at 0 and must not show as a negative score.
  devsvc::ScanInput trusted;
  trusted.from_addr = "rechnung@telekom.de";
  trusted.body = "Ihre Rechnung";
  trusted.known_clean_mails = 3;
  EXPECT_EQ(devsvc::scan_mail(trusted).score, 0) << "never below zero";
}

TEST(Scanner, FingerprintIgnoresDigitsCaseAndSpacingOnly) {
  // 123 and 98 differ in length too, so a run of digits must count the same however long it is.
  // The blank line and the double space must equal one space.
  EXPECT_EQ(devsvc::body_fingerprint("Rechnung Nr. 123\n\nBitte  zahlen"), devsvc::body_fingerprint("rechnung nr. 98 bitte zahlen"));
  EXPECT_NE(devsvc::body_fingerprint("Bitte zahlen"), devsvc::body_fingerprint("Bitte nicht zahlen"));
  EXPECT_EQ(devsvc::body_fingerprint("x").size(), 16u);
}

TEST(Scanner, PreviewCollapsesSpaceAndNeverCutsACharacter) {
  // A run of spaces and tabs becomes one space, but a run containing line breaks becomes one line
  // break.
  EXPECT_EQ(devsvc::preview_of("a  b\n\n\nc\t d"), "a b\nc d");
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ü";  // two bytes each
  // The odd limits fall in the middle of a two-byte ü. With 1 not even the first one fits, so the
  // body must be empty; with 3 it may hold one ü.
  for (size_t max : {1u, 2u, 3u, 101u}) {
    std::string p = devsvc::preview_of(umlauts, max);
    // The limit covers only the text before the ellipsis. All 400 bytes exceed every limit tried,
    // so the ellipsis is expected each time and is cut off before measuring.
    std::string body = p.substr(0, p.size() - std::string("…").size());
    EXPECT_EQ(body.size() % 2, 0u) << max;
    EXPECT_LE(body.size(), max);
  }
}

class StoreTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so rules and quarantines made in one test do
  // not reach the next.
  StoreTest() {
    devsvc::StoreOptions o;
    o.fast_hash = true;
    store = std::make_unique<Store>(o);
    demo = store->login({{"email", "demo@kivora.example"}, {"password", "Kivora-Demo-2026"}}).body["customer"]["id"];
  }
  // Looks through one page of at most 100 messages and returns JSON null when no sender matches.
  json message_from(const std::string& addr) {
    json items = store->list_messages(demo, {{"per_page", "100"}}).body["items"];
    for (auto& m : items)
      if (m["from_addr"] == addr) return m;
    return nullptr;
  }
  std::unique_ptr<Store> store;
  int64_t demo = 0;
};

TEST_F(StoreTest, TheMoreSpecificRuleDecidesAndBlacklistWinsATie) {
  // The work domain is allowed; one address of it is blocked.
  store->create_rule(demo, {{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", "j.weber@firma-beispiel.de"}});
  json weber = message_from("j.weber@firma-beispiel.de");
  // The verdict is taken from the answer of the rescan, because weber is a copy fetched before it.
  // The three cases share one store but use different sender domains, so their rules do not
  // interfere.
  EXPECT_EQ(store->rescan_message(demo, weber["id"]).body["item"]["scan_verdict"], "dangerous");
  // A whole domain is blocked; one address of it is allowed.
  store->create_rule(demo, {{"kind", "blacklist"}, {"match_type", "from_domain"}, {"pattern", "gmail.com"}});
  store->create_rule(demo, {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "lena.schmidt@gmail.com"}});
  json lena = message_from("lena.schmidt@gmail.com");
  EXPECT_EQ(store->rescan_message(demo, lena["id"]).body["item"]["scan_verdict"], "clean");
  // Same specificity: the block wins.
  store->create_rule(demo, {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "max.becker@posteo.de"}});
  store->create_rule(demo, {{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", "max.becker@posteo.de"}});
  json max = message_from("max.becker@posteo.de");
  EXPECT_EQ(store->rescan_message(demo, max["id"]).body["item"]["scan_verdict"], "dangerous");
}

TEST_F(StoreTest, RefusedOperationsLeaveNothingBehind) {
  size_t rules = store->list_rules(demo).body["items"].size();
  EXPECT_THROW(store->create_rule(demo, {{"kind", "blacklist"}, {"match_type", "from_addr"}, {"pattern", " "}}), ApiError);
  EXPECT_EQ(store->list_rules(demo).body["items"].size(), rules);
  size_t actions = store->list_actions(demo, {}).body["total"];
  json q = message_from("noreply@github.com");
  store->quarantine_message(demo, q["id"]);
  EXPECT_THROW(store->quarantine_message(demo, q["id"]), ApiError);
  // One accepted and one refused quarantine: the total must grow by exactly 1.
  EXPECT_EQ(store->list_actions(demo, {}).body["total"].get<size_t>(), actions + 1) << "a refused quarantine logs nothing";
}

TEST_F(StoreTest, ResetRestoresTheSeed) {
  store->create_rule(demo, {{"kind", "whitelist"}, {"match_type", "from_addr"}, {"pattern", "a@b.de"}});
  store->delete_account(demo, 1);
  store->reset();
  // The customer id taken before the reset is used again without a new login, so the seed has to
  // come back under the same ids.
  EXPECT_EQ(store->list_rules(demo).body["items"].size(), 4u);
  EXPECT_EQ(store->get_account(demo, 1).body["item"]["status"], "active");
}

}  // namespace
