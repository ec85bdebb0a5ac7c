/*
 * Checks the limit on automatic page reloads, with times passed in by the test, and the page shown
 * after a crash.
 */
#include <gtest/gtest.h>

#include "lib/page/page_recovery.h"

namespace kivora {
namespace {
using namespace std::chrono_literals;

TEST(PageRecovery, ReloadsAtMostThreeTimesAMinuteThenLeavesItToTheUser) {
  ReloadBudget budget;
  const auto t0 = ReloadBudget::Clock::time_point{} + 1h;
  // Refused attempts don't use up the budget, or 60 s would fail too. At 61 s the reloads at 5, 10
  // and 60 s still fill the minute.
  struct Step {
    std::chrono::seconds at;
    bool reload;
  } steps[] = {{0s, true}, {5s, true}, {10s, true}, {20s, false}, {59s, false},
               {60s, true},   // the first reload left the minute
               {61s, false}, {70s, true}, {200s, true}};
  for (const auto& s : steps) EXPECT_EQ(budget.take(t0 + s.at), s.reload) << s.at.count() << " s";
}

TEST(PageRecovery, TheErrorPageOffersToLoadTheProgramAgainWithoutScript) {
  const auto html = crash_page_html("kivora-app://app/index.html");
  EXPECT_NE(html.find(">Neu laden</a>"), std::string::npos);
  EXPECT_NE(html.find("href=\"kivora-app://app/index.html\""), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace kivora
