#include "lib/ops/facility_ops.h"

#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// Desktop notifications and their permission.
void add_notification_ops(OpTable& t, Facilities& f) {
  add_op(t, "notify_permission", Facility::notifications, [&f](const json&) { return json(f.notify->permission()); });
  add_op(t, "notify_request", Facility::notifications, [&f](const json&) { return json(f.notify->request()); });
  add_op(t, "notify_show", Facility::notifications, [&f](const json& a) {
    // Title and body refused in the words every operation uses; link and actions by the parser.
    text_arg(a, "notify_show", "title");
    text_arg(a, "notify_show", "body");
    NotificationRequest request;
    try {
      request = parse_notify_args(a);
    } catch (const std::runtime_error& e) {
      throw OpError(e.what());
    }
    f.notify_show(request);
    return json(nullptr);
  });
}

// The alarm bell's state the page shows (the tray's count and the notifications are the host's own).
void add_tray_ops(OpTable& t, Facilities& f) {
  add_op(t, "alarm_status", Facility::tray, [&f](const json&) { return f.alarm_status(); });
}

}  // namespace kivora::ops
