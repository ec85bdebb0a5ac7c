// GIO side of the appearance: reads org.freedesktop.appearance / color-scheme from the settings
// portal and hands the decision (src/lib/appearance.*) to GTK's prefer-dark flag, which WebKitGTK
// watches and passes to the page as prefers-color-scheme — also while the window is hidden.
#include "lib/gtk/window/appearance.h"

#include <optional>
#include <string>

#include "lib/desktop/appearance.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/test_hooks.h"

namespace kivora::gtk {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr const char* kReadOne = "ReadOne";
constexpr const char* kRead = "Read";  // portals before version 2 have only this one
// The start waits this long at most; a portal that answers later is read again once its name is
// on the bus.
constexpr int kStartReadTimeoutMs = 1000;

struct State {
  GDBusConnection* bus = nullptr;  // the application's own connection
  AppearanceInputs inputs;
  GObjectPtr<GtkCssProvider> window_css;
};

// One for the process, used on the UI thread only; it lives until the process ends.
State& state() {
  static State s;
  return s;
}

void paint(Host& h, const AppearanceDecision& d) {
  if (!h.view || !h.window) return;
  GdkRGBA rgba{};
  gdk_rgba_parse(&rgba, d.background);
  // What the view shows before the page paints, and on a reload.
  webkit_web_view_set_background_color(h.view, &rgba);
  State& s = state();
  if (!s.window_css) {
    s.window_css.reset(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(h.window),
                                   GTK_STYLE_PROVIDER(s.window_css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = std::string("window { background-color: ") + d.background + "; }";
  gtk_css_provider_load_from_data(s.window_css.get(), css.c_str(), -1, nullptr);
  test_hook_line(std::string("appearance ") + (d.dark ? "dark " : "light ") + d.background);
}

void apply(Host& h) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  State& s = state();
  gchar* raw_theme = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &raw_theme, "gtk-application-prefer-dark-theme",
               &prefer_dark, nullptr);
  GCharPtr theme(raw_theme);
  s.inputs.theme_name = theme ? theme.get() : "";
  AppearanceDecision d = decide_appearance(s.inputs);
  if (static_cast<bool>(prefer_dark) != d.prefer_dark_theme)
    g_object_set(settings, "gtk-application-prefer-dark-theme", d.prefer_dark_theme ? TRUE : FALSE,
                 nullptr);
  paint(h, d);
}

// ReadOne answers (v) with the value, Read (v) with the value inside one more variant.
std::optional<std::uint32_t> scheme_of(GVariant* v) {
  GVariantPtr value(g_variant_ref(v));
  while (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_VARIANT))
    value.reset(g_variant_get_variant(value.get()));
  if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value.get());
}

// A reply of ReadOne or Read. A portal without the key counts as no preference.
void take_reply(GVariant* reply) {
  GVariantPtr value(g_variant_get_child_value(reply, 0));
  state().inputs.color_scheme = scheme_of(value.get()).value_or(0);
  apply(host());
}

bool unknown_method(const GError* e) {
  return e && g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

GVariant* read_args() {
  return g_variant_new("(ss)", kNamespace, kKey);
}

// Waits for the answer so the first paint is already in the right style. The portal may be started
// for it: desktops start theirs on demand.
void read_at_start(GDBusConnection* bus) {
  for (const char* method : {kReadOne, kRead}) {
    GError* raw = nullptr;
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kSettingsInterface, method, read_args(),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kStartReadTimeoutMs, nullptr, &raw));
    GErrorPtr error(raw);
    if (reply) {
      take_reply(reply.get());
      return;
    }
    if (!unknown_method(error.get())) return;  // no portal, or it has no such setting
  }
}

void read_later(const char* method) {
  g_dbus_connection_call(
      state().bus, kPortalName, kPortalPath, kSettingsInterface, method, read_args(),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        if (reply)
          take_reply(reply.get());
        else if (unknown_method(error.get()) && data == kReadOne)
          read_later(kRead);
      },
      const_cast<char*>(method));
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw_value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &raw_value);
  GVariantPtr value(raw_value);
  if (g_strcmp0(ns, kNamespace) != 0 || g_strcmp0(key, kKey) != 0) return;
  state().inputs.color_scheme = scheme_of(value.get()).value_or(0);
  apply(host());
}

}  // namespace

void follow_desktop_appearance(Host& h) {
  State& s = state();
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  s.inputs.theme_prefers_dark = prefer_dark;
  if (const char* env = g_getenv("GTK_THEME")) s.inputs.gtk_theme_env = env;
  // A new GTK theme (the desktop's theme settings) may change what the page sees.
  auto on_theme = +[](GObject*, GParamSpec*, gpointer) { apply(host()); };
  connect_signal(settings, "notify::gtk-theme-name", on_theme, nullptr);

  s.bus = h.app ? g_application_get_dbus_connection(G_APPLICATION(h.app)) : nullptr;
  if (!s.bus) return;  // no session bus: the GTK configuration decides, as before
  g_dbus_connection_signal_subscribe(s.bus, kPortalName, kSettingsInterface, "SettingChanged",
                                     kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
                                     on_setting_changed, nullptr, nullptr);
  read_at_start(s.bus);
  // A portal that starts (or restarts) after us: read its value then.
  g_bus_watch_name_on_connection(
      s.bus, kPortalName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer) { read_later(kReadOne); }, nullptr,
      nullptr, nullptr);
}

void match_host_surfaces(Host& h) {
  apply(h);
}

}  // namespace kivora::gtk
