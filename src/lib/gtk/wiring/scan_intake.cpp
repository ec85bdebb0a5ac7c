#include "lib/gtk/wiring/scan_intake.h"

#include <mutex>
#include <stdexcept>
#include <utility>

#include "lib/bridge/bridge_ops.h"
#include "lib/gtk/life/background.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/host/ui_thread.h"
#include "lib/gtk/surface/window_state.h"
#include "lib/base/text.h"
#include "lib/mail/mail_reader.h"

namespace kivora::gtk {
namespace {
using json = nlohmann::json;

// The clipboard may hold anything: the page takes its first link from this much of it.
constexpr std::size_t kClipboardChars = 8000;
// How long the clipboard waits for the window to get the focus: on Wayland only the focused
// program may read it.
constexpr unsigned kFocusWaitMs = 1500;

std::mutex fill_mutex;
json waiting_fill;  // guarded by fill_mutex

void hand_to_page(json fill) {
  {
    std::lock_guard lock(fill_mutex);
    waiting_fill = std::move(fill);
  }
  test_hook_line("scan-fill");
  host().events.emit("scan-fill", nullptr);
}

json fill_of(const mail::ReadResult& r) {
  if (!r.ok) return {{"mode", "email"}, {"error", r.error}};
  return {{"mode", "email"}, {"from", r.mail.from}, {"subject", r.mail.subject}, {"body", r.mail.body}};
}

void read_file(const std::string& path) {
  run_in_background([path] {
    json fill = fill_of(mail::read_mail_file(path));
    post_to_ui([fill = std::move(fill)]() mutable { hand_to_page(std::move(fill)); });
  });
}

void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer) {
  hand_to_page({{"mode", "clipboard"}, {"text", text::displayable(text ? text : "", kClipboardChars, true)}});
}

void request_clipboard_text() {
  gtk_clipboard_request_text(gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD),
                             on_clipboard_text, nullptr);
}

// The clipboard is read once the window has the focus, or after a moment in any case.
struct FocusWait {
  gulong handler = 0;
  bool asked = false;

  void ask() {
    if (handler && host().window) g_signal_handler_disconnect(host().window, handler);
    handler = 0;
    if (!asked) request_clipboard_text();
    asked = true;
  }
};

void on_focus_changed(GtkWindow* window, GParamSpec*, gpointer data) {
  if (gtk_window_has_toplevel_focus(window)) static_cast<FocusWait*>(data)->ask();
}

void read_clipboard(Host& h) {
  if (!h.window || gtk_window_has_toplevel_focus(GTK_WINDOW(h.window))) {
    request_clipboard_text();
    return;
  }
  auto* wait = new FocusWait;
  wait->handler = connect_signal(h.window, "notify::has-toplevel-focus", on_focus_changed, wait);
  run_after(kFocusWaitMs, [wait] {
    wait->ask();
    delete wait;
  });
}

}  // namespace

void take_scan_request(Host& h, const ScanRequest& request) {
  switch (request.kind) {
    case ScanRequest::Kind::none:
      return;
    case ScanRequest::Kind::url:
      // As any link: waiting for the page that starts, or sent to the page that is there.
      if (in_background()) {
        h.open_in_window(scan_link(request.value));
      } else {
        h.links.take_link_argument({h.argv.empty() ? "kivora" : h.argv[0], scan_link(request.value)});
        show_main_window();
      }
      return;
    case ScanRequest::Kind::file:
    case ScanRequest::Kind::clipboard:
      if (in_background()) {
        carry_scan_request(request);
        h.open_in_window("");
        return;
      }
      show_main_window();
      if (request.kind == ScanRequest::Kind::file) read_file(request.value);
      else read_clipboard(h);
      return;
  }
}

json take_scan_fill() {
  std::lock_guard lock(fill_mutex);
  return std::exchange(waiting_fill, json());
}

json read_handed_mail(const std::string& base64) {
  // Refused before decoding: g_base64_decode would take any size.
  if (base64.size() > (mail::kMaxMailBytes / 3 + 1) * 4) throw std::runtime_error(mail::kTooBigText);
  gsize size = 0;
  GCharPtr bytes(reinterpret_cast<gchar*>(g_base64_decode(base64.c_str(), &size)));
  const auto r = mail::read_mail(std::string_view(bytes.get() ? bytes.get() : "", size));
  if (!r.ok) throw std::runtime_error(r.error);
  return {{"from", r.mail.from}, {"subject", r.mail.subject}, {"body", r.mail.body}};
}

}  // namespace kivora::gtk
