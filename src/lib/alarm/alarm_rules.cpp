/*
 * Turns inbox answers into desktop notifications and remembers what has been judged. Records are
 * parsed into Listed values, judge picks the newly rated dangerous ones and marks them in SeenIds,
 * alarms_for groups those and notification_for shapes each for the desktop. Waiting separately
 * tracks what was announced while the window was hidden. SeenIds and Waiting both convert to and
 * from JSON so that their state can outlive a run; their readers pass over entries of the wrong
 * type instead of failing.
 */
#include "lib/alarm/alarm_rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "common_texts.h"
#include "lib/base/text.h"

namespace kivora::alarm {
using json = nlohmann::json;

namespace {

std::string text_of(const json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string shown_text(const json& o, const char* key, std::size_t max_chars, bool keep_line_breaks) {
  return text::displayable(text_of(o, key), max_chars, keep_line_breaks);
}

// A path of the page or a kivora:// link, of printable ASCII: what the window may be asked to open.
bool usable_link(const std::string& link) {
  if (link.empty() || link.size() > kMaxKeptLinkBytes) return false;
  // A link starting with // is refused although it starts with a slash: a browser reads it as the
  // address of another host, not as a path.
  if (link.rfind("kivora://", 0) != 0 && !(link[0] == '/' && link.rfind("//", 0) != 0)) return false;
  // Holds whether char is signed or not: bytes from 0x80 up are either negative or above 0x7F.
  // Spaces and control characters fail too.
  return std::all_of(link.begin(), link.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// A whole, finite number; records sometimes carry ids the service could not give.
std::optional<std::int64_t> whole_number(const json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double d = it->get<double>();
  // The bound lies just below 2^53, up to which a double holds every whole number exactly, so the
  // cast loses nothing. 12.0 gives 12, while 12.5 gives nothing.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e15) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Anything but an object comes back as a default Listed, whose id 0 makes later steps pass over
// it.
Listed read_one(const json& o) {
  Listed m;
  if (!o.is_object()) return m;
  m.id = whole_number(o, "id").value_or(0);
  const std::string verdict = text_of(o, "scan_verdict");
  const std::string status = text_of(o, "scan_status");
  // A verdict does not count while the status is pending or scanning. judge then leaves the id
  // unmarked and looks at the mail again in a later cycle.
  m.rated = !verdict.empty() && status != "pending" && status != "scanning";
  m.dangerous = verdict == "dangerous";
  m.quarantined = whole_number(o, "quarantine_action_id").value_or(0) != 0;
  m.sender = shown_text(o, "from_name", kMaxSenderChars, false);
  if (m.sender.empty()) m.sender = shown_text(o, "from_addr", kMaxSenderChars, false);
  if (m.sender.empty()) m.sender = common::text::unknown_sender;
  m.subject = shown_text(o, "subject", kMaxSubjectChars, true);
  if (m.subject.empty()) m.subject = common::text::no_subject;
  m.link = text_of(o, "deep_link");
  if (!usable_link(m.link)) m.link = "/inbox/" + std::to_string(m.id);
  return m;
}

constexpr std::size_t kSummarySenders = 3;

}  // namespace

std::vector<Listed> read_listed(const json& body) {
  std::vector<Listed> out;
  if (!body.is_object()) return out;
  const auto it = body.find("items");
  if (it == body.end() || !it->is_array()) return out;
  for (const auto& item : *it) out.push_back(read_one(item));
  return out;
}

InboxAnswer read_inbox_answer(std::string_view body, std::size_t asked_for) {
  InboxAnswer answer;
  // With exceptions turned off, a parse failure gives a discarded value. That is no object, so the
  // answer stays unreadable, which differs from a readable answer with an empty list.
  json parsed = json::parse(text::tolerant_json_text(body), nullptr, false);
  if (!parsed.is_object() || !parsed.contains("items") || !parsed["items"].is_array()) return answer;
  answer.readable = true;
  json& items = parsed["items"];
  // Cut before reading, so that records beyond the limit do not count as skipped either.
  if (items.size() > asked_for) items.erase(items.begin() + static_cast<std::ptrdiff_t>(asked_for), items.end());
  for (Listed& m : read_listed(parsed)) {
    if (m.id <= 0) ++answer.skipped;
    else answer.items.push_back(std::move(m));
  }
  return answer;
}

// Five dangerous mails give three alarms of their own and one titled "+2 weitere gefährliche
// Mails". The summary has no message id, and by that notification_for tells it apart.
std::vector<Alarm> alarms_for(const std::vector<Listed>& dangerous) {
  std::vector<Alarm> out;
  const std::size_t singles = std::min(dangerous.size(), kMaxSingleAlarms);
  for (std::size_t i = 0; i < singles; ++i) {
    const Listed& m = dangerous[i];
    out.push_back({"Phishing erkannt: " + m.sender, m.subject, m.link, m.id, m.quarantined});
  }
  if (dangerous.size() <= kMaxSingleAlarms) return out;
  const std::size_t rest = dangerous.size() - kMaxSingleAlarms;
  std::vector<std::string> senders;
  // Each sender is named once, in order of first appearance. The ellipsis below therefore depends
  // on the number of different senders, not of mails.
  for (std::size_t i = kMaxSingleAlarms; i < dangerous.size(); ++i)
    if (std::find(senders.begin(), senders.end(), dangerous[i].sender) == senders.end())
      senders.push_back(dangerous[i].sender);
  std::string named;
  for (std::size_t i = 0; i < std::min(senders.size(), kSummarySenders); ++i) named += (i ? ", " : "") + senders[i];
  if (senders.size() > kSummarySenders) named += " …";
  out.push_back({"+" + std::to_string(rest) + " weitere gefährliche " + (rest == 1 ? "Mail" : "Mails"), named,
                 kInboxLink, std::nullopt, false});
  return out;
}

NotificationRequest notification_for(const Alarm& alarm) {
  NotificationRequest r;
  r.title = alarm.title;
  r.body = alarm.body;
  r.link = alarm.link;
  if (alarm.message_id) {
    r.critical = true;
    r.buttons.push_back({kOpenActionKey, "Öffnen"});
    if (!alarm.quarantined) r.buttons.push_back({kQuarantineActionKey, "In Quarantäne"});
  }
  return r;
}

// Accepts the array itself as well as its JSON text; unreadable input gives an empty memory.
SeenIds SeenIds::from_stored(const json& value) {
  SeenIds s;
  json list = value;
  if (value.is_string()) list = json::parse(value.get<std::string>(), nullptr, false);
  if (!list.is_array()) return s;
  for (const auto& v : list) {
    // The wrapper object lets each entry pass the checks of whole_number: 12.0 is restored as 12,
    // the string "12" is dropped.
    const json holder = json{{"id", v}};
    if (const auto id = whole_number(holder, "id")) s.add(*id);
  }
  s.trim();
  return s;
}

json SeenIds::to_stored() const { return json(order_).dump(); }

void SeenIds::add(std::int64_t id) {
  // A known id keeps its old place. This holds order_ and set_ to the same ids, without
  // duplicates.
  if (!set_.insert(id).second) return;
  order_.push_back(id);
}

void SeenIds::trim(const std::set<std::int64_t>& still_listed) {
  std::size_t excess = order_.size() > kMaxSeen ? order_.size() - kMaxSeen : 0;
  if (excess == 0) return;
  // Goes from the oldest id on until the excess is used up. With 503 ids and only the oldest still
  // listed, the second to fourth go. If too few ids are unlisted, more than kMaxSeen remain.
  std::erase_if(order_, [&](std::int64_t id) {
    if (excess == 0 || still_listed.count(id)) return false;
    set_.erase(id);
    --excess;
    return true;
  });
}

// Each id is judged once: harmless mails are marked as well, and a second record with the same id
// in one answer does not ring again.
Judgement judge(const std::vector<Listed>& items, SeenIds& seen) {
  Judgement j;
  std::set<std::int64_t> listed;
  for (const Listed& m : items) {
    if (m.id == 0) continue;
    listed.insert(m.id);
    if (seen.has(m.id) || !m.rated) continue;
    seen.add(m.id);
    j.seen_changed = true;
    if (m.dangerous) j.dangerous.push_back(m);
  }
  // Must follow the loop, when listed is complete and includes the unrated mails. Trimming earlier
  // could forget an id that comes later in the same answer.
  seen.trim(listed);
  return j;
}

// Subjects are remembered even with the window in sight; ids are counted only while it is hidden.
bool Waiting::announced(const std::vector<Listed>& mails, bool window_hidden) {
  for (const Listed& m : mails) {
    // Removing the old entry first moves a repeated mail to the end, so the cut below drops the
    // subjects announced longest ago.
    std::erase_if(subjects_, [&](const auto& s) { return s.first == m.id; });
    subjects_.emplace_back(m.id, m.subject);
  }
  if (subjects_.size() > kRememberedSubjects)
    subjects_.erase(subjects_.begin(), subjects_.end() - static_cast<std::ptrdiff_t>(kRememberedSubjects));
  // A window in sight shows what is new; only a hidden one needs the tray to ask for attention.
  if (!window_hidden) return false;
  const std::size_t before = ids_.size();
  for (const Listed& m : mails) ids_.insert(m.id);
  // Mails that were already waiting do not change the size, so announcing them again reports no
  // change.
  return ids_.size() != before;
}

bool Waiting::window_shown() {
  if (ids_.empty()) return false;
  ids_.clear();
  return true;
}

bool Waiting::dealt_with(std::int64_t id) { return ids_.erase(id) > 0; }

std::string Waiting::subject_of(std::int64_t id) const {
  for (const auto& [known, subject] : subjects_)
    if (known == id) return subject;
  return "";
}

json Waiting::to_json() const {
  json subjects = json::array();
  // Each pair becomes a two-element array such as [7, "Hallo"], the shape from_json checks for.
  for (const auto& [id, subject] : subjects_) subjects.push_back({id, subject});
  return {{"waiting", ids_}, {"subjects", subjects}};
}

Waiting Waiting::from_json(const json& value) {
  Waiting w;
  if (!value.is_object()) return w;
  // Carried from the image before, or set by whoever started the program: bounded as the bell
  // itself bounds them.
  if (const auto it = value.find("waiting"); it != value.end() && it->is_array())
    for (const auto& id : *it)
      if (id.is_number_integer() && w.ids_.size() < SeenIds::kMaxSeen) w.ids_.insert(id.get<std::int64_t>());
  if (const auto it = value.find("subjects"); it != value.end() && it->is_array())
    for (const auto& pair : *it)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_number_integer() && pair[1].is_string() &&
          w.subjects_.size() < kRememberedSubjects)
        w.subjects_.emplace_back(pair[0].get<std::int64_t>(),
                                 text::displayable(pair[1].get<std::string>(), kMaxSubjectChars, true));
  return w;
}

std::optional<std::int64_t> message_of_link(const std::string& link) {
  std::string path;
  if (link.rfind("kivora://", 0) == 0) path = link.substr(9);
  else if (link.rfind('/', 0) == 0) path = link.substr(1);
  else return std::nullopt;
  path = path.substr(0, path.find_first_of("?#"));
  std::string head = path.substr(0, 6);
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  if (head != "inbox/") return std::nullopt;
  const std::string digits = path.substr(6);
  // At most 16 digits always fit in 64 bits, so stoll below cannot throw. Refusing a leading zero
  // also rules out id 0.
  if (digits.empty() || digits.size() > 16 || digits[0] == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(digits);
}

// Goes from the specific to the general: a code with its own text, then the HTTP status if there
// is no code, then the table, and last the bare code.
std::string quarantine_failure_text(long status, const json& body) {
  const std::string error = body.is_object() ? text_of(body, "error") : std::string();
  if (error == "already_quarantined") return std::string(common::text::already_quarantined);
  if (error.empty()) return text::filled(common::text::action_failed_status, {{"status", std::to_string(status)}});
  for (const auto& [code, text] : common::action_errors)
    if (code == error) return std::string(text);
  return text::filled(common::text::action_failed_code, {{"error", error}});
}

}  // namespace kivora::alarm
