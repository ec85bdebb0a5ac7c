#pragma once
// The program without its window. Hidden for a while (five minutes, KIVORA_HIDDEN_UNLOAD_SECONDS),
// the windowed program ends its loop as for "Beenden" and replaces itself, in the same process,
// with its background self: the single-instance name, the tray item, the notifications and the
// alarm bell, without GTK, a window or a web page running. Whatever asks for the window (the tray,
// a notification, a second start, a link) has the background self build it in place, where
// everything else goes on as it is; the page then opens the link that asked, or the view the user
// left. Only after a package upgrade replaced a library does it change back into a new image.
// Across a change of image the two hand over what must go on (the tray's
// count, the notifications that can still be clicked, the view) in one variable of the
// environment of the new image, which the program removes at once (and wipes from the environment
// block) so no program it starts sees it.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/gtk/host/host.h"
#include "lib/links/scan_request.h"

namespace kivora::gtk {

// Reads (and removes) what the previous image of this run handed over; call first in run().
void take_carried_state();
// True in the background self.
bool in_background();
// The background self becomes the window's self in this process, with what a change of image
// would have carried (the link, the scanner's request, the held answers). UI thread.
void leave_background();
// What the previous image handed over for `part` ("alarm", "notifications"), or null.
nlohmann::json carried(const char* part);
// The link the previous image was asked to open in the window (a notification's, a second
// start's), once; empty when none. Links travel in the carried state, never in the arguments,
// where every local user could read them (a reset link's token) and they could pass for options.
std::string take_carried_link();
// A file or the clipboard for the scanner goes with the change to the window's self; the window's
// self takes it once at its start (none: Kind::none).
void carry_scan_request(const ScanRequest& request);
ScanRequest take_carried_scan_request();

// Starts counting whenever the window is hidden (UI thread, after the window exists).
void watch_hidden_time(Host& h);
// Brings the window up: shows it, or turns the background self into the windowed one. A
// non-empty `link` is handed to the page as a second start's link.
void open_in_window(const std::string& link);
// The page reports the view it shows ("senders", "detail/42"); the next windowed image opens it.
void remember_page_view(const std::string& view);
// The view the previous image's page showed, once; empty after that or at a fresh start.
std::string take_resumed_view();

// The page keeps a part of the service's answers it shows (`me`, `accounts`, `inbox`) for the
// page of the next windowed image; false for an unknown part or one too big. Forgotten when the
// session ends. UI thread.
bool keep_held_answer(const std::string& part, const nlohmann::json& value);
// Those answers, once, for the page of an image that followed another; null otherwise.
nlohmann::json take_held_answers();

// After the loop has ended: replaces the process with the self that was asked for. Returns true
// when none was asked for; false when the replacement failed (the program then ends with an error).
bool become_requested_self();

}  // namespace kivora::gtk
