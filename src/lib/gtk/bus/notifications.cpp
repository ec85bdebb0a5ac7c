// Desktop notifications through org.freedesktop.Notifications on the session bus. A notification
// with a link can be clicked, and carries its buttons, where the server shows actions; the
// server's ActionInvoked report then opens the link, or the alarm bell quarantines the mail.
#include "lib/gtk/bus/notifications.h"

#include "lib/desktop/notification_actions.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>

#include "lib/config/carried_state.h"
#include "lib/gtk/surface/bridge.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/host.h"
#include "lib/gtk/life/lifecycle.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/surface/window_state.h"

namespace kivora::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  GObjectPtr<GDBusConnection> bus;
  NotificationRequest request;
};

std::vector<std::string> capabilities_of(GVariant* reply) {
  std::vector<std::string> caps;
  if (!reply) return caps;
  GVariantPtr list(g_variant_get_child_value(reply, 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* cap = nullptr;
  while (g_variant_iter_next(&iter, "&s", &cap)) caps.emplace_back(cap);
  return caps;
}

// The id comes with the answer: only then can a click on the notification be matched to it.
void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<NotificationRequest> request(static_cast<NotificationRequest*>(data));
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (!reply) return;
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  host().notification_links.remember(id, *request);
}

// Runs on the UI thread's loop, whichever thread asked; the calls of one connection keep their
// order, so notifications asked for one after the other are shown in that order. What the server
// can decides both the buttons and whether the body is markup: the subject of a mail must stay
// text.
void notify_with_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  const auto caps = capabilities_of(reply.get());
  const auto actions = notify_actions(p->request, caps);
  const bool markup = std::find(caps.begin(), caps.end(), "body-markup") != caps.end();
  const std::string body = markup ? escape_body_markup(p->request.body) : p->request.body;

  const Host& h = host();
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& a : actions) g_variant_builder_add(&list, "s", a.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(h.config.app_id.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(p->request.critical ? 2 : 1));
  if (p->request.critical) g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("email.arrived"));
  GVariant* params = g_variant_new("(susss@asa{sv}i)", h.config.product_name.c_str(), 0u, h.config.app_id.c_str(),
                                   p->request.title.c_str(), body.c_str(), g_variant_builder_end(&list), &hints, -1);
  if (actions.empty()) {
    g_dbus_connection_call(p->bus.get(), kName, kPath, kName, "Notify", params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  } else {
    g_dbus_connection_call(p->bus.get(), kName, kPath, kName, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notified,
                           new NotificationRequest(std::move(p->request)));
  }
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer) {
  guint32 id = 0;
  const gchar* key = nullptr;
  g_variant_get(params, "(u&s)", &id, &key);
  auto outcome = host().notification_links.invoked(id, key ? key : "");
  if (!outcome) return;
  test_hook_line("notification-action " + outcome->action);
  if (outcome->link == kBackgroundNoticeLink) {
    // The program's own notice: the page has no part in it.
    if (outcome->action == kQuitActionKey) request_exit(0);
    else host().open_in_window("");
    return;
  }
  if (outcome->kind == ActionOutcome::Kind::Open) {
    // As a second start's link: the window comes up and the page opens what the link names.
    host().open_in_window(outcome->link);
  } else if (host().notification_button) {
    host().notification_button(outcome->action, outcome->link);
  }
}

// Sent by the server just before ActionInvoked (Notifications 1.2): the token to raise the window
// with, for one of our notifications.
void on_activation_token(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                         gpointer) {
  guint32 id = 0;
  const gchar* token = nullptr;
  g_variant_get(params, "(u&s)", &id, &token);
  if (!token || !carried::valid_activation_token(token) || !host().notification_links.knows(id)) return;
  host().activation_token = token;
  test_hook_line("activation-token notification");
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
  guint32 id = 0, reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  host().notification_links.closed(id);
}

}  // namespace

void send_desktop_notification(const NotificationRequest& request) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;  // no notification service reachable: ignored
  GDBusConnection* conn = bus.get();
  // A server that does not say what it can within a moment gets a plain notification.
  g_dbus_connection_call(conn, kName, kPath, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, notify_with_capabilities,
                         new Pending{std::move(bus), cleaned_for_display(request)});
}

void watch_notification_actions() {
  // The connection is kept for the whole run: the subscriptions live as long as it does.
  GObjectPtr<GDBusConnection>& bus = host().notification_bus;
  bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus.get(), kName, kName, "ActionInvoked", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus.get(), kName, kName, "NotificationClosed", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_closed, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus.get(), kName, kName, "ActivationToken", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_activation_token, nullptr, nullptr);
}

}  // namespace kivora::gtk
