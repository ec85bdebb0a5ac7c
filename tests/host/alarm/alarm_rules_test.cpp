/*
 * Checks the rules that turn an inbox answer into alarms, with no network or desktop involved.
 * read_inbox_answer and read_listed make Listed records from JSON, judge picks the dangerous ones
 * that SeenIds does not hold yet, alarms_for limits them to a few alarms plus a summary, and
 * notification_for adds the buttons. Waiting separately counts what has not been looked at. mail
 * builds raw records for the reading step, dangerous_from finished ones for the later steps. The
 * German texts are compared literally, so rewording one breaks a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common_texts.h"
#include "lib/alarm/alarm_rules.h"

namespace kivora::alarm {
namespace {
using json = nlohmann::json;

json mail(std::int64_t id, const char* verdict, const char* status = "done", const char* from = "Bank") {
  return {{"id", id}, {"scan_verdict", verdict}, {"scan_status", status}, {"from_name", from},
          {"subject", "Betreff " + std::to_string(id)}};
}

// Ids count up from 100, so the third sender gets id 102, subject S102 and link /inbox/102. All
// are rated, dangerous and not quarantined.
std::vector<Listed> dangerous_from(const std::vector<const char*>& senders) {
  std::vector<Listed> out;
  std::int64_t id = 100;
  for (const char* s : senders) {
    out.push_back({id, true, true, false, s, "S" + std::to_string(id), "/inbox/" + std::to_string(id)});
    ++id;
  }
  return out;
}

TEST(AlarmRules, ReadsTheListAsThePageDid) {
  const auto items = read_listed({{"items", json::array({
      {{"id", 7}, {"scan_verdict", "dangerous"}, {"scan_status", "done"}, {"from_addr", "a@b.example"},
       {"quarantine_action_id", 12}, {"deep_link", "kivora://inbox/7"}},
      {{"id", 8}, {"scan_verdict", ""}, {"subject", "Hallo"}},
      {{"id", 9.5}},
      "no record",
  })}});
  // read_listed drops nothing: the fractional id and the bare text stay in the list as records
  // with id 0.
  ASSERT_EQ(items.size(), 4u);
  // There is no from_name here, so the address stands in; the second record has neither and gets
  // the fixed text.
  EXPECT_EQ(items[0].sender, "a@b.example");
  EXPECT_EQ(items[0].subject, "(kein Betreff)");
  EXPECT_EQ(items[0].link, "kivora://inbox/7");
  EXPECT_TRUE(items[0].rated && items[0].dangerous && items[0].quarantined);
  EXPECT_EQ(items[1].sender, "Unbekannter Absender");
  EXPECT_EQ(items[1].link, "/inbox/8");
  // An empty verdict means not yet rated.
  EXPECT_FALSE(items[1].rated);
  EXPECT_EQ(items[2].id, 0);
  EXPECT_EQ(items[3].id, 0);
  EXPECT_TRUE(read_listed(json::array()).empty());
  EXPECT_TRUE(read_listed({{"items", "x"}}).empty());
}

TEST(AlarmRules, OneBadRecordDoesNotBlindTheRest) {
  const std::string good = R"({"id":5,"scan_verdict":"dangerous","scan_status":"done","from_name":"Bank","subject":"Konto"})";
  struct Case {
    const char* name;
    std::string body;
    bool readable;
    std::size_t items, skipped;
  };
  // Unlike read_listed, read_inbox_answer leaves out records without a usable id and counts them
  // in skipped. In the third row "x", 0, -3 and the text "7" make four skipped, and only the good
  // record stays. That record comes last in each list, so damage before it must not end the
  // reading.
  const Case cases[] = {
      {"invalid UTF-8 in another record", R"({"items":[{"id":4,"subject":"a)" "\xff\xfe" R"("},)" + good + "]}", true, 2, 0},
      {"a lone surrogate escape", R"({"items":[{"id":4,"subject":"\udcff x \ud800"},)" + good + "]}", true, 2, 0},
      {"records without an id", R"({"items":["x",{"id":0},{"id":-3},{"id":"7"},)" + good + "]}", true, 1, 4},
      {"an answer that is no list", R"({"items":{"id":5}})", false, 0, 0},
      {"no JSON at all", "<html>", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = read_inbox_answer(c.body);
    EXPECT_EQ(a.readable, c.readable);
    EXPECT_EQ(a.items.size(), c.items);
    EXPECT_EQ(a.skipped, c.skipped);
    if (!a.items.empty()) {
      EXPECT_EQ(a.items.back().id, 5);
      EXPECT_TRUE(a.items.back().dangerous);
    }
  }
  // The raw string hands JSON a doubled backslash, so the first udcff is plain letters. Only the
  // last one is a lone surrogate, and it becomes U+FFFD.
  const auto a = read_inbox_answer(R"({"items":[{"id":4,"subject":"a\\udcff \ud83d\ude00 \udcff"}]})");
  ASSERT_EQ(a.items.size(), 1u);
  EXPECT_EQ(a.items[0].subject, "a\\udcff \U0001F600 \uFFFD") << "an escaped backslash and a real pair stay as they were";
}

TEST(AlarmRules, WhatTheBellKeepsOfARecordIsBounded) {
  const std::string huge(140 * 1024, 'x');
  // The length 14 is given because the text holds a NUL byte, where a plain C string would end.
  // The NUL and the right-to-left override U+202E both have to vanish, so that the texts begin as
  // the checks below expect.
  const auto a = read_inbox_answer(json({{"items", {{{"id", 9}, {"from_name", "service@\u202Emoc.lapyap" + huge},
                                                      {"subject", std::string("Rechnung\0.exe ", 14) + huge},
                                                      {"deep_link", "/inbox/9?" + huge}}}}}).dump());
  ASSERT_EQ(a.items.size(), 1u);
  // A link that is too long is replaced by the one built from the id, not cut short.
  EXPECT_EQ(a.items[0].link, "/inbox/9");
  // The cap counts characters, and one takes at most four bytes in UTF-8.
  EXPECT_LE(a.items[0].subject.size(), 4 * kMaxSubjectChars);
  EXPECT_EQ(a.items[0].subject.rfind("Rechnung.exe xx", 0), 0u);
  EXPECT_EQ(a.items[0].sender.rfind("service@moc.lapyap", 0), 0u);
  EXPECT_LE(a.items[0].sender.size(), 4 * kMaxSenderChars);
  for (const char* link : {"--version", "https://evil.example/", "//evil.example/x", "/inbox/9 --bogus", "kivora://inbox/9"}) {
    const auto one = read_inbox_answer(json({{"items", {{{"id", 9}, {"deep_link", link}}}}}).dump());
    // Only the program's own link form survives; each of the others gives way to /inbox/9.
    EXPECT_EQ(one.items[0].link, std::string(link) == "kivora://inbox/9" ? link : "/inbox/9") << link;
  }
  std::string many = R"({"items":[)";
  for (int i = 1; i <= 60; ++i) many += (i > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(i) + "}";
  EXPECT_EQ(read_inbox_answer(many + "]}").items.size(), kAskedFor) << "only what the bell asked for";
}

TEST(AlarmRules, EachMailRingsOnceAndOnlyWhenRated) {
  SeenIds seen;
  // First cycle: 2 is still being scanned, 3 has no id to remember.
  auto j = judge(read_listed({{"items", {mail(1, "dangerous"), mail(2, "dangerous", "scanning"), mail(0, "dangerous"),
                                         mail(4, "clean")}}}),
                 seen);
  // Mail 2 must not be remembered while it is being scanned, or its later verdict would never
  // ring. Mail 0 is dangerous too but stays silent.
  ASSERT_EQ(j.dangerous.size(), 1u);
  EXPECT_EQ(j.dangerous[0].id, 1);
  EXPECT_TRUE(j.seen_changed);
  // Next cycle: 2 is rated now and rings; 1 and 4 do not again.
  j = judge(read_listed({{"items", {mail(1, "dangerous"), mail(2, "dangerous"), mail(4, "clean")}}}), seen);
  ASSERT_EQ(j.dangerous.size(), 1u);
  EXPECT_EQ(j.dangerous[0].id, 2);
  j = judge(read_listed({{"items", {mail(1, "dangerous"), mail(2, "dangerous")}}}), seen);
  EXPECT_TRUE(j.dangerous.empty());
  // Nothing new was remembered, although mail 4 is gone from the list.
  EXPECT_FALSE(j.seen_changed);
}

TEST(AlarmRules, AFloodIsSummedUpBeyondThree) {
  struct Case {
    std::vector<const char*> senders;
    std::vector<std::string> titles;
    std::string summary_body;
  };
  // Up to three mails get an alarm each; the rest share one. With A, B, C, D, D, E, F that leaves
  // four mails, but D is named once, so the body reads "D, E, F". With D, E, F, G left, the fourth
  // name turns into the ellipsis. A single remaining mail takes the singular title.
  const std::vector<Case> cases = {
      {{}, {}, ""},
      {{"A", "B", "C"}, {"Phishing erkannt: A", "Phishing erkannt: B", "Phishing erkannt: C"}, ""},
      {{"A", "B", "C", "D"}, {"Phishing erkannt: A", "Phishing erkannt: B", "Phishing erkannt: C", "+1 weitere gefährliche Mail"}, "D"},
      {{"A", "B", "C", "D", "D", "E", "F"},
       {"Phishing erkannt: A", "Phishing erkannt: B", "Phishing erkannt: C", "+4 weitere gefährliche Mails"}, "D, E, F"},
      {{"A", "B", "C", "D", "E", "F", "G"},
       {"Phishing erkannt: A", "Phishing erkannt: B", "Phishing erkannt: C", "+4 weitere gefährliche Mails"}, "D, E, F …"},
  };
  for (const auto& c : cases) {
    const auto alarms = alarms_for(dangerous_from(c.senders));
    std::vector<std::string> titles;
    for (const auto& a : alarms) titles.push_back(a.title);
    EXPECT_EQ(titles, c.titles) << c.senders.size();
    // Only the summary is checked here. It stands for several mails, so it links to the inbox and
    // carries no message id. The condition also keeps back() away from the empty first case.
    if (c.senders.size() > kMaxSingleAlarms) {
      EXPECT_EQ(alarms.back().body, c.summary_body);
      EXPECT_EQ(alarms.back().link, kInboxLink);
      EXPECT_FALSE(alarms.back().message_id);
    }
  }
}

TEST(AlarmRules, AMailsNotificationOffersWhatCanBeDone) {
  auto mails = dangerous_from({"A", "B", "C", "D"});
  // A mail already in quarantine must lose the quarantine button and keep only the one that opens
  // it.
  mails[1].quarantined = true;
  const auto alarms = alarms_for(mails);
  auto keys = [](const NotificationRequest& r) {
    std::vector<std::string> k;
    for (const auto& b : r.buttons) k.push_back(b.key + ":" + b.label);
    return k;
  };
  const auto first = notification_for(alarms[0]);
  EXPECT_TRUE(first.critical);
  EXPECT_EQ(first.link, "/inbox/100");
  EXPECT_EQ(keys(first), (std::vector<std::string>{"open:Öffnen", "quarantine:In Quarantäne"}));
  EXPECT_EQ(keys(notification_for(alarms[1])), (std::vector<std::string>{"open:Öffnen"}));
  // Four mails give three single alarms, so index 3 is the summary. It names no single mail to act
  // on and has no buttons.
  const auto summary = notification_for(alarms[3]);
  EXPECT_FALSE(summary.critical);
  EXPECT_TRUE(summary.buttons.empty());
}

TEST(AlarmRules, SeenIdsKeepTheStoredFormAndTheNewest) {
  // The ids keep the order in which they came and are not sorted. A repeated id keeps its first
  // place: 3, 1, 3, 2, 1 becomes 3, 1, 2.
  EXPECT_EQ(SeenIds::from_stored("[3,1,2]").to_stored(), "[3,1,2]");
  EXPECT_EQ(SeenIds::from_stored("[3,1,3,2,1]").to_stored(), "[3,1,2]");
  EXPECT_EQ(SeenIds::from_stored(json::array({5, 6})).to_stored(), "[5,6]");
  // Damaged or foreign stored values read as an empty set instead of throwing.
  for (const json& bad : {json(nullptr), json(""), json("[1,2"), json("{\"1\":true}"), json("7"), json(12)})
    EXPECT_EQ(SeenIds::from_stored(bad).size(), 0u) << bad.dump();
  SeenIds s;
  // 600 ids go in and trim keeps the newest 500, so 101 is the oldest left.
  for (std::int64_t i = 1; i <= 600; ++i) s.add(i);
  s.trim();
  EXPECT_EQ(s.size(), SeenIds::kMaxSeen);
  EXPECT_FALSE(s.has(100));
  EXPECT_TRUE(s.has(101));
  EXPECT_TRUE(s.has(600));

  // An answer listing more rated mails than are kept: none is forgotten while listed, none rings twice.
  std::vector<Listed> listed;
  for (std::int64_t i = 1; i <= 520; ++i) listed.push_back({i, true, true, false, "B", "S", "/inbox/" + std::to_string(i)});
  // Of the 520 listed mails, 101 to 520 are still remembered, so only 1 to 100 ring. Trimming to
  // 500 straight afterwards would drop listed ids and make them ring again on the next call.
  EXPECT_EQ(judge(listed, s).dangerous.size(), 100u) << "1..100 were dropped before";
  EXPECT_TRUE(judge(listed, s).dangerous.empty());
  EXPECT_TRUE(SeenIds::from_stored(s.to_stored()).has(1));
}


TEST(AlarmRules, WhatWaitsInTheTray) {
  Waiting w;
  const auto mails = dangerous_from({"A", "B"});
  // The second argument says whether the mails should count as waiting. With false nothing is
  // counted, yet the subjects are remembered, and the same mails can still be counted by the next
  // call.
  EXPECT_FALSE(w.announced(mails, false)) << "a window in sight shows them itself";
  EXPECT_EQ(w.count(), 0u);
  EXPECT_EQ(w.subject_of(101), "S101");
  EXPECT_TRUE(w.announced(mails, true));
  EXPECT_FALSE(w.announced(mails, true)) << "the same mails count once";
  EXPECT_EQ(w.count(), 2u);
  // The result tells whether the count changed, so a second call for the same mail returns false.
  EXPECT_TRUE(w.dealt_with(100));
  EXPECT_FALSE(w.dealt_with(100));
  // Carried across the program's change of process image.
  Waiting back = Waiting::from_json(json::parse(w.to_json().dump()));
  EXPECT_EQ(back.count(), 1u);
  // Mail 100 no longer counts, but its subject is still known after the round trip through text.
  EXPECT_EQ(back.subject_of(100), "S100");
  EXPECT_TRUE(back.window_shown());
  EXPECT_EQ(back.count(), 0u);
  EXPECT_FALSE(back.window_shown());
  EXPECT_EQ(Waiting::from_json("junk").count(), 0u);
}

TEST(AlarmRules, LinksNameTheirMessage) {
  // Query and fragment are ignored and the case of the inbox part does not matter. A leading zero
  // is refused. So is the 17-digit number, although it would fit into 64 bits, so the limit is
  // stricter than overflow.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"/inbox/42", 42}, {"kivora://inbox/42", 42}, {"kivora://INBOX/42?x=1", 42}, {"/inbox/42#top", 42},
      {"/inbox", std::nullopt}, {"/inbox/", std::nullopt}, {"/inbox/042", std::nullopt}, {"/inbox/4a", std::nullopt},
      {"/inbox/12345678901234567", std::nullopt}, {"/senders/4", std::nullopt}, {"inbox/4", std::nullopt},
      {"https://x.example/inbox/4", std::nullopt},
  };
  for (const auto& [link, id] : cases) EXPECT_EQ(message_of_link(link), id) << link;
}

TEST(AlarmRules, QuarantineFailuresReadAsInTheDetail) {
  EXPECT_EQ(quarantine_failure_text(409, {{"error", "already_quarantined"}}), "Diese Nachricht ist bereits in Quarantäne.");
  // Every code of the table the page reads too, and its placeholders filled.
  for (const auto& [code, text] : common::action_errors)
    EXPECT_EQ(quarantine_failure_text(502, {{"error", std::string(code)}}), text) << code;
  EXPECT_EQ(quarantine_failure_text(500, {{"error", "odd"}}), "Aktion fehlgeschlagen (odd).");
  EXPECT_EQ(quarantine_failure_text(500, "not json"), "Aktion fehlgeschlagen (HTTP 500).");
}

}  // namespace
}  // namespace kivora::alarm
