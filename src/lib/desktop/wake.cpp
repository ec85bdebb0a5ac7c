#include "lib/desktop/wake.h"

namespace kivora {

// A refused report does not move last_check_: after a check at 10 s, 11.5 s is refused and 12 s
// passes.
bool WakeChecks::take(Clock::time_point now) {
  if (last_check_ && now - *last_check_ < kCoalesce) return false;
  last_check_ = now;
  return true;
}

bool WakeChecks::resumed(Clock::time_point now) { return take(now); }

bool WakeChecks::network_changed(bool available, Clock::time_point now) {
  const bool came_back = available_.has_value() && !*available_ && available;
  available_ = available;
  // Only a real return reaches take, so losing the network does not start the quiet time.
  return came_back && take(now);
}

}  // namespace kivora
