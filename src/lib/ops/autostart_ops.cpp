#include "lib/ops/facility_ops.h"

#include "lib/desktop/autostart.h"
#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// The start at login.
void add_autostart_ops(OpTable& t, Facilities& f) {
  add_op(t, "autostart_state", Facility::autostart, [&f](const json&) { return json(autostart::state(f.autostart_entry)); });
  add_op(t, "autostart_set", Facility::autostart, [&f](const json& a) {
    const auto& v = arg(a, "autostart_set", "enabled");
    if (!v.is_boolean()) throw OpError("autostart_set: Argument \"enabled\" ist kein Wahrheitswert");
    try {
      autostart::set(f.autostart_entry, v.get<bool>(), f.product_name, f.autostart_program());
    } catch (const std::exception& e) {
      throw OpError(e.what());
    }
    // "On" only once the desktop would really start it: an entry it cannot read starts nothing.
    if (v.get<bool>() && f.autostart_readable && !f.autostart_readable(f.autostart_entry)) {
      try {
        autostart::set(f.autostart_entry, false, f.product_name, {});
      } catch (const std::exception&) {
      }
      throw OpError(autostart::kUnreadableEntry);
    }
    return json(nullptr);
  });
}

}  // namespace kivora::ops
