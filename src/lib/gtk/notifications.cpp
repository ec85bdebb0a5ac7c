// Desktop notifications through org.freedesktop.Notifications on the session bus.
#include <gio/gio.h>

#include "lib/gtk/host.h"

namespace kivora::gtk {

void send_desktop_notification(const std::string& title, const std::string& body) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;  // no notification service reachable: ignored
  const Host& h = host();
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(h.config.app_id.c_str()));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", h.config.product_name.c_str(), 0u, h.config.app_id.c_str(),
                                       title.c_str(), body.c_str(), nullptr, &hints, -1),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  g_object_unref(bus);
}

}  // namespace kivora::gtk
