#pragma once
// Notifications the user can act on: what `notify_show` accepts beyond title and body, the
// actions list sent with Notify, and which shown notification leads where when the desktop
// reports a click or a button.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivora {

// The key the desktop reports for a click on the notification itself.
inline constexpr const char* kDefaultActionKey = "default";
// A button that does what the click does.
inline constexpr const char* kOpenActionKey = "open";

struct NotificationButton {
  std::string key;    // reported back to the page; [a-z_], never "default"
  std::string label;  // what the button reads
};

struct NotificationRequest {
  std::string title;
  std::string body;
  std::string link;                         // empty: a plain notification nobody acts on
  std::vector<NotificationButton> buttons;  // only with a link
  // One dangerous mail: the desktop must not file it away unseen (urgency critical, category
  // email.arrived). Summaries and notices stay normal.
  bool critical = false;
};

// The program's own notice when the window is closed for the first time in a run. With a tray it
// points there; without one it says how to come back and offers to open or to quit, since nothing
// else on screen leads back to the program.
inline constexpr const char* kBackgroundNoticeLink = "kivora-host:background";  // never handed to the page
inline constexpr const char* kQuitActionKey = "quit";
NotificationRequest background_notice(bool tray_present);

// What a notification may show: the page's texts come from mail (subjects, sender names), and a
// desktop shows them beside its own; cleaned as text::displayable says, line breaks in the body
// only, capped in characters.
inline constexpr std::size_t kMaxSummaryChars = 120;
inline constexpr std::size_t kMaxBodyChars = 400;
NotificationRequest cleaned_for_display(NotificationRequest request);

// A notification body as servers that read body markup (they advertise "body-markup") must get
// it: "<", ">" and "&" of a mail subject are text, not markup.
std::string escape_body_markup(std::string_view body);

// The arguments of `notify_show`: {title, body} and optionally `link` (text), `actions`
// ([{id, label}], at most three) and `urgency` ("normal" or "critical"). Throws
// std::runtime_error naming the bad field.
NotificationRequest parse_notify_args(const nlohmann::json& args);

// The `actions` argument of Notify (key, label, key, label …): "default" and the buttons, but only
// for a notification with a link and only when the server lists the "actions" capability — some
// servers turn a notification with actions they cannot show into a dialog.
std::vector<std::string> notify_actions(const NotificationRequest& request,
                                        const std::vector<std::string>& capabilities);

// What an invoked action asks of the host.
struct ActionOutcome {
  enum class Kind {
    Open,      // show the window and hand the link to the page, as a second start's link
    PassOn,    // hand {action, link} to the page; the window stays as it is
  } kind;
  std::string action;
  std::string link;
};

// Shown notifications with a link, by the id the server gave them. Thread-safe: a notification is
// remembered on the worker thread that showed it, and acted on from the UI thread.
class NotificationLinks {
 public:
  void remember(std::uint32_t id, const NotificationRequest& request);
  // The outcome of ActionInvoked; the notification is forgotten, so one notification leads to one
  // decision. Nothing for ids this program did not show, nor for keys it did not offer.
  std::optional<ActionOutcome> invoked(std::uint32_t id, const std::string& action);
  // NotificationClosed.
  void closed(std::uint32_t id);
  // Whether the notification is one of ours still to be acted on.
  bool knows(std::uint32_t id) const;
  std::size_t size() const;
  // The notifications still to be acted on, oldest first, for the program's next process image of
  // this run; restore() takes them back (what does not read as such is passed over).
  nlohmann::json to_json() const;
  void restore(const nlohmann::json& carried);

  // Servers that never report a closed notification must not make the table grow for ever.
  static constexpr std::size_t kLimit = 64;

 private:
  mutable std::mutex mutex_;
  struct Entry {
    std::uint32_t id;
    std::string link;
    std::vector<std::string> keys;  // the buttons offered
  };
  std::map<std::uint64_t, Entry> by_age_;  // in the order shown
  std::map<std::uint32_t, std::uint64_t> by_id_;
  std::uint64_t next_ = 0;
};

}  // namespace kivora
