// Desktop notifications through org.freedesktop.Notifications on the session bus. A notification
// with a link can be clicked, and carries its buttons, where the server shows actions; the
// server's ActionInvoked report then opens the link or passes the button on to the page.
#include <gio/gio.h>

#include "lib/gtk/host.h"

namespace kivora::gtk {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

NotificationLinks& shown() {
  static NotificationLinks links;
  return links;
}

GVariant* notify_params(const std::string& title, const std::string& body, const std::vector<std::string>& actions) {
  const Host& h = host();
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& a : actions) g_variant_builder_add(&list, "s", a.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(h.config.app_id.c_str()));
  return g_variant_new("(susss@asa{sv}i)", h.config.product_name.c_str(), 0u, h.config.app_id.c_str(), title.c_str(),
                       body.c_str(), g_variant_builder_end(&list), &hints, -1);
}

// Empty when the server does not answer within a moment: the notification is then sent plain.
std::vector<std::string> server_capabilities(GDBusConnection* bus) {
  std::vector<std::string> caps;
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, "GetCapabilities", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  if (!reply) return caps;
  GVariantIter* iter = nullptr;
  g_variant_get(reply, "(as)", &iter);
  const gchar* cap = nullptr;
  while (g_variant_iter_next(iter, "&s", &cap)) caps.emplace_back(cap);
  g_variant_iter_free(iter);
  g_variant_unref(reply);
  return caps;
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer) {
  guint32 id = 0;
  const gchar* key = nullptr;
  g_variant_get(params, "(u&s)", &id, &key);
  auto outcome = shown().invoked(id, key ? key : "");
  if (!outcome) return;
  test_hook_line("notification-action " + outcome->action);
  if (outcome->kind == ActionOutcome::Kind::Open) {
    show_main_window();
    send_event("deep-link-url", nlohmann::json(outcome->link).dump());
  } else {
    send_event("notification-action", nlohmann::json{{"action", outcome->action}, {"link", outcome->link}}.dump());
  }
}

void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
  guint32 id = 0, reason = 0;
  g_variant_get(params, "(uu)", &id, &reason);
  shown().closed(id);
}

}  // namespace

void send_desktop_notification(const std::string& title, const std::string& body) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no notification service reachable: ignored
  g_dbus_connection_call(bus, kName, kPath, kName, "Notify", notify_params(title, body, {}), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

void show_notification(const NotificationRequest& request) {
  if (request.link.empty()) {
    send_desktop_notification(request.title, request.body);
    return;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  const auto actions = notify_actions(request, server_capabilities(bus));
  // The id comes with the answer; a notification without actions needs none.
  GVariant* reply = g_dbus_connection_call_sync(bus, kName, kPath, kName, "Notify",
                                                notify_params(request.title, request.body, actions),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply) {
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    if (!actions.empty()) shown().remember(id, request);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
}

void watch_notification_actions() {
  // The reference is kept for the whole run: the subscriptions live as long as the connection.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, kName, kName, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_action_invoked, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(bus, kName, kName, "NotificationClosed", kPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_closed, nullptr, nullptr);
}

}  // namespace kivora::gtk
