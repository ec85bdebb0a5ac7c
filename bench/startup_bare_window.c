// The comparison point for the start-up benchmark: the least a WebKitGTK window needs to show the
// same document from a custom scheme. Prints "load-finished" when the document has loaded.
//   startup_bare_window DIR     serves DIR/index.html and the rest of DIR under bench://app/
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <stdio.h>

// Borrowed from argv, which outlives the main loop, so nothing copies or frees it. It must be set
// before the first load, because on_request joins every path onto it.
static const char* root_dir;

static void on_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A null, empty or bare root path becomes the index page, so path is non-null for the suffix
  // tests below.
  if (!path || !*path || g_strcmp0(path, "/") == 0) path = "/index.html";
  gchar* file = g_build_filename(root_dir, path, NULL);
  gchar* contents = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &contents, &size, NULL)) {
    // The request has to be finished on this branch too; the error stays ours, hence the free
    // after the call.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  } else {
    // The stream takes over contents and frees it with g_free, so only file is freed at the end.
    // The unref below drops just our own reference to the stream.
    GInputStream* s = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
    gboolean html = g_str_has_suffix(path, ".html");
    webkit_uri_scheme_request_finish(request, s, (gint64)size,
                                     html ? "text/html" : g_str_has_suffix(path, ".js") ? "text/javascript"
                                         : g_str_has_suffix(path, ".css") ? "text/css" : "application/octet-stream");
    g_object_unref(s);
  }
  g_free(file);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  (void)view; (void)data;
  if (ev == WEBKIT_LOAD_FINISHED) {
    printf("load-finished\n");
    // A pipe makes stdout block-buffered, so without the flush a waiting reader would not see the
    // line in time.
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  root_dir = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  // The scheme has to be known to the context before the view loads its first address from it.
  webkit_web_context_register_uri_scheme(ctx, "bench", on_request, NULL, NULL);
  WebKitSettings* settings = webkit_settings_new();
  const char* accel = g_getenv("KIVORA_HW_ACCELERATION");
  // Only the exact value "always" turns acceleration on; an unset variable or other text gives
  // NEVER.
  webkit_settings_set_hardware_acceleration_policy(settings, accel && g_strcmp0(accel, "always") == 0
                                                                 ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                 : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  GtkWidget* view = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "settings", settings, NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://app/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
