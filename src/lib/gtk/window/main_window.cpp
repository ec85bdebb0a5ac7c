// The main window: one web view with the program's own document, served from the built-in
// files under the program's own scheme, kept at its origin, at 100 % zoom, with the program's own
// dialogs, and loaded again when its web process ends.
#include "lib/gtk/window/main_window.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "lib/base/fs_util.h"
#include "lib/config/env_config.h"
#include "lib/gtk/surface/bridge.h"
#include "lib/gtk/window/dialogs.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/surface/icons.h"
#include "lib/gtk/life/lifecycle.h"
#include "lib/gtk/bus/notifications.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/surface/window_state.h"
#include "lib/page/client_assets.h"
#include "lib/page/navigation.h"
#include "lib/page/page_recovery.h"

namespace kivora::gtk {
namespace {

using ScriptDialogPtr = std::unique_ptr<WebKitScriptDialog, Releaser<webkit_script_dialog_unref>>;
using FeatureListPtr = std::unique_ptr<WebKitFeatureList, Releaser<webkit_feature_list_unref>>;
using ApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, Releaser<webkit_application_info_unref>>;

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  AssetResponse r = serve_client_file(client_files(), uri ? uri : "", host().csp);
  GBytesPtr bytes(g_bytes_new(r.body.data(), r.body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void hand_to_opener(const char* uri) {
  Host& h = host();
  if (uri && h.open_external) h.open_external(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A response for anything but the main frame's document is a frame we never allow.
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  NavigationKind kind = NavigationKind::Other;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) kind = NavigationKind::NewWindow;
  else if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
    kind = NavigationKind::LinkClick;
  switch (decide_navigation(uri ? uri : "", kind)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      return TRUE;
    case NavigationVerdict::OpenExternal:
      webkit_policy_decision_ignore(decision);
      hand_to_opener(uri);
      return TRUE;
    case NavigationVerdict::Ignore:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
  return FALSE;
}

// window.open(): never a second view; an outside address goes to the opener.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (decide_navigation(uri ? uri : "", NavigationKind::NewWindow) == NavigationVerdict::OpenExternal)
    hand_to_opener(uri);
  return nullptr;
}

void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

gboolean on_key_press(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_minus: case GDK_KEY_equal: case GDK_KEY_0:
    case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0:
      return TRUE;  // page zoom stays at 100 %
    case GDK_KEY_q: case GDK_KEY_Q:
      // Quits on every desktop, with or without a tray menu that offers "Beenden".
      test_hook_line("quit-key");
      request_exit(0);
      return TRUE;
    case GDK_KEY_w: case GDK_KEY_W:
      gtk_window_close(GTK_WINDOW(window));  // as the close button
      return TRUE;
    default:
      return FALSE;
  }
}

// The page's alert(), confirm() and prompt() as the program's own dialogs, never the engine's.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) return TRUE;  // unused by the page: answered with Cancel
  Question q{webkit_script_dialog_get_message(dialog), "OK", false};
  q.cancel = type != WEBKIT_SCRIPT_DIALOG_ALERT;
  auto held = std::make_shared<ScriptDialogPtr>(webkit_script_dialog_ref(dialog));
  ask(q, [held](bool yes) {
    WebKitScriptDialog* d = held->get();
    if (webkit_script_dialog_get_dialog_type(d) != WEBKIT_SCRIPT_DIALOG_ALERT)
      webkit_script_dialog_confirm_set_confirmed(d, yes);
    webkit_script_dialog_close(d);
  });
  return TRUE;
}

WebKitContextMenuAction engine_action(EditCommand c) {
  switch (c) {
    case EditCommand::cut: return WEBKIT_CONTEXT_MENU_ACTION_CUT;
    case EditCommand::copy: return WEBKIT_CONTEXT_MENU_ACTION_COPY;
    case EditCommand::paste: return WEBKIT_CONTEXT_MENU_ACTION_PASTE;
    case EditCommand::select_all: return WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL;
    case EditCommand::copy_link: return WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD;
  }
  return WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
}

// The engine's menu ("Zurück", "Neu laden" …) never shows; text fields, selections and links get
// their few German entries.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  ContextUnderPointer under;
  under.editable = webkit_hit_test_result_context_is_editable(hit);
  under.selection = webkit_hit_test_result_context_is_selection(hit);
  under.link = webkit_hit_test_result_context_is_link(hit);
  const auto entries = context_menu_entries(under);
  test_hook_line("context-menu " + std::to_string(entries.size()));
  if (entries.empty()) return TRUE;
  webkit_context_menu_remove_all(menu);
  for (const auto& e : entries)
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(engine_action(e.command), e.label));
  return FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  Host& h = host();
  h.press_button = event->button;
  h.press_x = static_cast<int>(event->x_root);
  h.press_y = static_cast<int>(event->y_root);
  h.press_time = event->time;
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  Host& h = host();
  if (event == WEBKIT_LOAD_FINISHED) {
    const char* uri = webkit_web_view_get_uri(view);
    test_hook_line(std::string("load-finished ") + (uri ? uri : ""));
    run_test_script_if_asked(h);
  }
}

const char* end_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

// The page runs in its own process; when that ends, the window would stay empty and the poller
// gone while the program looks alive in the tray.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  const bool reload = host().reload_budget.take(ReloadBudget::Clock::now());
  std::fprintf(stderr, "kivora: the page's web process %s; %s\n", end_reason(reason),
               reload ? "loading the page again" : "showing the error page");
  test_hook_line(std::string("web-process-ended ") + end_reason(reason));
  if (reload) webkit_web_view_load_uri(view, kAppEntryUrl);
  else webkit_web_view_load_alternate_html(view, crash_page_html(kAppEntryUrl).c_str(), kAppEntryUrl, nullptr);
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  Host& h = host();
  if (!h.close_to_tray) return FALSE;
  gtk_widget_hide(window);
  test_hook_line("close-request");
  if (!h.background_hint_shown.exchange(true)) send_desktop_notification(background_notice(h.tray_watched));
  return TRUE;  // the window and the page inside it stay alive
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
  test_hook_line("window-mapped");
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer) {
  test_hook_line("window-unmapped");
  return FALSE;
}

WebKitHardwareAccelerationPolicy acceleration_policy() {
  return env::hardware_accelerated(g_getenv("KIVORA_HW_ACCELERATION")) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                       : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

GObjectPtr<WebKitSettings> make_settings() {
  GObjectPtr<WebKitSettings> owner(webkit_settings_new());
  WebKitSettings* s = owner.get();
  webkit_settings_set_hardware_acceleration_policy(s, acceleration_policy());
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_developer_extras(s, g_strcmp0(g_getenv("KIVORA_DEVTOOLS"), "1") == 0);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // The inbox poller must keep its rate while the window is hidden.
  const FeatureListPtr features(webkit_settings_get_all_features());
  for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features.get(), i);
    if (g_strcmp0(webkit_feature_get_identifier(f), "HiddenPageDOMTimerThrottling") == 0)
      webkit_settings_set_feature_enabled(s, f, FALSE);
  }
  return owner;
}

constexpr double kMemoryPollSeconds = 300;

// The web view's folder below the program's own one, both owner-only and real folders (a link in
// either place is replaced, as for the settings), made before WebKit creates anything in them.
std::string private_web_folder(const std::filesystem::path& program_folder) {
  const auto folder = program_folder / "webview";
  std::string error;
  if (!fsutil::ensure_private_dir(program_folder, &error) || !fsutil::ensure_private_dir(folder, &error))
    std::fprintf(stderr, "kivora: %s: %s\n", folder.c_str(), error.c_str());
  return folder.string();
}

GObjectPtr<WebKitWebContext> make_context(const Host& h) {
  const std::string data_dir = private_web_folder(h.data_folder);
  const std::string cache_dir = private_web_folder(std::filesystem::path(g_get_user_cache_dir()) / h.config.app_id);
  // A persistent data manager: the page's storage survives restarts.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  // WebKit's processes measure their own memory footprint by reading /proc/self/smaps, every 30 s
  // by default. For a page that sits hidden in the tray most of the day, that reading was most of
  // the idle cost; the memory limits and pressure thresholds stay WebKit's.
  std::unique_ptr<WebKitMemoryPressureSettings, Releaser<webkit_memory_pressure_settings_free>> memory(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_poll_interval(memory.get(), kMemoryPollSeconds);
  webkit_website_data_manager_set_memory_pressure_settings(memory.get());  // the network process
  GObjectPtr<WebKitWebContext> ctx(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                                   manager.get(), "memory-pressure-settings",
                                                                   memory.get(), nullptr)));
  webkit_web_context_set_cache_model(ctx.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx.get(), kAppScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx.get());
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
  return ctx;
}

// End-to-end tests drive the real program with WebKitWebDriver: its session gets the main view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return host().view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const ApplicationInfoPtr info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), host().config.product_name.c_str());
  webkit_automation_session_set_application_info(session, info.get());
  connect_signal(session, "create-web-view", on_automation_create_web_view, nullptr);
}

// The driver closes its view at the end of a session; the program then ends like "Beenden".
void on_automation_close(WebKitWebView*, gpointer) { request_exit(0); }

}  // namespace

bool create_main_window(Host& h) {
  h.csp = content_security_policy(h.config.service_base_url);
  // Only when asked for: a driver may then control the page completely.
  const bool automation = g_strcmp0(g_getenv("KIVORA_AUTOMATION"), "1") == 0;

  // The background self's plain GApplication holds the name when it built the window itself.
  GtkWidget* window = GTK_IS_APPLICATION(h.app) ? gtk_application_window_new(GTK_APPLICATION(h.app))
                                                : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return false;
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), "Kivora");
  gtk_window_set_role(GTK_WINDOW(window), "main");
  keep_window_geometry(GTK_WINDOW(window));
  GdkGeometry geometry{};
  geometry.min_width = 720;
  geometry.min_height = 480;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (GObjectPtr<GdkPixbuf> icon(program_icon()); icon) gtk_window_set_icon(GTK_WINDOW(window), icon.get());
  connect_signal(window, "delete-event", on_delete, nullptr);
  connect_signal(window, "map-event", on_map, nullptr);
  connect_signal(window, "unmap-event", on_unmap, nullptr);
  connect_signal(window, "key-press-event", on_key_press, nullptr);

  const auto ctx = make_context(h);
  if (automation) {
    webkit_web_context_set_automation_allowed(ctx.get(), TRUE);
    connect_signal(ctx.get(), "automation-started", on_automation_started, nullptr);
  }
  GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  install_bridge(h, ucm.get());
  const auto settings = make_settings();
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx.get(), "user-content-manager",
                                            ucm.get(), "settings", settings.get(), "is-controlled-by-automation",
                                            automation, nullptr));
  if (!view) {
    gtk_widget_destroy(window);
    return false;
  }
  webkit_web_view_set_zoom_level(view, 1.0);
  connect_signal(view, "notify::zoom-level", on_zoom_changed, nullptr);
  connect_signal(view, "decide-policy", on_decide_policy, nullptr);
  connect_signal(view, "create", on_create, nullptr);
  connect_signal(view, "script-dialog", on_script_dialog, nullptr);
  connect_signal(view, "context-menu", on_context_menu, nullptr);
  if (automation) connect_signal(view, "close", on_automation_close, nullptr);
  connect_signal(view, "load-changed", on_load_changed, nullptr);
  connect_signal(view, "web-process-terminated", on_web_process_terminated, nullptr);
  connect_signal(view, "scroll-event", on_scroll, nullptr);
  connect_signal(view, "button-press-event", on_button_press, nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  h.window = window;
  h.view = view;
  webkit_web_view_load_uri(view, kAppEntryUrl);
  take_activation_token(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

void destroy_main_window(Host& h) {
  if (!h.window) return;
  // The questions first, while the page they answer is still there.
  close_open_questions();
  save_window_geometry();
  GtkWidget* window = h.window;
  h.window = nullptr;
  h.view = nullptr;
  gtk_widget_destroy(window);
}

}  // namespace kivora::gtk
