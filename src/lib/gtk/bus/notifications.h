#pragma once
// Desktop notifications over org.freedesktop.Notifications.
#include "lib/desktop/notification_actions.h"

namespace kivora::gtk {

// Thread-safe; failures are ignored. A notification with a link is remembered by its id, so that
// a click or a button the desktop reports reaches the page.
void send_desktop_notification(const NotificationRequest& request);
// Subscribes to the server's ActionInvoked and NotificationClosed reports (UI thread, once).
void watch_notification_actions();

}  // namespace kivora::gtk
