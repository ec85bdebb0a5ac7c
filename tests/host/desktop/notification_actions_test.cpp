/*
 * Checks the life of a desktop notification from the page's request to the user's click. The
 * request is parsed and validated, its text cleaned and capped, and its buttons turned into the
 * list the notification server expects. After showing, the request is remembered under the
 * server's id, so that a later click or button press can be matched to its link; the entry is used
 * up by the first answer. The tray's status and tooltip and the notice about running in the
 * background are tested alongside.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/base/text.h"
#include "lib/desktop/notification_actions.h"
#include "lib/desktop/tray_alert.h"

namespace kivora {
namespace {

using nlohmann::json;

// Shared by several tests: a link with two buttons and no urgency, so it parses as not critical.
// Tests that need a variant change a copy.
const json kPhishing = {{"title", "Phishing erkannt: Bank"},
                        {"body", "Konto gesperrt"},
                        {"link", "/inbox/7"},
                        {"actions", json::array({{{"id", "open"}, {"label", "Öffnen"}},
                                                 {{"id", "quarantine"}, {"label", "In Quarantäne"}}})}};

TEST(NotificationBody, MarkupCharactersOfASubjectStayText) {
  EXPECT_EQ(escape_body_markup("Re: <b>Rechnung</b> & <a href=\"x\">Mahnung</a>"),
            "Re: &lt;b&gt;Rechnung&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;Mahnung&lt;/a&gt;");
  // An ampersand is escaped even where it already begins an entity, so a subject that literally
  // contains "&amp;" is displayed exactly as it was written.
  EXPECT_EQ(escape_body_markup("Grüße &amp; mehr"), "Grüße &amp;amp; mehr");
  EXPECT_EQ(escape_body_markup(""), "");
}

TEST(NotifyArgs, ReadsLinkAndButtons) {
  auto r = parse_notify_args(kPhishing);
  EXPECT_EQ(r.link, "/inbox/7");
  ASSERT_EQ(r.buttons.size(), 2u);
  EXPECT_EQ(r.buttons[1].key, "quarantine");
  EXPECT_EQ(r.buttons[1].label, "In Quarantäne");

  auto plain = parse_notify_args({{"title", "T"}, {"body", "B"}});
  EXPECT_TRUE(plain.link.empty());
  EXPECT_TRUE(plain.buttons.empty());
  EXPECT_TRUE(parse_notify_args({{"title", "T"}, {"body", "B"}, {"link", nullptr}, {"actions", nullptr}}).link.empty());
}

TEST(NotifyArgs, RefusesWhatCouldConfuseTheServerOrThePage) {
  // Each row breaks a rule in an otherwise plain request, among them: a text title, a present
  // body, a link shorter than 2049 characters, lower-case button ids without spaces, non-empty
  // labels, distinct ids and fewer than four buttons.
  const json bad[] = {
      {{"title", 1}, {"body", "B"}},
      {{"title", "T"}},
      {{"title", "T"}, {"body", "B"}, {"link", 5}},
      {{"title", "T"}, {"body", "B"}, {"link", std::string(2049, 'x')}},
      // Buttons without a link lead nowhere.
      {{"title", "T"}, {"body", "B"}, {"actions", json::array({{{"id", "open"}, {"label", "Öffnen"}}})}},
      // "default" is the click itself; keys are plain words.
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"}, {"actions", json::array({{{"id", "default"}, {"label", "x"}}})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"}, {"actions", json::array({{{"id", "Open"}, {"label", "x"}}})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"}, {"actions", json::array({{{"id", "a b"}, {"label", "x"}}})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"}, {"actions", json::array({{{"id", "open"}, {"label", ""}}})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"}, {"actions", json::array({{{"id", "open"}}})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"}, {"actions", json::array({"open"})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"},
       {"actions", json::array({{{"id", "a"}, {"label", "1"}}, {{"id", "a"}, {"label", "2"}}})}},
      {{"title", "T"}, {"body", "B"}, {"link", "/inbox"},
       {"actions", json::array({{{"id", "a"}, {"label", "1"}}, {{"id", "b"}, {"label", "2"}},
                                {{"id", "c"}, {"label", "3"}}, {{"id", "d"}, {"label", "4"}}})}},
  };
  for (const auto& args : bad) EXPECT_THROW(parse_notify_args(args), std::runtime_error) << args.dump();
}

TEST(NotifyActions, OnlyForALinkAndOnlyWhenTheServerShowsActions) {
  const auto phishing = parse_notify_args(kPhishing);
  const std::vector<std::string> with = {"body", "actions", "body-markup"};
  // The list is flat, with key and label alternating. "default" stands for a click on the
  // notification itself and comes first, followed by the request's buttons in their order, so two
  // buttons give six strings.
  EXPECT_EQ(notify_actions(phishing, with),
            (std::vector<std::string>{"default", "Öffnen", "open", "Öffnen", "quarantine", "In Quarantäne"}));
  EXPECT_TRUE(notify_actions(phishing, {"body"}).empty());

  const auto summary = parse_notify_args({{"title", "+2 weitere gefährliche Mails"}, {"body", "A, B"}, {"link", "/inbox"}});
  EXPECT_EQ(notify_actions(summary, with), (std::vector<std::string>{"default", "Öffnen"}));
  // Without a link a click would lead nowhere, so not even "default" is offered, although the
  // server supports actions.
  EXPECT_TRUE(notify_actions(parse_notify_args({{"title", "T"}, {"body", "B"}}), with).empty());
}

TEST(NotificationLinks, AClickOpensTheLinkAButtonIsPassedOnOnce) {
  NotificationLinks links;
  links.remember(10, parse_notify_args(kPhishing));
  links.remember(11, parse_notify_args(kPhishing));
  links.remember(12, parse_notify_args({{"title", "T"}, {"body", "B"}, {"link", "/inbox"}}));

  auto click = links.invoked(10, "default");
  ASSERT_TRUE(click);
  EXPECT_EQ(click->kind, ActionOutcome::Kind::Open);
  EXPECT_EQ(click->link, "/inbox/7");
  // The click above has already removed entry 10, so a button press that arrives late finds
  // nothing.
  EXPECT_FALSE(links.invoked(10, "quarantine")) << "one notification, one decision";

  auto quarantine = links.invoked(11, "quarantine");
  ASSERT_TRUE(quarantine);
  EXPECT_EQ(quarantine->kind, ActionOutcome::Kind::PassOn);
  EXPECT_EQ(quarantine->action, "quarantine");
  EXPECT_EQ(quarantine->link, "/inbox/7");

  // A refused key uses up the entry too: id 12 is never closed or invoked again, yet the size
  // check at the end of this test expects zero.
  EXPECT_FALSE(links.invoked(12, "quarantine")) << "a button it did not offer";
  EXPECT_FALSE(links.invoked(99, "default")) << "another program's notification";

  links.remember(13, parse_notify_args(kPhishing));
  // The "open" button has the same outcome kind as a click on the notification; it is not passed
  // on as an action the way "quarantine" is.
  auto open = links.invoked(13, "open");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, ActionOutcome::Kind::Open);

  links.remember(14, parse_notify_args(kPhishing));
  links.closed(14);
  EXPECT_FALSE(links.invoked(14, "default"));
  EXPECT_EQ(links.size(), 0u);
}

TEST(NotificationLinks, KeepsOnlyTheNewestWhenTheServerNeverReportsClosing) {
  NotificationLinks links;
  // Ten entries more than the limit are stored, so ids 1 to 10 are pushed out. Id 10 is the last
  // one dropped and the highest id is the newest one kept, which the next checks probe.
  for (std::uint32_t id = 1; id <= NotificationLinks::kLimit + 10; ++id) links.remember(id, parse_notify_args(kPhishing));
  EXPECT_EQ(links.size(), NotificationLinks::kLimit);
  EXPECT_FALSE(links.invoked(10, "default"));
  EXPECT_TRUE(links.invoked(NotificationLinks::kLimit + 10, "default"));
  // An id the server hands out again replaces the old entry.
  links.remember(40, parse_notify_args({{"title", "T"}, {"body", "B"}, {"link", "/inbox"}}));
  EXPECT_EQ(links.invoked(40, "default")->link, "/inbox");
}

TEST(NotificationLinks, GoOnInTheProgramsNextImage) {
  NotificationLinks before;
  before.remember(5, parse_notify_args(kPhishing));
  before.remember(6, parse_notify_args({{"title", "T"}, {"body", "B"}, {"link", "/inbox"}}));
  NotificationLinks after;
  // Going through text and back proves that the saved form survives as plain JSON, not just as an
  // object in memory.
  after.restore(nlohmann::json::parse(before.to_json().dump()));
  // Malformed entries, here a negative id and a bare string, are skipped without an exception. The
  // two entries restored before stay, so a restore adds to the list and does not replace it.
  after.restore(json::array({json{{"id", -1}, {"link", "/x"}}, json("junk")}));
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.invoked(5, "quarantine")->link, "/inbox/7");
  EXPECT_FALSE(after.invoked(6, "quarantine")) << "still only the buttons it offered";
}

TEST(TrayAlert, StatusAndTooltipFollowTheCount) {
  EXPECT_STREQ(tray_status(0), "Active");
  EXPECT_STREQ(tray_status(2), "NeedsAttention");
  EXPECT_EQ(tray_tooltip(0), "Kivora — Phishing- und Newsletter-Schutz");
  EXPECT_EQ(tray_tooltip(1), "Kivora — 1 neue gefährliche Mail");
  EXPECT_EQ(tray_tooltip(12), "Kivora — 12 neue gefährliche Mails");
}

}  // namespace
}  // namespace kivora

namespace kivora {
namespace {

TEST(NotifyArgs, OneDangerousMailIsCriticalEverythingElseNormal) {
  EXPECT_FALSE(parse_notify_args(kPhishing).critical);
  // Changing a copy keeps the shared fixture without an urgency, which the first check relies on.
  json critical = kPhishing;
  critical["urgency"] = "critical";
  EXPECT_TRUE(parse_notify_args(critical).critical);
  critical["urgency"] = "normal";
  EXPECT_FALSE(parse_notify_args(critical).critical);
  // An unknown word or a value that is not text is refused, not treated as normal.
  for (const json& bad : {json("high"), json(2)}) {
    critical["urgency"] = bad;
    EXPECT_THROW(parse_notify_args(critical), std::runtime_error) << bad.dump();
  }
}

TEST(BackgroundNotice, NamesATrayOnlyWhereThereIsOne) {
  const auto with = background_notice(true);
  EXPECT_NE(with.body.find("Tray-Icon"), std::string::npos);
  EXPECT_TRUE(with.buttons.empty());
  // Without a tray icon the notice has to say how to get back to the window and how to quit, so
  // its text names the applications menu and the shortcut, and it gains the buttons "open" and
  // "quit".
  const auto without = background_notice(false);
  EXPECT_EQ(without.body.find("Tray"), std::string::npos);
  EXPECT_NE(without.body.find("Anwendungen"), std::string::npos);
  EXPECT_NE(without.body.find("Strg+Q"), std::string::npos);
  EXPECT_FALSE(without.critical);
  EXPECT_EQ(notify_actions(without, {"actions"}),
            (std::vector<std::string>{"default", "Öffnen", "open", "Öffnen", "quit", "Beenden"}));
  NotificationLinks shown;
  shown.remember(9, without);
  const auto quit = shown.invoked(9, "quit");
  ASSERT_TRUE(quit);
  // The answer carries the notice's own link, so a "quit" from this notice can be told from one
  // that belongs to a mail.
  EXPECT_EQ(quit->link, kBackgroundNoticeLink);
}

TEST(NotificationText, ShowsNoDisguiseNoControlAndNoEndlessText) {
  struct Case {
    const char* name;
    std::string in;
    bool body;
    std::string out;
  };
  // Invisible direction marks and control characters are removed, while bytes that are not valid
  // UTF-8 are replaced one by one: the cut-off emoji F0 9F 98 gives three U+FFFD, and the encoded
  // surrogate ED A0 80 gives three as well. Only the control byte of a terminal sequence goes, so
  // "[31m" stays as text. The NUL row passes its length, 13, because a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"right-to-left override", "Bank\u202Egnp.exe", false, "Bankgnp.exe"},
      {"isolates and marks", "a\u2066b\u2069c\u200Fd\u061Ce", true, "abcde"},
      {"NUL no longer cuts the title", std::string("Rechnung\0.exe", 13), false, "Rechnung.exe"},
      {"C0 and DEL", "a\tb\rc\x1b[31md\x7f", false, "abc[31md"},
      {"C1 (U+0085, U+009B)", "a\u0085b\u009Bc", true, "abc"},
      {"line breaks stay in the body", "Zeile 1\nZeile 2\r\n", true, "Zeile 1\nZeile 2\n"},
      {"and go from the summary", "Zeile 1\nZeile 2", false, "Zeile 1Zeile 2"},
      {"invalid UTF-8 becomes U+FFFD", "a\xC3(b\xF0\x9F\x98", false, "a\uFFFD(b\uFFFD\uFFFD\uFFFD"},
      {"overlong and surrogate forms too", "\xC0\xAF|\xED\xA0\x80", false, "\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD"},
      {"umlauts and emoji are kept", "Gefährlich ⛔ 🎣", false, "Gefährlich ⛔ 🎣"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 1000 is beyond every row, so only the cleaning is tested here, not the cut.
    EXPECT_EQ(text::displayable(c.in, 1000, c.body), c.out);
  }
}

TEST(NotificationText, IsCappedInCharactersWithAnEllipsis) {
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "ä";
  auto request = cleaned_for_display({umlauts, std::string(1 << 20, 'x'), "", {}});
  // The cap counts characters and includes the ellipsis. Each "ä" takes two bytes in UTF-8, so one
  // character less than the cap is twice that many bytes; a cut counted in bytes would keep too
  // few letters or split one.
  EXPECT_EQ(request.title, std::string(umlauts, 0, 2 * (kMaxSummaryChars - 1)) + "\u2026");
  EXPECT_EQ(request.body, std::string(kMaxBodyChars - 1, 'x') + "\u2026");
  // Text of exactly the permitted length is left whole; the ellipsis appears only when something
  // was cut.
  EXPECT_EQ(cleaned_for_display({std::string(kMaxSummaryChars, 'a'), "kurz", "", {}}).title, std::string(kMaxSummaryChars, 'a'));
}

}  // namespace
}  // namespace kivora
