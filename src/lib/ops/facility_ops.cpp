#include "lib/ops/facility_ops.h"

#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

const json& arg(const json& args, const char* op, const char* name) {
  if (!args.is_object() || !args.contains(name)) throw OpError(std::string(op) + ": Argument \"" + name + "\" fehlt");
  return args.at(name);
}

std::string text_arg(const json& args, const char* op, const char* name) {
  const auto& v = arg(args, op, name);
  if (!v.is_string()) throw OpError(std::string(op) + ": Argument \"" + name + "\" ist kein Text");
  return v.get<std::string>();
}

void add_op(OpTable& table, const char* name, Facility facility, OpFn fn) {
  table[name] = Entry{facility, std::move(fn)};
}

OpTable make_ops(Facilities& f) {
  OpTable table;
  for (const auto add : {add_settings_ops, add_notification_ops, add_opener_ops, add_updater_ops, add_process_ops,
                         add_links_ops, add_autostart_ops, add_window_ops, add_tray_ops})
    add(table, f);
  return table;
}

void register_facility(OpRegistry& registry, const OpTable& table, Facility facility) {
  for (const auto& [name, entry] : table)
    if (entry.facility == facility) registry.register_op(name, entry.fn);
}

}  // namespace kivora::ops
