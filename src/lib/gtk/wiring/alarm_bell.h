#pragma once
// The alarm bell: the one poller of the program. While a session is stored it looks at the
// newest scanned mails at the user's interval, rings a desktop notification for each new
// dangerous one (the flood rule of alarm_rules.h), lets the tray ask for attention while the
// window is hidden, quarantines from a notification's button, and says calmly when the service
// cannot be reached. It needs no page: the page only shows what it reports.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/gtk/host/host.h"
#include "lib/session/token_refresh.h"
#include "lib/settings/settings_store.h"

namespace kivora::gtk {

// Looks whether a session is stored and starts polling if so (UI thread, once). `carried` is what
// the previous process image of this run handed over (alarm_state_to_carry), or null.
// The bell reads the session and the ids it has judged from `store`, and renews a refused token
// through `refresher`, the same the page's operations use.
void start_alarm_bell(Host& h, settings::Store& store, session::TokenRefresher& refresher, const nlohmann::json& carried);
// A settings key the page changed (any thread): the session's access token appearing or going,
// or the poll interval.
void alarm_setting_changed(const std::string& key);
// The machine came back from suspend or to the network: a cycle now, and the interval starts
// again from here (UI thread). Only while polling at an interval.
void alarm_check_now(const char* reason);
// "In Quarantäne" on the notification of the mail `link` names (UI thread).
void alarm_quarantine(const std::string& link);
// The window came into sight: what waited in the tray is seen.
void alarm_window_shown();
// {offline, line} for the page (any thread).
nlohmann::json alarm_status();
// What the next process image of this run needs to go on where this one stops (UI thread).
nlohmann::json alarm_state_to_carry();

}  // namespace kivora::gtk
