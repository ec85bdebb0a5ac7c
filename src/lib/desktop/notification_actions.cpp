/*
 * Takes a notification from the page's JSON request to the outcome of a click on it.
 * parse_notify_args checks the JSON and builds a NotificationRequest, notify_actions turns that
 * into the flat list for the server, and NotificationLinks keeps the link and button keys under
 * the server's id until the notification is acted on, closed or pushed out by newer ones. That
 * table is two maps which must change together under one mutex.
 */
#include "lib/desktop/notification_actions.h"

#include "lib/base/text.h"

#include <algorithm>
#include <stdexcept>

namespace kivora {
namespace {

constexpr std::size_t kMaxButtons = 3;
// The limits for link, key and label are compared with size(), which counts bytes: "Öffnen" takes
// 7 of the 64 in UTF-8.
constexpr std::size_t kMaxLink = 2048;
constexpr std::size_t kMaxKey = 32;
constexpr std::size_t kMaxLabel = 64;

std::string required_text(const nlohmann::json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) throw std::runtime_error(std::string("notify_show needs a text ") + name);
  return it->get<std::string>();
}

// "default" is refused because notify_actions adds that key for the click itself, and invoked
// could not tell a button of the same name from it.
bool valid_key(const std::string& key) {
  if (key.empty() || key.size() > kMaxKey || key == kDefaultActionKey) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

NotificationButton button_of(const nlohmann::json& entry) {
  if (!entry.is_object()) throw std::runtime_error("notify_show: each action needs an id and a label");
  // The null default makes a missing field fail the is_string test below, just like one of the
  // wrong type.
  auto id = entry.value("id", nlohmann::json());
  auto label = entry.value("label", nlohmann::json());
  if (!id.is_string() || !valid_key(id.get<std::string>()))
    throw std::runtime_error("notify_show: an action id is lower-case letters and '_', not \"default\"");
  if (!label.is_string() || label.get<std::string>().empty() || label.get<std::string>().size() > kMaxLabel)
    throw std::runtime_error("notify_show: an action label is a short text");
  return {id.get<std::string>(), label.get<std::string>()};
}

}  // namespace

NotificationRequest cleaned_for_display(NotificationRequest request) {
  request.title = text::displayable(request.title, kMaxSummaryChars, false);
  request.body = text::displayable(request.body, kMaxBodyChars, true);
  return request;
}

NotificationRequest background_notice(bool tray_present) {
  NotificationRequest r;
  r.title = "Kivora läuft im Hintergrund";
  if (tray_present) {
    r.body = "Rechtsklick auf das Tray-Icon → 'Beenden', um komplett zu schließen.";
    return r;
  }
  r.body = "Kivora warnt dich weiter vor gefährlichen Mails. Zurück ins Fenster kommst du, indem du Kivora in den "
           "Anwendungen wieder öffnest; beenden kannst du es hier oder mit Strg+Q im Fenster.";
  // Without a link notify_actions would return an empty list and neither button would be offered.
  r.link = kBackgroundNoticeLink;
  r.buttons = {{kOpenActionKey, "Öffnen"}, {kQuitActionKey, "Beenden"}};
  return r;
}

NotificationRequest parse_notify_args(const nlohmann::json& args) {
  NotificationRequest r;
  r.title = required_text(args, "title");
  r.body = required_text(args, "body");
  // An explicit null counts as absent, here and for link and actions.
  if (auto it = args.find("urgency"); it != args.end() && !it->is_null()) {
    if (!it->is_string() || (*it != "normal" && *it != "critical"))
      throw std::runtime_error("notify_show: urgency is \"normal\" or \"critical\"");
    r.critical = *it == "critical";
  }
  // The link must be read before the actions, whose check depends on it.
  if (auto it = args.find("link"); it != args.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>().size() > kMaxLink)
      throw std::runtime_error("notify_show: the link is a text of at most 2048 characters");
    r.link = it->get<std::string>();
  }
  if (auto it = args.find("actions"); it != args.end() && !it->is_null()) {
    if (!it->is_array() || it->size() > kMaxButtons) throw std::runtime_error("notify_show: at most three actions");
    if (r.link.empty() && !it->empty()) throw std::runtime_error("notify_show: actions need a link");
    for (const auto& entry : *it) {
      auto b = button_of(entry);
      // invoked gets back only the key, so two buttons sharing one could not be told apart.
      for (const auto& earlier : r.buttons)
        if (earlier.key == b.key) throw std::runtime_error("notify_show: action ids must differ");
      r.buttons.push_back(std::move(b));
    }
  }
  return r;
}

// Example: a link and one button {"mute", "Stumm"} give default, Öffnen, mute, Stumm. A button
// with the key "open" also lends its label to the default entry.
std::vector<std::string> notify_actions(const NotificationRequest& request,
                                        const std::vector<std::string>& capabilities) {
  std::vector<std::string> out;
  if (request.link.empty()) return out;
  if (std::find(capabilities.begin(), capabilities.end(), "actions") == capabilities.end()) return out;
  // The click's label is what servers without a separate click area show on its button.
  std::string open_label = "Öffnen";
  for (const auto& b : request.buttons)
    if (b.key == kOpenActionKey) open_label = b.label;
  out.push_back(kDefaultActionKey);
  out.push_back(open_label);
  for (const auto& b : request.buttons) {
    out.push_back(b.key);
    out.push_back(b.label);
  }
  return out;
}

void NotificationLinks::remember(std::uint32_t id, const NotificationRequest& request) {
  Entry entry{id, request.link, {}};
  for (const auto& b : request.buttons) entry.keys.push_back(b.key);
  std::lock_guard lock(mutex_);
  // An id seen again drops its old entry first; otherwise that entry would stay in by_age_ with
  // nothing pointing to it.
  if (auto it = by_id_.find(id); it != by_id_.end()) {
    by_age_.erase(it->second);
    by_id_.erase(it);
  }
  by_age_[next_] = std::move(entry);
  by_id_[id] = next_++;
  // next_ only grows, so the first entry of by_age_ is the oldest: remembering a 65th notification
  // pushes out the first.
  while (by_id_.size() > kLimit) {
    auto oldest = by_age_.begin();
    by_id_.erase(oldest->second.id);
    by_age_.erase(oldest);
  }
}

// The entry is moved out and erased before the action is checked, so an unknown key uses the
// notification up too, and a second report for the same id gives nothing. The check then works on
// the local entry without the lock. "open" counts only when it was offered as a button; other
// offered keys become PassOn.
std::optional<ActionOutcome> NotificationLinks::invoked(std::uint32_t id, const std::string& action) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    entry = std::move(by_age_[it->second]);
    by_age_.erase(it->second);
    by_id_.erase(it);
  }
  if (action == kDefaultActionKey) return ActionOutcome{ActionOutcome::Kind::Open, action, std::move(entry.link)};
  if (std::find(entry.keys.begin(), entry.keys.end(), action) == entry.keys.end()) return std::nullopt;
  const auto kind = action == kOpenActionKey ? ActionOutcome::Kind::Open : ActionOutcome::Kind::PassOn;
  return ActionOutcome{kind, action, std::move(entry.link)};
}

// An unknown id is ignored, as when invoked has already taken the entry.
void NotificationLinks::closed(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = by_id_.find(id); it != by_id_.end()) {
    by_age_.erase(it->second);
    by_id_.erase(it);
  }
}

bool NotificationLinks::knows(std::uint32_t id) const {
  std::lock_guard lock(mutex_);
  return by_id_.count(id) > 0;
}

std::size_t NotificationLinks::size() const {
  std::lock_guard lock(mutex_);
  return by_id_.size();
}

nlohmann::json NotificationLinks::to_json() const {
  std::lock_guard lock(mutex_);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [age, e] : by_age_) out.push_back({{"id", e.id}, {"link", e.link}, {"keys", e.keys}});
  return out;
}

// Going through remember gives the entries fresh numbers in array order and keeps the kLimit cap.
// remember takes mutex_ itself, so it must not be held here: std::mutex is not recursive. Labels
// stay empty because the table keeps only keys.
void NotificationLinks::restore(const nlohmann::json& carried) {
  if (!carried.is_array()) return;
  for (const auto& e : carried) {
    if (!e.is_object() || !e.value("id", nlohmann::json()).is_number_unsigned() || !e.value("link", nlohmann::json()).is_string())
      continue;
    NotificationRequest r;
    r.link = e["link"].get<std::string>();
    if (const auto keys = e.value("keys", nlohmann::json()); keys.is_array())
      for (const auto& k : keys)
        if (k.is_string()) r.buttons.push_back({k.get<std::string>(), ""});
    remember(e["id"].get<std::uint32_t>(), r);
  }
}

// Each input character is looked at once, so the "&" of an entity just written is not escaped
// again: a<b&c gives a&lt;b&amp;c.
std::string escape_body_markup(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kivora
