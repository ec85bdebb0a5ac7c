/*
 * Collects the page's operations in one table and passes them to the bridge facility by facility,
 * storing immediate operations in the same deferred form as those that answer later.
 */
#include "lib/ops/facility_ops.h"

namespace kivora::ops {
void add_op(OpTable& table, const char* name, Facility facility, OpFn fn) {
  // When fn throws, answer is not called; the exception goes to the entry's caller.
  add_deferred_op(table, name, facility, [fn = std::move(fn)](const nlohmann::json& args, Answer answer) {
    answer({true, fn(args), ""});
  });
}

void add_deferred_op(OpTable& table, const char* name, Facility facility, DeferredOpFn fn) {
  // A repeated name replaces the earlier entry.
  table[name] = Entry{facility, std::move(fn)};
}

OpTable make_ops(Facilities& f) {
  OpTable table;
  for (const auto add : {add_settings_ops, add_session_ops, add_notification_ops, add_opener_ops, add_updater_ops, add_process_ops,
                         add_links_ops, add_autostart_ops, add_window_ops, add_tray_ops})
    add(table, f);
  return table;
}

void register_facility(OpRegistry& registry, const OpTable& table, Facility facility) {
  for (const auto& [name, entry] : table)
    if (entry.facility == facility) registry.register_deferred_op(name, entry.fn);
}

}  // namespace kivora::ops
