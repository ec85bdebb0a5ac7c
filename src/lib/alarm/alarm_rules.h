#pragma once
// The alarm bell's rules: which listed mails ring, how one cycle's alarms read (each dangerous
// mail for up to three, then a summary), which ids are remembered between cycles and runs, and
// what waits for the user in the tray while the window is hidden. Pure: the glue feeds it the
// service's answers and shows what it decides.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/desktop/notification_actions.h"

#include "common_texts.h"

namespace kivora::alarm {

// A mail of the inbox list as far as the alarm bell reads it.
struct Listed {
  std::int64_t id = 0;    // 0: the record carries no usable id
  bool rated = false;     // a verdict, and no longer pending or scanning
  bool dangerous = false;
  bool quarantined = false;  // the service has moved it already (above the mailbox's threshold)
  std::string sender;     // the name, else the address, else "Unbekannter Absender"
  std::string subject;    // "(kein Betreff)" when empty
  std::string link;       // the record's deep link, else /inbox/{id}
};

// What the bell keeps of a record: texts as a notification can show them, and a link only when it
// is the page's path or a kivora:// link of sensible length (else the message's own /inbox/{id}).
inline constexpr std::size_t kMaxSenderChars = 120;
inline constexpr std::size_t kMaxSubjectChars = 400;
inline constexpr std::size_t kMaxKeptLinkBytes = 512;

// The items of an inbox answer ({items: [...]}); anything else gives none.
std::vector<Listed> read_listed(const nlohmann::json& body);

// An inbox answer as the service sent it, read record by record: invalid UTF-8 and escaped lone
// surrogates in one record do not make the others unreadable; records without a usable id are
// passed over and counted. Only the first `asked_for` records count (what the bell asked for).
struct InboxAnswer {
  bool readable = false;  // an object with a list of items
  std::vector<Listed> items;
  std::size_t skipped = 0;
};
inline constexpr std::size_t kAskedFor = 25;
InboxAnswer read_inbox_answer(std::string_view body, std::size_t asked_for = kAskedFor);

// One cycle's notification: a mail's (with its id) or the summary of the rest.
struct Alarm {
  std::string title;
  std::string body;
  std::string link;
  std::optional<std::int64_t> message_id;
  bool quarantined = false;
};

inline constexpr std::size_t kMaxSingleAlarms = 3;
inline constexpr const char* kInboxLink = "/inbox";
inline constexpr const char* kQuarantineActionKey = "quarantine";
inline constexpr const char* kQuarantinedText = "In Quarantäne verschoben — 24 h rückgängig machbar unter Aktionen";

// Newest first as the service lists them: one each for up to three; beyond that the three newest
// and one summary naming up to three senders of the rest, so a full inbox gives at most four.
std::vector<Alarm> alarms_for(const std::vector<Listed>& dangerous);

// What the desktop is asked to show: a mail's alarm is critical, can be opened and, unless the
// service did already, quarantined; the summary is only clicked.
NotificationRequest notification_for(const Alarm& alarm);

// The ids already judged, oldest first; the newest kMaxSeen are kept. Stored under the settings
// key kv_seen_message_ids as the text of a JSON array, as earlier versions stored them.
inline constexpr const char* kSeenIdsKey = common::key::seen_message_ids.data();
class SeenIds {
 public:
  static constexpr std::size_t kMaxSeen = 500;
  static SeenIds from_stored(const nlohmann::json& value);
  nlohmann::json to_stored() const;
  bool has(std::int64_t id) const { return set_.count(id) > 0; }
  void add(std::int64_t id);
  // Drops the oldest beyond kMaxSeen, except the ids in `still_listed`: what an answer still lists
  // must never be forgotten, or it would ring again in the next cycle.
  void trim(const std::set<std::int64_t>& still_listed = {});
  std::size_t size() const { return order_.size(); }

 private:
  std::vector<std::int64_t> order_;
  std::set<std::int64_t> set_;
};

// One cycle's judgement over the listed mails: the new dangerous ones, newest first. A mail listed
// before the service rated it is judged in the first cycle that lists it rated (marking it seen
// earlier would lose the alarm), and a record without an id is passed over. The seen ids keep
// every id of `items`.
struct Judgement {
  std::vector<Listed> dangerous;
  bool seen_changed = false;
};
Judgement judge(const std::vector<Listed>& items, SeenIds& seen);

// The mails announced while the window was hidden and neither seen nor dealt with since: the
// tray's attention count. Also the subjects of recent alarms, for the confirmation of a
// quarantine from a notification.
class Waiting {
 public:
  static constexpr std::size_t kRememberedSubjects = 100;
  // True when the count changed.
  bool announced(const std::vector<Listed>& mails, bool window_hidden);
  bool window_shown();
  bool dealt_with(std::int64_t id);
  unsigned count() const { return static_cast<unsigned>(ids_.size()); }
  std::string subject_of(std::int64_t id) const;
  // The state carried into the next process image of the program, and back.
  nlohmann::json to_json() const;
  static Waiting from_json(const nlohmann::json& value);

 private:
  std::set<std::int64_t> ids_;
  std::vector<std::pair<std::int64_t, std::string>> subjects_;  // oldest first
};

// The message a notification's link names: /inbox/{id} or kivora://inbox/{id}.
std::optional<std::int64_t> message_of_link(const std::string& link);

// The text of a failed quarantine answer.
std::string quarantine_failure_text(long status, const nlohmann::json& body);

}  // namespace kivora::alarm
