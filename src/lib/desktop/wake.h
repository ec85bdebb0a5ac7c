#pragma once
// When the machine comes back — from suspend, or to the network — the alarm bell checks at once
// instead of waiting out the rest of its interval (the monotonic clock stood still while the
// machine slept). The reports of one return (logind's and the network monitor's, a moment apart)
// make one check.
#include <chrono>
#include <optional>

namespace kivora {

class WakeChecks {
 public:
  using Clock = std::chrono::steady_clock;
  // Reports this close to the last check that was asked for make no second one.
  static constexpr std::chrono::seconds kCoalesce{2};

  // The machine woke from suspend (logind's PrepareForSleep(false)). True: check now.
  bool resumed(Clock::time_point now);
  // The network monitor's report. True when the network came back after it had been gone; the
  // first report only tells how things stand.
  bool network_changed(bool available, Clock::time_point now);

 private:
  bool take(Clock::time_point now);
  std::optional<Clock::time_point> last_check_;
  std::optional<bool> available_;
};

}  // namespace kivora
