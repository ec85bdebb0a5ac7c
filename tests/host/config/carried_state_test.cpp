#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "lib/config/carried_state.h"

namespace kivora::carried {
namespace {
using json = nlohmann::json;

TEST(CarriedState, AFieldOfTheWrongTypeOrRangeIsNotCarried) {
  struct Case {
    const char* name;
    std::string text;
    bool background;
    std::string view, link;
    std::vector<long> children;
  };
  const Case cases[] = {
      {"what an image hands over",
       R"({"background":true,"view":"detail/42","link":"kivora://reset?token=abc","children":[4242,17]})", true,
       "detail/42", "kivora://reset?token=abc", {4242, 17}},
      {"wrong types", R"({"background":"yes","view":5,"link":7,"alarm":"x","notifications":{},"children":"1"})", false,
       "", "", {}},
      {"a link that is no kivora link", R"({"link":"--version"})", false, "", "", {}},
      {"a view that is no view", R"({"view":"../../etc"})", false, "", "", {}},
      {"pids out of range", R"({"children":[4294967295,-1,0,1,2.5,"3",18446744073709551615,99]})", false, "", "", {99}},
      {"no object", "[1,2]", false, "", "", {}},
      {"no JSON", "{\"background\":tr", false, "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const State s = parse(c.text);
    EXPECT_EQ(s.background, c.background);
    EXPECT_EQ(s.view, c.view);
    EXPECT_EQ(s.link, c.link);
    EXPECT_EQ(s.children, c.children);
  }
  // The held answers' file is never one of the standard streams.
  const std::pair<const char*, int> held[] = {{R"({"held_fd":7})", 7}, {R"({"held_fd":2})", -1}, {R"({"held_fd":"7"})", -1}};
  for (const auto& [text, fd] : held) EXPECT_EQ(parse(text).held_fd, fd) << text;
  State with_file;
  with_file.held_fd = 9;
  with_file.scan_file = "/home/u/Angebot.eml";
  with_file.scan_clipboard = true;
  const State back = parse(serialize(with_file));
  EXPECT_EQ(std::make_tuple(back.held_fd, back.scan_file, back.scan_clipboard), std::make_tuple(9, with_file.scan_file, true));
  for (const char* text : {R"({"scan_file":"rel.eml"})", R"({"scan_file":"/"})", R"({"scan_file":7})"})
    EXPECT_EQ(parse(text).scan_file, "") << text;
  EXPECT_TRUE(parse(R"({"alarm":[],"notifications":{}})").alarm.is_null());
  EXPECT_TRUE(parse(R"({"alarm":{"offline":"x"},"notifications":[1]})").alarm.is_object());

  const json alarm = {{"offline", "x"}, {"registered", 1}, {"next_in_ms", 18446744073709551615ULL}, {"ok", true}, {"n", 5}};
  EXPECT_FALSE(flag(alarm, "offline"));
  EXPECT_FALSE(flag(alarm, "registered"));
  EXPECT_EQ(flag(alarm, "ok"), true);
  EXPECT_FALSE(whole(alarm, "next_in_ms", 0, 86400000));
  EXPECT_EQ(whole(alarm, "n", 0, 10), 5);
  EXPECT_FALSE(whole(alarm, "n", 6, 10));
  EXPECT_FALSE(whole(json("x"), "n", 0, 10));
}

TEST(CarriedState, TheTextForTheNextImageStaysBelowTheLimitAndKeepsWhatMatters) {
  State s;
  s.background = false;
  s.view = "inbox";
  s.link = "kivora://inbox/7";
  s.children = {123};
  json subjects = json::array();
  for (int i = 0; i < 100; ++i) subjects.push_back({i, std::string(1400, 's')});
  s.alarm = {{"waiting", {{"waiting", {1, 2}}, {"subjects", subjects}}}, {"offline", true}};
  json notes = json::array();
  for (int i = 0; i < 64; ++i) notes.push_back({{"id", i}, {"link", "/inbox/" + std::string(500, '1')}});
  s.notifications = notes;

  const std::string text = serialize(s);
  EXPECT_LE(text.size(), kMaxBytes);
  const State back = parse(text);
  EXPECT_EQ(back.link, s.link);
  EXPECT_EQ(back.view, "inbox");
  EXPECT_EQ(back.children, s.children);
  ASSERT_TRUE(back.alarm.is_object());
  EXPECT_EQ(back.alarm["waiting"]["waiting"], json({1, 2})) << "the tray's count is kept, its subjects go first";
  EXPECT_FALSE(back.alarm["waiting"].contains("subjects"));

  s.view = std::string(40, 'a');
  s.alarm = {{"huge", std::string(200 * 1024, 'x')}};
  const std::string least = serialize(s);
  EXPECT_LE(least.size(), kMaxBytes);
  EXPECT_EQ(parse(least).link, s.link);

  State small;
  small.alarm = {{"offline", false}};
  EXPECT_EQ(parse(serialize(small)).alarm, small.alarm) << "what fits goes whole";
}

TEST(CarriedState, TheNoticeComesOncePerRun) {
  State shown;
  shown.notice_shown = true;
  EXPECT_TRUE(parse(serialize(shown)).notice_shown);
  EXPECT_FALSE(parse(serialize(State{})).notice_shown);
}

TEST(CarriedState, AnImageWhoseLibrariesWereReplacedOnDiskIsOutdated) {
  const std::string program = "/usr/bin/kivora";
  const std::string base =
      "55d0c0a00000-55d0c0a10000 r--p 00000000 08:01 1234   /usr/bin/kivora (deleted)\n"
      "7f1c00000000-7f1c00021000 rw-p 00000000 00:00 0 \n"
      "7f1c10000000-7f1c10100000 r-xp 00000000 08:01 99     /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.3\n"
      "7f1c20000000-7f1c20001000 rw-s 00000000 00:01 7      /memfd:kivora-held-answers (deleted)\n"
      "7f1c20001000-7f1c20002000 rw-s 00000000 00:19 8      /dev/shm/WebKit-12 (deleted)\n"
      "7f1c20002000-7f1c20003000 rw-s 00000000 00:01 9      /SYSV00000000 (deleted)\n"
      "7ffd00000000-7ffd00021000 rw-p 00000000 00:00 0      [stack]";
  EXPECT_FALSE(libraries_replaced_on_disk(base, program)) << "the program's own file does not count";
  EXPECT_FALSE(libraries_replaced_on_disk("", program));
  EXPECT_TRUE(libraries_replaced_on_disk(
      base + "\n7f1c10000000-7f1c10100000 r-xp 00000000 08:01 99 /usr/lib/libwebkit2gtk-4.1.so.0 (deleted)", program));
  EXPECT_TRUE(libraries_replaced_on_disk(base, "/opt/kivora/kivora")) << "another program's file is a library here";
}

}  // namespace
}  // namespace kivora::carried
