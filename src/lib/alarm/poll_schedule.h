#pragma once
// When the alarm bell looks next, and what it says while the service cannot be reached: the user's
// interval after an answer; after no answer a retry that backs off from a few seconds up to the
// interval, and one calm line ("Offline – zuletzt geprüft um 14:05") until the service answers.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common_texts.h"

namespace kivora::alarm {

inline constexpr unsigned kDefaultIntervalMs = common::number::default_poll_interval_ms;
// The shortest interval the account page offers; a stored value below it (but not 0) is raised to
// it, so a hand-edited or hostile setting cannot make the bell ask the service without pause.
inline constexpr unsigned kShortestIntervalMs = common::number::shortest_poll_interval_ms;
inline constexpr const char* kPollIntervalKey = common::key::poll_interval.data();

// The stored interval (kv_poll_interval_ms: its decimal text, or a number) in ms; 0 is manual.
// Absent or unusable values give the default, as they always have; others at least `shortest`.
unsigned parse_poll_interval(const nlohmann::json& stored, unsigned shortest = kShortestIntervalMs);

class PollSchedule {
 public:
  using ms = std::chrono::milliseconds;
  static constexpr ms kFirstRetry{5000};

  explicit PollSchedule(unsigned interval_ms = kDefaultIntervalMs) : interval_(interval_ms) {}
  void set_interval(unsigned interval_ms) { interval_ = ms(interval_ms); }
  bool manual() const { return interval_.count() == 0; }
  // The user's interval; nothing in manual mode.
  std::optional<ms> regular() const { return manual() ? std::nullopt : std::optional<ms>(interval_); }

  // The service answered at `now` (wall clock): the next look after the interval; nothing in
  // manual mode.
  std::optional<ms> answered(std::time_t now);
  // No answer: a retry, 5 s, 10 s, 20 s … and never later than the interval; in manual mode none.
  std::optional<ms> unreachable();

  bool offline() const { return failures_ > 0; }
  std::optional<std::time_t> last_checked() const { return last_checked_; }
  void restore(bool offline, std::optional<std::time_t> last_checked);

 private:
  ms interval_;
  unsigned failures_ = 0;
  std::optional<std::time_t> last_checked_;
};

// "Offline – zuletzt geprüft um 14:05" in the local time of `last_checked`, or "Offline – noch
// nicht geprüft" before the first answer of this session.
std::string offline_line(const std::optional<std::tm>& last_checked);

}  // namespace kivora::alarm
