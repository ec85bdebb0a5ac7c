// The alarm bell's glue: timers on the UI thread's loop, the service's calls on the workers, the
// settings store for the session and the ids already judged, notifications and the tray for what
// it finds. The rules are alarm_rules.h and poll_schedule.h.
#include "lib/gtk/wiring/alarm_bell.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <mutex>
#include <random>

#include "build_config.h"
#include "common_texts.h"
#include "lib/alarm/alarm_rules.h"
#include "lib/alarm/poll_schedule.h"
#include "lib/bridge/bridge_ops.h"
#include "lib/config/carried_state.h"
#include "lib/config/env_config.h"
#include "lib/gtk/net/http.h"
#include "lib/gtk/bus/notifications.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/bus/tray.h"
#include "lib/gtk/host/ui_thread.h"
#include "lib/gtk/surface/window_state.h"

namespace kivora::gtk {
namespace {
using json = nlohmann::json;

const std::string kAccessToken(settings::kTokenKeys[0]);
using alarm::kPollIntervalKey;
using alarm::kSeenIdsKey;
// Only per_page: without account_id the answer covers every mailbox of the customer.
constexpr const char* kNewestPath = "inbox/messages?per_page=25";
constexpr const char* kNetworkError = common::text::network_error.data();
constexpr unsigned kStartDelayMs = 1000;

}  // namespace

struct Bell {
  settings::Store* store = nullptr;
  session::TokenRefresher* refresher = nullptr;
  bool session = false;        // a session is stored: polling
  unsigned generation = 0;     // each start and stop of a session takes a new one
  bool registered = false;     // the device was announced to the service in this session
  bool cycle_running = false;  // a cycle waits for the service; the next does not start
  bool check_again = false;    // a check was asked for while one ran
  SourceId timer;
  std::chrono::steady_clock::time_point due;  // when the armed timer fires
  std::optional<alarm::PollSchedule::ms> carried_delay;  // the previous image's time left
  alarm::PollSchedule schedule;
  alarm::Waiting waiting;
  std::mutex status_mutex;  // the page asks from a worker
  json status = {{"offline", false}, {"line", ""}};
};

namespace {

Bell& bell() {
  return room_state(host().bell, [] { return std::make_shared<Bell>(); });
}

settings::Store& bell_settings() { return *bell().store; }
session::TokenRefresher& bell_refresher() { return *bell().refresher; }

std::string service_url(const std::string& path) { return host().config.service_base_url + path; }

std::string stored_text(const std::string& key) {
  const auto r = bell_settings().get(key);
  return r.exists && r.value.is_string() ? r.value.get<std::string>() : std::string();
}

// A call with the stored access token; a refused one is renewed once through the one refresher
// and made again. Nullopt: the session has ended (no token, or the refresh was refused). Throws
// std::runtime_error when the service cannot be reached.
std::optional<session::HttpReply> service_call(const char* method, const std::string& path,
                                               const std::string& body = "") {
  std::string token = stored_text(kAccessToken);
  if (token.empty()) return std::nullopt;
  auto reply = http_service_call(method, service_url(path), token, body);
  if (reply.status != 401) return reply;
  if (!bell_refresher().renew(token)) return std::nullopt;
  token = stored_text(kAccessToken);
  if (token.empty()) return std::nullopt;
  return http_service_call(method, service_url(path), token, body);
}

// The device announcement of a session's first cycle, as the service counts desktops: a pseudo
// push token, the platform the service knows the desktop program by, and a readable label.
void register_device() {
  std::random_device rd;
  char token[32];
  std::snprintf(token, sizeof token, "desktop-%08x%08x", rd(), rd());
  const std::string backend =
      env::display_backend(g_getenv("GDK_BACKEND"), g_getenv("WAYLAND_DISPLAY"), g_getenv("DISPLAY"));
  const json body = {{"fcm_token", token}, {"platform", "windows"},
                     {"device_label", std::string(KIVORA_BUILD_PRODUCT_NAME " " KIVORA_BUILD_VERSION " (") +
                                          (backend.empty() ? "" : backend + "; ") + "Linux)"}};
  try {
    service_call("POST", "me/push-devices", body.dump());
  } catch (const std::exception&) {
    // The service learns of the device at the next start.
  }
}

struct CycleResult {
  enum class Kind { answered, unreachable, signed_out } kind = Kind::answered;
  std::vector<alarm::Listed> dangerous;
  // The ids judged, stored only once the cycle's result is taken: a cycle of a session that
  // ended meanwhile marks nothing as seen that it never announced.
  std::optional<json> seen;
};

bool unreachable_status(long status) { return status == 0 || status == 502 || status == 503 || status == 504; }

// One look at the newest mails (worker).
CycleResult poll_once(bool register_first) {
  CycleResult r;
  try {
    if (register_first) register_device();
    const auto reply = service_call("GET", kNewestPath);
    if (!reply) {
      r.kind = CycleResult::Kind::signed_out;
      return r;
    }
    if (unreachable_status(reply->status)) {
      r.kind = CycleResult::Kind::unreachable;
      return r;
    }
    if (reply->status != 200) return r;
    const auto answer = alarm::read_inbox_answer(reply->body);
    // An answer nothing can be read from is no answer: offline line and back-off, as for silence.
    if (!answer.readable) {
      test_hook_line("alarm-unreadable");
      r.kind = CycleResult::Kind::unreachable;
      return r;
    }
    if (answer.skipped) test_hook_line("alarm-skipped " + std::to_string(answer.skipped));
    if (answer.items.empty()) return r;
    const auto stored = bell_settings().get(kSeenIdsKey);
    auto seen = alarm::SeenIds::from_stored(stored.exists ? stored.value : json());
    auto judged = alarm::judge(answer.items, seen);
    if (judged.seen_changed) r.seen = seen.to_stored();
    r.dangerous = std::move(judged.dangerous);
  } catch (const std::exception& e) {
    test_hook_line(std::string("alarm-unreachable ") + e.what());
    r.kind = CycleResult::Kind::unreachable;
  }
  return r;
}

void set_status(bool offline) {
  Bell& b = bell();
  std::string line;
  if (offline) {
    std::optional<std::tm> at;
    if (const auto t = b.schedule.last_checked()) {
      std::tm local{};
      localtime_r(&*t, &local);
      at = local;
    }
    line = alarm::offline_line(at);
  }
  json status = {{"offline", offline}, {"line", line}};
  {
    std::lock_guard<std::mutex> lock(b.status_mutex);
    if (b.status == status) return;
    b.status = status;
  }
  test_hook_line("alarm-status " + (offline ? line : std::string("online")));
  set_tray_status_line(line);
  host().events.emit("alarm-status", status);
}

void show_count() { set_tray_alert(bell().waiting.count()); }

void cancel_timer() {
  Bell& b = bell();
  b.timer.reset();
}

void run_cycle();

void arm_timer(std::optional<alarm::PollSchedule::ms> delay) {
  cancel_timer();
  if (!delay) return;
  bell().due = std::chrono::steady_clock::now() + *delay;
  bell().timer.reset(g_timeout_add(static_cast<guint>(delay->count()), [](gpointer) -> gboolean {
    bell().timer.forget();
    run_cycle();
    return G_SOURCE_REMOVE;
  }, nullptr));
}

void ring(const std::vector<alarm::Listed>& dangerous) {
  Bell& b = bell();
  if (dangerous.empty()) return;
  // Sent one after the other on the UI thread: the desktop shows them in this order.
  for (const auto& a : alarm::alarms_for(dangerous)) send_desktop_notification(alarm::notification_for(a));
  test_hook_line("alarm-rang " + std::to_string(dangerous.size()));
  if (b.waiting.announced(dangerous, !main_window_shown())) show_count();
}

void end_session();

const char* kind_name(CycleResult::Kind kind) {
  switch (kind) {
    case CycleResult::Kind::answered: return "answered";
    case CycleResult::Kind::unreachable: return "unreachable";
    case CycleResult::Kind::signed_out: return "signed-out";
  }
  return "";
}

void finish_cycle(const CycleResult& r) {
  Bell& b = bell();
  b.cycle_running = false;
  test_hook_line(std::string("alarm-checked ") + kind_name(r.kind));
  switch (r.kind) {
    case CycleResult::Kind::signed_out:
      // The refresh was refused or no token is left: the session is over for the bell; a new
      // sign-in starts it again.
      end_session();
      return;
    case CycleResult::Kind::unreachable:
      arm_timer(b.schedule.unreachable());
      set_status(true);
      break;
    case CycleResult::Kind::answered:
      if (r.seen) bell_settings().put(kSeenIdsKey, *r.seen);
      arm_timer(b.schedule.answered(std::time(nullptr)));
      set_status(false);
      ring(r.dangerous);
      break;
  }
  if (b.check_again) {
    b.check_again = false;
    run_cycle();
  }
}

void run_cycle() {
  Bell& b = bell();
  if (!b.session) return;
  if (b.cycle_running) {
    b.check_again = true;
    return;
  }
  b.cycle_running = true;
  const unsigned generation = b.generation;
  const bool register_first = !b.registered;
  b.registered = true;
  test_hook_line("alarm-cycle");
  run_in_background([generation, register_first] {
    auto result = poll_once(register_first);
    post_to_ui([generation, result = std::move(result)] {
      if (generation != bell().generation) return;  // signed out or in again meanwhile
      finish_cycle(result);
    });
  });
}

// The account page's shortest choice; the real-program tests, which cannot wait half a minute per
// cycle, may set a shorter one for their run.
unsigned shortest_interval() {
  const char* test_value = host().test_hooks ? g_getenv("KIVORA_TEST_SHORTEST_INTERVAL_MS") : nullptr;
  if (test_value && *test_value) return static_cast<unsigned>(std::strtoul(test_value, nullptr, 10));
  return alarm::kShortestIntervalMs;
}

void read_interval_then(std::function<void()> then) {
  run_in_background([then = std::move(then)] {
    const auto r = bell_settings().get(kPollIntervalKey);
    const unsigned ms = alarm::parse_poll_interval(r.exists ? r.value : json(), shortest_interval());
    post_to_ui([ms, then] {
      bell().schedule.set_interval(ms);
      then();
    });
  });
}

void start_session() {
  Bell& b = bell();
  b.session = true;
  ++b.generation;
  b.registered = false;
  b.cycle_running = false;
  b.check_again = false;
  // The program's change of image is no reason to look: the interval goes on where it stood.
  const auto carried = std::exchange(b.carried_delay, std::nullopt);
  read_interval_then([carried] {
    if (carried && !bell().schedule.manual()) arm_timer(std::min(*carried, *bell().schedule.regular()));
    else run_cycle();
  });
}

void end_session() {
  Bell& b = bell();
  b.session = false;
  ++b.generation;
  cancel_timer();
  b.cycle_running = false;
  b.waiting.window_shown();
  show_count();
  set_status(false);
  for (const auto& ended : host().on_session_end) ended();
}

}  // namespace

void start_alarm_bell(Host& h, settings::Store& store, session::TokenRefresher& refresher, const json& carried) {
  Bell& b = bell();
  b.store = &store;
  b.refresher = &refresher;
  h.check_alarm_now = alarm_check_now;
  h.alarm_state_to_carry = alarm_state_to_carry;
  h.notification_button = [](const std::string& action, const std::string& link) {
    if (action == alarm::kQuarantineActionKey) alarm_quarantine(link);
  };
  if (carried.is_object()) {
    b.waiting = alarm::Waiting::from_json(carried.contains("waiting") ? carried["waiting"] : json());
    const auto last = carried::whole(carried, "last_checked", 0, INT64_MAX);
    b.schedule.restore(carried::flag(carried, "offline").value_or(false),
                       last ? std::optional<std::time_t>(static_cast<std::time_t>(*last)) : std::nullopt);
    b.registered = carried::flag(carried, "registered").value_or(false);
    // At most a day: the real interval shortens it further when the session starts.
    if (const auto next = carried::whole(carried, "next_in_ms", 0, 24LL * 3600 * 1000))
      b.carried_delay = alarm::PollSchedule::ms(*next);
    set_status(b.schedule.offline());
  }
  h.on_window_shown.push_back(alarm_window_shown);
  show_count();
  // The window's start comes first (reading the session may start the desktop's keyring); the bell
  // looks a moment later. Without a window there is nothing to wait for.
  run_after(h.background_self ? 0 : kStartDelayMs, [registered = b.registered] {
    run_in_background([registered] {
      const bool signed_in = !stored_text(kAccessToken).empty();
      post_to_ui([signed_in, registered] {
        if (!signed_in || bell().session) return;
        start_session();
        bell().registered = registered;
      });
    });
  });
}

void alarm_setting_changed(const std::string& key) {
  if (!bell().store || (key != kAccessToken && key != kPollIntervalKey)) return;
  run_in_background([key] {
    const bool signed_in = !stored_text(kAccessToken).empty();
    post_to_ui([key, signed_in] {
      Bell& b = bell();
      if (!signed_in) {
        if (b.session) end_session();
        return;
      }
      if (!b.session) {
        start_session();
        return;
      }
      if (key == kPollIntervalKey) {
        // The new interval counts from now; a cycle running ends with it.
        read_interval_then([] {
          if (!bell().cycle_running) arm_timer(bell().schedule.regular());
        });
      }
    });
  });
}

void alarm_check_now(const char* reason) {
  Bell& b = bell();
  if (!b.session || b.schedule.manual()) return;
  test_hook_line(std::string("alarm-check ") + reason);
  cancel_timer();
  run_cycle();
}

void alarm_quarantine(const std::string& link) {
  const auto id = alarm::message_of_link(link);
  if (!id) return;
  const std::string subject = bell().waiting.subject_of(*id);
  run_in_background([id = *id, subject] {
    std::string failure;
    bool done = false;
    try {
      const auto reply = service_call("POST", "inbox/messages/" + std::to_string(id) + "/quarantine");
      const json body = reply ? json::parse(reply->body, nullptr, false) : json();
      done = reply && reply->status == 200 && body.is_object() && body.value("ok", false) == true;
      if (!done) failure = reply ? alarm::quarantine_failure_text(reply->status, body) : "Nicht angemeldet.";
    } catch (const std::exception&) {
      failure = kNetworkError;
    }
    post_to_ui([id, subject, done, failure] {
      NotificationRequest confirmation;
      confirmation.title = done ? alarm::kQuarantinedText : failure;
      confirmation.body = subject;
      // Dealt with: it no longer waits for the user.
      if (done && bell().waiting.dealt_with(id)) show_count();
      test_hook_line(std::string("alarm-quarantine ") + (done ? "done" : failure));
      send_desktop_notification(confirmation);
    });
  });
}

void alarm_window_shown() {
  if (bell().waiting.window_shown()) show_count();
}

json alarm_status() {
  Bell& b = bell();
  std::lock_guard<std::mutex> lock(b.status_mutex);
  return b.status;
}

json alarm_state_to_carry() {
  const Bell& b = bell();
  json state = {{"waiting", b.waiting.to_json()}, {"offline", b.schedule.offline()}, {"registered", b.registered}};
  if (const auto t = b.schedule.last_checked()) state["last_checked"] = *t;
  if (b.timer) {
    const auto left = std::chrono::duration_cast<alarm::PollSchedule::ms>(b.due - std::chrono::steady_clock::now());
    state["next_in_ms"] = std::max<std::int64_t>(0, left.count());
  }
  return state;
}

}  // namespace kivora::gtk
