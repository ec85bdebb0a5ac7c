// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <gio/gio.h>

#include <memory>

#include "lib/gtk/gobject_ptr.h"
#include "lib/gtk/host.h"
#include "lib/notify_permission.h"

namespace kivora::gtk {
namespace {

// Both calls pass this twice, as the bus name and as the interface.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Carries the text and a reference to the connection from the capability query to its answer,
// where the notification is sent.
struct Pending {
  GObjectPtr<GDBusConnection> bus;
  std::string title, body;
};

// A null answer counts as a server without markup. The strings are borrowed from the variant, so
// just the iterator needs freeing.
bool reads_body_markup(GVariant* capabilities) {
  if (!capabilities) return false;
  GVariantIter* it = nullptr;
  g_variant_get(capabilities, "(as)", &it);
  bool markup = false;
  const gchar* cap = nullptr;
  while (g_variant_iter_loop(it, "&s", &cap))
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(it);
  return markup;
}

// The server says whether it reads markup in the body; the subject of a mail must stay text.
void notify_with_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the object allocated in send_desktop_notification(), so it is freed however this
  // callback ends.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GVariantPtr capabilities(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  // Escaping depends on the answer because a server that shows plain text would display the
  // escapes literally.
  const std::string body = reads_body_markup(capabilities.get()) ? escape_body_markup(p->body) : p->body;
  const Host& h = host();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(h.config.app_id.c_str()));
  // The 0 replaces no earlier notification, the null is an empty action list and -1 leaves the
  // display time to the server. g_variant_new consumes the hints builder, so it needs no clearing.
  // Without a callback, the outcome is dropped.
  g_dbus_connection_call(p->bus.get(), kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", h.config.product_name.c_str(), 0u, h.config.app_id.c_str(),
                                       p->title.c_str(), body.c_str(), nullptr, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

}  // namespace

void send_desktop_notification(const std::string& title, const std::string& body) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return;  // no notification service reachable: ignored
  // Fetched before the call because arguments have no fixed order of evaluation: bus.get() beside
  // std::move(bus) could yield null.
  GDBusConnection* conn = bus.get();
  // Answers arrive on the UI thread's loop, whichever thread asked.
  g_dbus_connection_call(conn, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, notify_with_capabilities,
                         new Pending{std::move(bus), title, body});
}

}  // namespace kivora::gtk
