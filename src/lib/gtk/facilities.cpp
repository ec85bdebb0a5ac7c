// The host facilities, set up in their fixed order after the single-instance lock. Each facility
// registers its operations with the bridge here and nowhere else; a facility whose unit does not
// exist yet is an empty step that keeps its place in the order.
#include <future>
#include <stdexcept>

#include "lib/bridge_ops.h"
#include "lib/gtk/host.h"
#include "lib/gtk/host_facilities.h"

namespace kivora::gtk {
namespace {

void setup_settings_store(Host& h) { setup_settings_facility(h); }

void setup_notifications(Host& h) {
  register_op("notify_permission", [&h](const nlohmann::json&) { return nlohmann::json(h.notify.permission()); });
  register_op("notify_request", [&h](const nlohmann::json&) { return nlohmann::json(h.notify.request()); });
  register_op("notify_show", [](const nlohmann::json& args) {
    send_desktop_notification(parse_notify_args(args));
    return nlohmann::json(nullptr);
  });
  watch_notification_actions();
}

void setup_external_opener(Host& h) { setup_opener_facility(h); }

void setup_updater(Host& h) { setup_updater_facility(h); }

void setup_process_control(Host&) {
  register_op("relaunch_app", [](const nlohmann::json&) -> nlohmann::json {
    run_on_ui_thread([] { request_relaunch(); });
    // Never answers: the process is on its way out.
    std::promise<void>().get_future().wait();
    return nullptr;
  });
}

void setup_link_intake(Host& h) {
  // Nothing listens to the new-link notice yet: a link given at start is only recorded.
  h.links.take_link_argument(h.argv);
  register_op("pending_deep_link", [&h](const nlohmann::json&) { return h.links.pending_deep_link(); });
}

// The entry starts the program with the single argument --minimized.
void setup_autostart(Host& h) { setup_autostart_facility(h); }

}  // namespace

void setup_facilities(Host& h) {
  setup_settings_store(h);
  setup_notifications(h);
  setup_external_opener(h);
  setup_updater(h);
  setup_process_control(h);
  setup_link_intake(h);
  setup_autostart(h);
  register_window_ops(h);
  register_tray_ops(h);
}

}  // namespace kivora::gtk
