#pragma once
// What a start asks of the manual scanner reaches the page: a link to check goes as the scanner's
// kivora:// link, the way every link goes; a saved mail is read on a worker and the clipboard once
// the window is there, and what they hold waits for the page (the `scan-fill` event says so, the
// `scan_fill_take` operation hands it over). The background self hands the request on to the
// window's self, which does the reading.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/gtk/host/host.h"
#include "lib/links/scan_request.h"

namespace kivora::gtk {

// The request of a start (this process's own or a second one); brings the window up unless it is
// none. UI thread.
void take_scan_request(Host& h, const ScanRequest& request);
// What waits for the scanner, once: {mode:"clipboard", text} (the page takes its first link) or
// {mode:"email", from, subject, body} or {mode:"email", error}; null when nothing does. Any thread.
nlohmann::json take_scan_fill();
// A saved mail the page was given (dropped on the window), as the scanner's fields; throws
// std::runtime_error with the German text when it is no mail. Any thread (GMime is thread-safe).
nlohmann::json read_handed_mail(const std::string& base64);

}  // namespace kivora::gtk
