/*
 * Checks when a return from sleep or of the network asks for a check. Each row plays timed events
 * into a fresh WakeChecks and compares the steps that answered true; times are passed in, so
 * nothing waits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/desktop/wake.h"

namespace kivora {
namespace {
using namespace std::chrono_literals;

// Each step: "resume", "net up" / "net down", at a time in seconds; the row lists the steps that
// ask for a check.
struct Case {
  const char* name;
  std::vector<std::pair<double, std::string>> steps;
  std::vector<int> checks;  // indexes into steps
};

TEST(WakeChecks, OneCheckPerReturnOfTheMachine) {
  // Network news shortly after a resume is merged with it: one second later adds no check, ten
  // seconds later does. Only a change from down to up counts.
  const std::vector<Case> cases = {
      {"a resume checks", {{0, "resume"}}, {0}},
      {"the first network report only tells how things stand", {{0, "net up"}}, {}},
      {"the network coming back checks", {{0, "net down"}, {30, "net up"}}, {1}},
      {"a route change while connected does not", {{0, "net up"}, {30, "net up"}}, {}},
      {"resume and the network a moment later: one check", {{0, "net down"}, {100, "resume"}, {101, "net up"}}, {1}},
      {"the network only later: a second check", {{0, "net down"}, {100, "resume"}, {110, "net up"}}, {1, 2}},
      {"two resumes in a row far apart: two checks", {{0, "resume"}, {600, "resume"}}, {0, 1}},
  };
  for (const auto& c : cases) {
    WakeChecks w;
    // Starting 1000 seconds after the epoch keeps a default time point from looking like a recent
    // event.
    const auto t0 = WakeChecks::Clock::time_point{} + 1000s;
    std::vector<int> asked;
    for (int i = 0; i < static_cast<int>(c.steps.size()); ++i) {
      const auto& [at, what] = c.steps[i];
      const auto now = t0 + std::chrono::duration_cast<WakeChecks::Clock::duration>(std::chrono::duration<double>(at));
      const bool check = what == "resume" ? w.resumed(now) : w.network_changed(what == "net up", now);
      if (check) asked.push_back(i);
    }
    EXPECT_EQ(asked, c.checks) << c.name;
  }
}

}  // namespace
}  // namespace kivora
