/*
 * Checks how a link given to the program on its command line reaches the page. accept_link
 * validates a link and brings it into one serialized form; LinkIntake records the latest accepted
 * one and tells its subscriber; forward_links sends a recorded list to a LinkSink and then shows
 * the window. on_second_start joins these for a start while an instance is already running, and
 * also sends the last link argument unchanged. A recording sink keeps the calls in order, because
 * the order is part of what is tested.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/links/links.h"

namespace kivora {
namespace {

// Records what link forwarding did, in order.
struct RecordingSink : LinkSink {
  std::vector<std::string> log;
  bool fail_sends = false;
  void send_deep_link(const std::string& link) override {
    // Logged before the throw, so a failed send still appears in the log and a test can see that
    // it was attempted.
    log.push_back("send " + link);
    if (fail_sends) throw std::runtime_error("page gone");
  }
  void show_main_window() override { log.push_back("show"); }
};

struct AcceptCase {
  const char* arg;
  const char* accepted;  // nullptr: not a link
};

TEST(LinkAcceptance, AcceptsKivoraUrlsInTheirSerializedForm) {
  // The right-hand text is the exact serialized form, not just a sign of acceptance: forwarding
  // and the pending list use this form, so a change in encoding or letter case would show up here.
  const AcceptCase cases[] = {
      {"kivora://verify?token=abc", "kivora://verify?token=abc"},
      {"kivora://reset?token=a1-b2_c3", "kivora://reset?token=a1-b2_c3"},
      {"KIVORA://verify?token=abc", "kivora://verify?token=abc"},       // scheme lower-cased by parsing
      {"KiVoRa://Verify?token=AbC", "kivora://Verify?token=AbC"},       // host and query keep their case
      {"kivora://verify?token=a b", "kivora://verify?token=a%20b"},     // query spaces encoded
      {"  kivora://verify?token=x  ", "kivora://verify?token=x"},       // outer spaces trimmed
      {"kivora://verify/./a/../b", "kivora://verify/b"},                // dot segments resolved
      {"kivora://verify#frag ment", "kivora://verify#frag%20ment"},
      {"kivora:verify?token=x", "kivora:verify?token=x"},               // opaque path
      {"kivora:///path", "kivora:///path"},                             // empty host
      {"kivora://h\xC3\xA4st/p\xC3\xBC", "kivora://h%C3%A4st/p%C3%BC"},  // non-ASCII encoded
      {"kivora://user:pw@verify:4711/x", "kivora://user:pw@verify:4711/x"},
      {"kivora://[::1]/x", "kivora://[::1]/x"},
      {"kivora://verify\t?tok\nen=x", "kivora://verify?token=x"},       // tabs and newlines dropped
      // Not links of our scheme.
      {"https://example.com/", nullptr},
      {"kivorax://verify", nullptr},
      {"kivora", nullptr},
      {"verify?token=abc", nullptr},
      {"--minimized", nullptr},
      {"", nullptr},
      {"/home/user/file.txt", nullptr},
      // Links that do not parse.
      {"kivora://ver ify", nullptr},         // space in the host
      {"kivora://verify:99999/x", nullptr},  // port out of range
      {"kivora://verify:12ab/x", nullptr},   // port not numeric
      {"kivora://[zz::1]/x", nullptr},       // bad IPv6 literal
      {"kivora://a<b/x", nullptr},           // forbidden host character
      {"kivora://:80/x", nullptr},           // port without a host
      {"1kivora://verify", nullptr},         // scheme must start with a letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto got = accept_link(c.arg);
    if (c.accepted) {
      // ASSERT leaves the test here, so the next line never reads an empty optional.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.accepted);
    } else {
      EXPECT_FALSE(got.has_value()) << *got;
    }
  }
}

TEST(LinkIntake, TakesOnlyASingleLinkArgument) {
  struct Case {
    std::vector<std::string> argv;
    bool taken;
  };
  // The first element is the program path, so a link is taken only when exactly two elements are
  // present and the second one parses. The last row has no program path at all and must not be
  // read past its end.
  const Case cases[] = {
      {{"kivora", "kivora://verify?token=1"}, true},
      {{"kivora"}, false},
      {{"kivora", "--minimized"}, false},
      {{"kivora", "--minimized", "kivora://verify?token=1"}, false},  // two arguments: none taken
      {{"kivora", "kivora://verify?token=1", "--minimized"}, false},
      {{"kivora", "kivora://a", "kivora://b"}, false},
      {{"kivora", "https://example.com"}, false},
      {{"kivora", "kivora://bad host"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    LinkIntake intake;
    int notices = 0;
    // Subscribed before the argument is taken, so the count shows that a refused argument causes
    // no notice.
    intake.subscribe([&](const nlohmann::json&) { ++notices; });
    intake.take_link_argument(c.argv);
    EXPECT_EQ(!intake.pending_deep_link().is_null(), c.taken);
    EXPECT_EQ(notices, c.taken ? 1 : 0);
  }
}

TEST(LinkIntake, PendingListHoldsTheLatestLinkAndIsNeverCleared) {
  LinkIntake intake;
  EXPECT_TRUE(intake.pending_deep_link().is_null());
  intake.take_link_argument({"p", "kivora://verify?token=1"});  // no subscriber yet: only recorded
  EXPECT_EQ(intake.pending_deep_link(), nlohmann::json::array({"kivora://verify?token=1"}));
  intake.take_link_argument({"p", "KIVORA://reset?token=2"});
  EXPECT_EQ(intake.pending_deep_link(), nlohmann::json::array({"kivora://reset?token=2"}));
  // Neither a refused argument nor a start without arguments touches the record; the link accepted
  // earlier stays.
  intake.take_link_argument({"p", "https://example.com"});
  intake.take_link_argument({"p"});
  EXPECT_EQ(intake.pending_deep_link(), nlohmann::json::array({"kivora://reset?token=2"}));
  EXPECT_EQ(intake.pending_deep_link(), intake.pending_deep_link());  // reading does not clear
}

TEST(LinkIntake, AFailingSubscriberDoesNotUndoTheRecord) {
  LinkIntake intake;
  // The subscriber's exception must not escape, and the link must still be found afterwards by
  // whoever asks for the pending list.
  intake.subscribe([](const nlohmann::json&) { throw std::runtime_error("boom"); });
  EXPECT_NO_THROW(intake.take_link_argument({"p", "kivora://verify?token=1"}));
  EXPECT_EQ(intake.pending_deep_link(), nlohmann::json::array({"kivora://verify?token=1"}));
}

TEST(LinkIntake, PendingReadsFromOtherThreadsSeeWholeValues) {
  LinkIntake intake;
  std::thread writer([&] {
    // Two values alternate, so the record is rewritten all the time while the reader can still
    // name every valid result.
    for (int i = 0; i < 2000; ++i) intake.take_link_argument({"p", "kivora://verify?token=" + std::to_string(i % 2)});
  });
  for (int i = 0; i < 2000; ++i) {
    auto v = intake.pending_deep_link();
    // Until the writer's first link has been recorded there is nothing pending, which is a valid
    // state here.
    if (v.is_null()) continue;
    ASSERT_EQ(v.size(), 1u);
    const auto s = v[0].get<std::string>();
    ASSERT_TRUE(s == "kivora://verify?token=0" || s == "kivora://verify?token=1") << s;
  }
  writer.join();
}

TEST(ForwardLinks, SendsSerializedLinksThenShowsTheWindow) {
  struct Case {
    const char* name;
    nlohmann::json payload;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"one", nlohmann::json::array({"KIVORA://verify?token=1"}), {"send kivora://verify?token=1", "show"}},
      {"two in order", nlohmann::json::array({"kivora://a", "kivora://b"}), {"send kivora://a", "send kivora://b", "show"}},
      {"empty list still shows", nlohmann::json::array(), {"show"}},
      {"not a list", nlohmann::json("kivora://a"), {}},
      {"null", nlohmann::json(), {}},
      {"element not a text", nlohmann::json::array({"kivora://a", 7}), {}},
      {"element not a URL", nlohmann::json::array({"kivora://a", "no url"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    forward_links(c.payload, sink);
    EXPECT_EQ(sink.log, c.expected);
  }
}

TEST(ForwardLinks, AFailedSendDoesNotStopTheRest) {
  RecordingSink sink;
  sink.fail_sends = true;
  // Both sends throw, yet the second link is tried and the window still comes up at the end.
  forward_links(nlohmann::json::array({"kivora://a", "kivora://b"}), sink);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"send kivora://a", "send kivora://b", "show"}));
}

TEST(SecondStart, DeliversLinksAsTheRunningInstanceShould) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::vector<std::string> expected;
    nlohmann::json pending_after;  // pending list was {"kivora://first"} before
  };
  const nlohmann::json first = nlohmann::json::array({"kivora://first"});
  const Case cases[] = {
      {"one link: serialized, then unchanged",
       {"p", "kivora://verify?token=a b"},
       {"send kivora://verify?token=a%20b", "show", "show", "send kivora://verify?token=a b"},
       nlohmann::json::array({"kivora://verify?token=a%20b"})},
      {"capital scheme: only the serialized form",
       {"p", "KIVORA://verify?token=1"},
       {"send kivora://verify?token=1", "show", "show"},
       nlohmann::json::array({"kivora://verify?token=1"})},
      {"two links: only the last, unchanged",
       {"p", "kivora://a", "kivora://b"},
       {"show", "send kivora://b"},
       first},
      {"a flood of links: only the last",
       {"p", "kivora://verify?token=1", "kivora://verify?token=2", "x", "kivora://verify?token=3"},
       {"show", "send kivora://verify?token=3"},
       first},
      {"a link over 8 KiB is refused: the last one that is not",
       {"p", "kivora://short", "kivora://" + std::string(kMaxLinkBytes, 'a')},
       {"show", "send kivora://short"},
       first},
      {"one link over 8 KiB: neither taken nor sent",
       {"p", "kivora://" + std::string(kMaxLinkBytes, 'a')},
       {"show"},
       first},
      {"no arguments: window only", {"p"}, {"show"}, first},
      {"--minimized has no effect", {"p", "--minimized"}, {"show"}, first},
      {"minimized and a link: link forwarded unchanged only",
       {"p", "--minimized", "kivora://verify?token=1"},
       {"show", "send kivora://verify?token=1"},
       first},
      {"unparsable link with the prefix is still forwarded as text",
       {"p", "kivora://bad host", "x"},
       {"show", "send kivora://bad host"},
       first},
      {"web address: nothing sent", {"p", "https://example.com"}, {"show"}, first},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LinkIntake intake;
    RecordingSink sink;
    // Recorded before the subscriber is attached, so this first link is pending but leaves no
    // trace in the sink's log.
    intake.take_link_argument({"p", "kivora://first"});
    intake.subscribe([&](const nlohmann::json& payload) { forward_links(payload, sink); });
    std::ostringstream log;
    on_second_start(intake, sink, c.argv, "/some/dir", log);
    EXPECT_EQ(sink.log, c.expected);
    EXPECT_EQ(intake.pending_deep_link(), c.pending_after);
  }
}

TEST(LinkAcceptance, RefusesLinksOver8KiB) {
  const std::string head = "kivora://verify?token=";
  // The limit covers the whole link, prefix included: a link of exactly kMaxLinkBytes passes, and
  // one byte more is refused.
  EXPECT_TRUE(accept_link(head + std::string(kMaxLinkBytes - head.size(), 'a')).has_value());
  EXPECT_FALSE(accept_link(head + std::string(kMaxLinkBytes - head.size() + 1, 'a')).has_value());
}

TEST(SecondStart, CountsTheLinksItDropsInTheLog) {
  LinkIntake intake;
  RecordingSink sink;
  std::vector<std::string> argv = {"p"};
  // With 400 arguments the intake takes none, so only the unchanged route sends: the link numbered
  // 399 goes out and the other 399 are counted as dropped.
  for (int i = 0; i < 400; ++i) argv.push_back("kivora://verify?token=" + std::to_string(i));
  std::ostringstream log;
  on_second_start(intake, sink, argv, "", log);
  EXPECT_EQ(sink.log, (std::vector<std::string>{"show", "send kivora://verify?token=399"}));
  EXPECT_EQ(log.str(), "kivora: 399 of 400 links of a second start dropped (only the last is taken)\n");
  // A fresh stream shows that a start which drops no link writes nothing to the log.
  std::ostringstream quiet;
  on_second_start(intake, sink, {"p", "kivora://one"}, "", quiet);
  EXPECT_EQ(quiet.str(), "");
}

TEST(MinimizedFlag, IsExactAndFoundAtAnyPosition) {
  EXPECT_TRUE(has_minimized_flag({"p", "--minimized"}));
  EXPECT_TRUE(has_minimized_flag({"p", "kivora://a", "--minimized"}));
  EXPECT_TRUE(has_minimized_flag({"p", "x", "--minimized", "y"}));
  EXPECT_FALSE(has_minimized_flag({"p"}));
  // The comparison is exact: other capitals, an added value or a single dash do not count as the
  // flag.
  EXPECT_FALSE(has_minimized_flag({"p", "--Minimized"}));
  EXPECT_FALSE(has_minimized_flag({"p", "--minimized=1"}));
  EXPECT_FALSE(has_minimized_flag({"p", "-minimized"}));
  EXPECT_FALSE(has_minimized_flag({"--minimized"}));  // the program path is not an argument
}

}  // namespace
}  // namespace kivora

namespace kivora {
namespace {

// Link text comes from outside (the desktop, other programs): no input may crash the parser, and
// what it accepts must come out the same when parsed again, since forwarding re-parses it.
TEST(LinkAcceptance, SerializationIsStableForArbitraryInput) {
  // Mixes characters with a meaning in URLs, characters that need encoding and control bytes. The
  // last two bytes form one "ä" but are drawn singly, so broken UTF-8 occurs as well.
  const std::string alphabet = "kivoraKIVORA:/?#@[]%.-_~ \t\n<>\"'`{}|\\^=&+!$;,0123456789\x01\x7f\xc3\xa4";
  // A fixed seed produces the same strings on every run, so a failure can be repeated.
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // The lowest bits of such a generator repeat after short periods, and the remainders taken
    // below depend on them, so the low eight bits are dropped.
    return state >> 8;
  };
  // Most strings start close to a real link so that enough of them parse; the empty prefix keeps
  // purely random text in the mix.
  const char* prefixes[] = {"kivora://", "KIVORA:", "kivora:/", "", "kivora://[", "kivora://u:p@"};
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string s = prefixes[next() % 6];
    const size_t len = next() % 24;
    for (size_t j = 0; j < len; ++j) s += alphabet[next() % alphabet.size()];
    std::optional<std::string> once;
    ASSERT_NO_THROW(once = accept_link(s)) << s;
    if (!once) continue;
    ++accepted;
    auto twice = accept_link(*once);
    ASSERT_TRUE(twice.has_value()) << s << " -> " << *once;
    EXPECT_EQ(*twice, *once) << s;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(once->rfind("kivora:", 0), 0u) << *once;
    // Controls and non-ASCII are always encoded (an opaque path may keep spaces and quotes).
    for (unsigned char c : *once) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "unencoded byte in " << *once;
  }
  // Guards against an empty success: if accept_link refused nearly everything, the checks in the
  // loop would hardly run and the test would still pass.
  EXPECT_GT(accepted, 1000);
}

}  // namespace
}  // namespace kivora
