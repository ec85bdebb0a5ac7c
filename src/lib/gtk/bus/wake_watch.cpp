#include "lib/gtk/bus/wake_watch.h"

#include <gio/gio.h>

#include "lib/gtk/host/test_hooks.h"

namespace kivora::gtk {
namespace {

constexpr const char* kLogin1 = "org.freedesktop.login1";
constexpr const char* kLogin1Path = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// The alarm bell checks now and starts its interval again from here.
void ask_for_check(const char* reason) {
  test_hook_line(std::string("poll-now ") + reason);
  if (host().check_alarm_now) host().check_alarm_now(reason);
}

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          gpointer) {
  gboolean going_to_sleep = TRUE;
  g_variant_get(params, "(b)", &going_to_sleep);
  if (!going_to_sleep && host().wake_checks.resumed(WakeChecks::Clock::now())) ask_for_check("resume");
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer) {
  GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  if (!bus) return;  // no system bus: a resume goes unheard, the network is still watched
  g_dbus_connection_signal_subscribe(bus.get(), kLogin1, kManager, "PrepareForSleep", kLogin1Path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, nullptr, nullptr);
  // The subscription lives as long as the connection.
  host().system_bus = std::move(bus);
  test_hook_line("wake-watch system-bus");
}

// The property, not the "network-changed" signal: GIO's NetworkManager monitor (Debian 12's GLib)
// only notifies the property when the connectivity changes.
void on_network_available(GNetworkMonitor* monitor, GParamSpec*, gpointer) {
  const bool available = g_network_monitor_get_network_available(monitor);
  if (host().wake_checks.network_changed(available, WakeChecks::Clock::now())) ask_for_check("network");
}

}  // namespace

void watch_wake_ups(Host& h) {
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, nullptr);
  GNetworkMonitor* monitor = g_network_monitor_get_default();  // GIO's own, for the process
  h.wake_checks.network_changed(g_network_monitor_get_network_available(monitor), WakeChecks::Clock::now());
  connect_signal(monitor, "notify::network-available", on_network_available, nullptr);
}

}  // namespace kivora::gtk
