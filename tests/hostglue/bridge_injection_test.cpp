// The bridge script reaches documents of the program's own origin only, whatever else a view might
// come to show. Runs in a display (xvfb-run) with a real WebKitGTK view.
#include <gtest/gtest.h>

#include <string>

#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/surface/bridge.h"

namespace kivora {
namespace {

// Runs for every load event but raises the flag only at the finished one. The flag is a local of
// bridge_type_in, which polls it.
void on_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer done) {
  if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
}

struct Evaluation {
  bool done = false;
  std::string value;
};

void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* e = static_cast<Evaluation*>(data);
  gtk::GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  gtk::GCharPtr text(value ? jsc_value_to_string(value.get()) : nullptr);
  // "(failed)" equals neither "object" nor "undefined", so a script that could not run fails every
  // expectation instead of passing for an absent bridge.
  e->value = text ? text.get() : "(failed)";
  e->done = true;
}

// Loads fixed markup under base_uri, so nothing has to be served there, then asks the page for the
// type of the bridge object. Both waits block in the default main context, which delivers the
// callbacks on this same thread.
std::string bridge_type_in(WebKitWebView* view, const char* base_uri) {
  bool loaded = false;
  const auto id = g_signal_connect(view, "load-changed", G_CALLBACK(on_loaded), &loaded);
  webkit_web_view_load_html(view, "<!doctype html><p>x</p>", base_uri);
  while (!loaded) g_main_context_iteration(nullptr, TRUE);
  // The view is used again for the next address. A handler left connected would then write to a
  // flag whose stack frame is gone.
  g_signal_handler_disconnect(view, id);
  Evaluation e;
  webkit_web_view_evaluate_javascript(view, "typeof window.kivoraHost", -1, nullptr, nullptr, nullptr, on_evaluated, &e);
  while (!e.done) g_main_context_iteration(nullptr, TRUE);
  return e.value;
}

TEST(BridgeInjection, OnlyTheOwnOriginGetsTheBridge) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  auto& h = gtk::host();
  h.config = compiled_app_config();
  gtk::GObjectPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
  gtk::install_bridge(h, ucm.get());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm.get(), nullptr));
  // A new widget starts with a floating reference. Sinking it gives the test its own, released by
  // the unref after the destroy.
  g_object_ref_sink(view);
  EXPECT_EQ(bridge_type_in(WEBKIT_WEB_VIEW(view), "kivora-app://app/index.html"), "object");
  EXPECT_EQ(bridge_type_in(WEBKIT_WEB_VIEW(view), "https://example.com/"), "undefined");
  // The scheme matches here and only the host differs, so a check of the scheme alone would fail
  // this line.
  EXPECT_EQ(bridge_type_in(WEBKIT_WEB_VIEW(view), "kivora-app://other/index.html"), "undefined");
  EXPECT_EQ(bridge_type_in(WEBKIT_WEB_VIEW(view), "about:blank"), "undefined");
  gtk_widget_destroy(view);
  g_object_unref(view);
}

}  // namespace
}  // namespace kivora
