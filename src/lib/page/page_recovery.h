#pragma once
// What the window does when its web process ends (a crash, the memory limit, a kill): the page is
// loaded again, since a tray program with an empty window and no poller is silently dead. A page
// that keeps taking its process down is not reloaded in a loop: after kReloadsPerWindow reloads
// within kReloadWindow, a plain page with "Neu laden" leaves the next try to the user.
#include <chrono>
#include <deque>
#include <string>

namespace kivora {

inline constexpr int kReloadsPerWindow = 3;
inline constexpr std::chrono::seconds kReloadWindow{60};

class ReloadBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // True when the page may be reloaded now (the reload is counted); false when the error page
  // should be shown instead.
  bool take(Clock::time_point now);

 private:
  std::deque<Clock::time_point> recent_;
};

// The plain page shown when the budget is spent; its "Neu laden" link loads `entry_url`.
std::string crash_page_html(const std::string& entry_url);

}  // namespace kivora
