// Tray icon: a StatusNotifierItem of our own on the session bus (left click = Activate), with the
// menu exported over com.canonical.dbusmenu. Without a watcher the item stays exported and
// registers as soon as one appears, so the program also runs on a desktop without a tray.
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <gdk/gdkwayland.h>

#include "lib/gtk/bus/tray.h"

#include <memory>
#include <string>

#include "lib/config/carried_state.h"
#include "lib/desktop/tray_alert.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/surface/icons.h"
#include "lib/gtk/life/lifecycle.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/surface/window_state.h"

namespace kivora::gtk {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

struct Tray {
  GObjectPtr<GDBusConnection> bus;
  RegisteredObject object;
  BusNameId name;
  BusWatchId watch;
  std::string bus_name;
  GVariantPtr pixmap;  // a(iiay)
  GVariantPtr attention_pixmap;
  unsigned alert = 0;  // announced dangerous mails not yet seen
  std::string status_line;  // the tooltip's description: how the service can be reached
  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  GObjectPtr<GtkWidget> popup;  // the same menu for hosts that ask the item to show it
};

namespace {

void on_menu_choice(const char* id) {
  if (g_strcmp0(id, "show") == 0) host().open_in_window("");
  else if (g_strcmp0(id, "quit") == 0) request_exit(0);
}

void on_dbusmenu_activated(DbusmenuMenuitem*, guint, gpointer id) { on_menu_choice(static_cast<const char*>(id)); }
void on_gtk_menu_activated(GtkMenuItem*, gpointer id) { on_menu_choice(static_cast<const char*>(id)); }

// ARGB32 in network byte order, as the item protocol wants it. Takes the icon.
GVariant* icon_pixmap(GdkPixbuf* taken) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (GObjectPtr<GdkPixbuf> icon(taken); icon) {
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_get_has_alpha(icon.get()) ? GDK_PIXBUF(g_object_ref(icon.get()))
                                                                    : gdk_pixbuf_add_alpha(icon.get(), FALSE, 0, 0, 0));
    const int w = gdk_pixbuf_get_width(rgba.get()), hgt = gdk_pixbuf_get_height(rgba.get());
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* px = gdk_pixbuf_read_pixels(rgba.get());
    std::string argb;
    argb.reserve(static_cast<size_t>(w) * hgt * 4);
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x) {
        const guchar* p = px + y * stride + x * 4;
        argb += static_cast<char>(p[3]);
        argb += static_cast<char>(p[0]);
        argb += static_cast<char>(p[1]);
        argb += static_cast<char>(p[2]);
      }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", w, hgt, bytes);
  }
  return g_variant_ref_sink(g_variant_builder_end(&list));
}

GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
                       gpointer data) {
  auto* t = static_cast<Tray*>(data);
  const Host& h = host();
  std::string p = name;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(h.config.app_id.c_str());
  if (p == "Title") return g_variant_new_string(h.config.product_name.c_str());
  if (p == "Status") return g_variant_new_string(tray_status(t->alert));
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
    return g_variant_new_string("");
  if (p == "IconPixmap") return g_variant_ref(t->pixmap.get());
  if (p == "AttentionIconPixmap") return g_variant_ref(t->attention_pixmap.get());
  if (p == "OverlayIconPixmap") return empty_pixmap();
  if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), tray_tooltip(t->alert).c_str(),
                                            t->status_line.c_str());
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

bool on_wayland() {
  GdkDisplay* display = host().background_self ? nullptr : gdk_display_get_default();
  return display && GDK_IS_WAYLAND_DISPLAY(display);
}

// Shows the menu at the screen point the tray host gives, as a right click would.
void popup_menu_at(GtkWidget* menu, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = gdk_screen_get_default();
  if (!display || !screen) return;
  GdkWindow* root = gdk_screen_get_root_window(screen);
  const std::unique_ptr<GdkEvent, Releaser<gdk_event_free>> trigger(gdk_event_new(GDK_BUTTON_RELEASE));
  trigger->button.window = GDK_WINDOW(g_object_ref(root));  // the event's own reference
  trigger->button.button = 3;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x_root = x;
  trigger->button.y_root = y;
  if (GdkSeat* seat = gdk_display_get_default_seat(display))
    gdk_event_set_device(trigger.get(), gdk_seat_get_pointer(seat));
  GdkRectangle at{x, y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger.get());
}

void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  std::string m = method;
  if (m == "ProvideXdgActivationToken") {
    // The host's token for the Activate that follows (KDE Plasma sends it first).
    const gchar* token = nullptr;
    g_variant_get(params, "(&s)", &token);
    if (token && carried::valid_activation_token(token)) {
      host().activation_token = token;
      test_hook_line("activation-token tray");
    }
  } else if (m == "Activate") {
    // The primary (left) click.
    host().open_in_window("");
    test_hook_line("tray-activate");
  } else if (m == "ContextMenu") {
    // Hosts that do not read the exported menu ask the item to show it; the window stays as it is.
    gint x = 0, y = 0;
    g_variant_get(params, "(ii)", &x, &y);
    if (on_wayland()) {
      // A menu at screen coordinates is an X11 idea: on Wayland it would come up as a window of its
      // own in the middle of the screen and keep the keyboard. Wayland's tray hosts show the
      // exported menu themselves.
      test_hook_line("tray-context-menu left to the host");
    } else if (t->popup) {
      popup_menu_at(t->popup.get(), x, y);
    } else if (host().background_self) {
      host().open_in_window("");
    }
  }
  // SecondaryActivate (middle click) and Scroll: nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable = {call_method, get_property, nullptr, {}};

void register_with_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  host().tray_watched = true;
  test_hook_line("tray-watcher present");
  g_dbus_connection_call(bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         nullptr, nullptr);
}

// No tray any more (the desktop's tray extension was switched off, say): closing the window must
// say how to get back without one.
void watcher_gone(GDBusConnection*, const gchar*, gpointer) {
  host().tray_watched = false;
  test_hook_line("tray-watcher absent");
}

DbusmenuMenuitem* add_item(DbusmenuMenuitem* root, const char* label, const char* id) {
  GObjectPtr<DbusmenuMenuitem> owner(dbusmenu_menuitem_new());
  DbusmenuMenuitem* item = owner.get();
  if (!item) return nullptr;
  if (label) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    connect_signal(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, on_dbusmenu_activated, const_cast<char*>(id));
  } else {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
  }
  dbusmenu_menuitem_child_append(root, item);  // the menu keeps its own reference
  return item;
}

GObjectPtr<GtkWidget> build_popup() {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label("Kivora öffnen");
  GtkWidget* quit = gtk_menu_item_new_with_label("Beenden");
  connect_signal(show, "activate", on_gtk_menu_activated, const_cast<char*>("show"));
  connect_signal(quit, "activate", on_gtk_menu_activated, const_cast<char*>("quit"));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  gtk_widget_show_all(menu);
  return GObjectPtr<GtkWidget>(GTK_WIDGET(g_object_ref_sink(menu)));
}

}  // namespace

void add_tray_menu(Host& h) {
  if (h.tray && !h.tray->popup) h.tray->popup = build_popup();
}

bool create_tray(Host& h) {
  auto* t = new Tray;  // destroy_tray() takes it back
  h.tray = t;
  // The menu: "Kivora öffnen", separator, "Beenden".
  t->menu_root.reset(dbusmenu_menuitem_new());
  if (!t->menu_root) return false;
  if (!add_item(t->menu_root.get(), "Kivora öffnen", "show") || !add_item(t->menu_root.get(), nullptr, nullptr) ||
      !add_item(t->menu_root.get(), "Beenden", "quit"))
    return false;
  // The background self runs without GTK; a host that asks it for the menu gets the window.
  if (!h.background_self) {
    t->popup = build_popup();
    if (!t->popup) return false;
  }

  // The icon, and the one asking for attention.
  t->pixmap = GVariantPtr(icon_pixmap(program_icon()));
  if (g_variant_n_children(t->pixmap.get()) == 0) return false;
  t->attention_pixmap = GVariantPtr(icon_pixmap(attention_icon()));

  GError* raw_error = nullptr;
  t->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  GErrorPtr error(raw_error);
  if (!t->bus) return true;  // no session bus: no desktop can show the item; the window stays the way in
  t->menu_server.reset(dbusmenu_server_new(kMenuPath));
  if (!t->menu_server) return false;
  dbusmenu_server_set_root(t->menu_server.get(), t->menu_root.get());

  raw_error = nullptr;
  const std::unique_ptr<GDBusNodeInfo, Releaser<g_dbus_node_info_unref>> info(
      g_dbus_node_info_new_for_xml(kItemXml, &raw_error));
  error.reset(raw_error);
  if (!info) return false;
  raw_error = nullptr;
  t->object.reset(t->bus.get(), g_dbus_connection_register_object(t->bus.get(), kItemPath, info->interfaces[0], &kVTable,
                                                                  t, nullptr, &raw_error));
  error.reset(raw_error);
  if (!t->object) return false;
  t->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  t->name.reset(g_bus_own_name_on_connection(t->bus.get(), t->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr));
  // Registers now if a watcher runs, and again whenever one (re)appears.
  t->watch.reset(g_bus_watch_name_on_connection(t->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                register_with_watcher, watcher_gone, t, nullptr));
  return true;
}

void destroy_tray(Host& h) {
  std::unique_ptr<Tray> t(h.tray);
  if (!t) return;
  h.tray = nullptr;
  t->watch.reset();
  t->name.reset();
  t->object.reset();
  if (t->popup) gtk_widget_destroy(t->popup.get());
  if (t->bus) g_dbus_connection_flush_sync(t->bus.get(), nullptr, nullptr);
}

void set_tray_alert(unsigned count) {
  Tray* t = host().tray;
  if (!t || t->alert == count) return;
  const bool was_waiting = t->alert > 0;
  t->alert = count;
  test_hook_line("tray-alert " + std::to_string(count));
  if (!t->bus || !t->object) return;
  auto emit = [t](const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(t->bus.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", signal, params,
                                  nullptr);
  };
  if (was_waiting != (count > 0)) {
    if (count > 0) emit("NewAttentionIcon", nullptr);
    emit("NewStatus", g_variant_new("(s)", tray_status(count)));
  }
  emit("NewToolTip", nullptr);
}

}  // namespace kivora::gtk

namespace kivora::gtk {

void set_tray_status_line(const std::string& line) {
  Tray* t = host().tray;
  if (!t || t->status_line == line) return;
  t->status_line = line;
  if (t->bus && t->object)
    g_dbus_connection_emit_signal(t->bus.get(), nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip",
                                  nullptr, nullptr);
}

}  // namespace kivora::gtk
