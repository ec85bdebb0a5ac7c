/*
 * Works out how long the alarm bell waits before its next look, and words the offline line. The
 * stored setting becomes milliseconds, with 0 for manual mode. After that, answered clears the
 * failure count and unreachable raises it, which lengthens the retry; both update their state in
 * manual mode too and merely return no delay.
 */
#include "lib/alarm/poll_schedule.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace kivora::alarm {

namespace {

// What parseInt makes of a text: leading blanks, a sign and the digits up to the first other
// character; nothing without a digit.
std::optional<long long> leading_integer(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long n = 0;
  bool any = false;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    any = true;
    // Growth stops at the int maximum, so a long run of digits cannot overflow n.
    if (n < std::numeric_limits<int>::max()) n = n * 10 + (text[i] - '0');
  }
  if (!any) return std::nullopt;
  return negative ? -n : n;
}

}  // namespace

unsigned parse_poll_interval(const nlohmann::json& stored, unsigned shortest) {
  std::optional<long long> n;
  if (stored.is_number()) {
    const double d = stored.get<double>();
    // The first test drops NaN; the range keeps the cast defined.
    if (d == d && d > -1e15 && d < 1e15) n = static_cast<long long>(d);
  } else if (stored.is_string()) {
    n = leading_integer(stored.get<std::string>());
  }
  if (!n || *n < 0 || *n > std::numeric_limits<int>::max()) return kDefaultIntervalMs;
  if (*n == 0) return 0;
  return std::max(static_cast<unsigned>(*n), shortest);
}

std::optional<PollSchedule::ms> PollSchedule::answered(std::time_t now) {
  failures_ = 0;
  last_checked_ = now;
  if (manual()) return std::nullopt;
  return interval_;
}

std::optional<PollSchedule::ms> PollSchedule::unreachable() {
  // The cap is high enough: about 20 doublings of 5 s already exceed any 32-bit interval.
  if (failures_ < 30) ++failures_;
  if (manual()) return std::nullopt;
  ms delay = kFirstRetry;
  // With an interval of 60 s the retries come after 5, 10, 20, 40 and then 60 s, as 80 is capped.
  for (unsigned i = 1; i < failures_ && delay < interval_; ++i) delay *= 2;
  return delay < interval_ ? delay : interval_;
}

// Only the fact of being offline is restored, as one failure, so the next one waits up to 10 s.
void PollSchedule::restore(bool offline, std::optional<std::time_t> last_checked) {
  failures_ = offline ? 1 : 0;
  last_checked_ = last_checked;
}

std::string offline_line(const std::optional<std::tm>& last_checked) {
  if (!last_checked) return "Offline – noch nicht geprüft";
  char at[8];
  std::snprintf(at, sizeof at, "%02d:%02d", last_checked->tm_hour, last_checked->tm_min);
  return std::string("Offline – zuletzt geprüft um ") + at;
}

}  // namespace kivora::alarm
