#include <gtest/gtest.h>

#include <vector>

#include "lib/alarm/poll_schedule.h"

namespace kivora::alarm {
namespace {
using json = nlohmann::json;
using std::chrono::milliseconds;

TEST(PollSchedule, TheStoredIntervalReadsAsItAlwaysDid) {
  const std::vector<std::pair<json, unsigned>> cases = {
      {nullptr, 120000}, {"60000", 60000}, {" 30000ms", 30000}, {"0", 0}, {60000.9, 60000}, {"-5", 120000},
      {"x", 120000}, {json::array(), 120000}, {"99999999999", 120000},
      // Below the account page's shortest choice: raised to it, manual (0) stays manual.
      {"1", 30000}, {1, 30000}, {"29999", 30000}, {0.5, 0},
  };
  for (const auto& [stored, ms] : cases) EXPECT_EQ(parse_poll_interval(stored), ms) << stored.dump();
  EXPECT_EQ(parse_poll_interval("1000", 1000), 1000u) << "a shorter floor only where the caller sets one";
}

TEST(PollSchedule, RetriesBackOffUpToTheIntervalAndAnAnswerEndsThem) {
  PollSchedule s(60000);
  std::vector<long> delays;
  for (int i = 0; i < 6; ++i) delays.push_back(s.unreachable()->count());
  EXPECT_EQ(delays, (std::vector<long>{5000, 10000, 20000, 40000, 60000, 60000}));
  EXPECT_TRUE(s.offline());
  EXPECT_EQ(s.answered(1000), milliseconds(60000));
  EXPECT_FALSE(s.offline());
  EXPECT_EQ(s.last_checked(), 1000);
  EXPECT_EQ(s.unreachable(), milliseconds(5000)) << "the back-off starts again";

  PollSchedule quick(3000);
  EXPECT_EQ(quick.unreachable(), milliseconds(3000)) << "never later than the interval";

  PollSchedule manual(0);
  EXPECT_FALSE(manual.unreachable());
  EXPECT_TRUE(manual.offline());
  EXPECT_FALSE(manual.answered(5));
}

TEST(PollSchedule, TheOfflineLine) {
  std::tm at{};
  at.tm_hour = 14;
  at.tm_min = 5;
  EXPECT_EQ(offline_line(at), "Offline – zuletzt geprüft um 14:05");
  EXPECT_EQ(offline_line(std::nullopt), "Offline – noch nicht geprüft");
}

}  // namespace
}  // namespace kivora::alarm
