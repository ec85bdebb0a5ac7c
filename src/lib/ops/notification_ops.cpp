#include "lib/ops/facility_ops.h"

#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// Desktop notifications are the alarm bell's, in the host. The real-program tests drive the desktop
// side of them through `test_notify_show`, which exists only with the test hooks.
void add_notification_ops(OpTable& t, Facilities& f) {
  if (!f.test_hooks) return;
  add_op(t, "test_notify_show", Facility::notifications, [&f](const json& a) {
    // Title and body refused in the words every operation uses; link and actions by the parser.
    text_arg(a, "test_notify_show", "title");
    text_arg(a, "test_notify_show", "body");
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
