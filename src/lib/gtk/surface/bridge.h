#pragma once
// The page's side of the host: window.kivoraHost, its operations and the host's events.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "lib/gtk/host/host.h"

namespace kivora::gtk {

// Puts the bridge script into the program's own documents and answers its calls (on the
// workers); events from any thread reach the page through the UI thread.
void install_bridge(Host& h, WebKitUserContentManager* ucm);
// Hands an event to the page without waiting. UI thread.
void send_event(const std::string& name, const std::string& payload_json);
// Runs `then` on the UI thread once every event sent so far has reached the page, or after
// `limit_ms` at the latest; used before the process ends so the page sees the last progress.
void after_events_delivered(std::function<void()> then, unsigned limit_ms);
// With test hooks: runs the script KIVORA_TEST_SCRIPT names in the loaded document.
void run_test_script_if_asked(Host& h);

}  // namespace kivora::gtk
