/*
 * Gives the page key-by-key access to the settings store and reports written or removed keys
 * through setting_changed, when that is set.
 */
#include "lib/ops/facility_ops.h"

#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// The settings file, key by key.
void add_settings_ops(OpTable& t, Facilities& f) {
  add_op(t, "settings_open", Facility::settings, [&f](const json&) {
    f.settings->open();
    return json(nullptr);
  });
  add_op(t, "settings_get", Facility::settings, [&f](const json& a) {
    const auto r = f.settings->get(text_arg(a, "settings_get", "key"));
    return json{{"exists", r.exists}, {"value", r.value}};
  });
  add_op(t, "settings_put", Facility::settings, [&f](const json& a) {
    const auto key = text_arg(a, "settings_put", "key");
    try {
      // A missing value throws OpError, which is no invalid_argument and so passes this catch with
      // its text unchanged.
      f.settings->put(key, arg(a, "settings_put", "value"));
    } catch (const std::invalid_argument& e) {
      throw OpError(std::string("settings_put: ") + e.what());
    }
    // Reached only after put succeeded, so a refused value announces nothing.
    if (f.setting_changed) f.setting_changed(key);
    return json(nullptr);
  });
  add_op(t, "settings_remove", Facility::settings, [&f](const json& a) {
    const auto key = text_arg(a, "settings_remove", "key");
    const bool removed = f.settings->remove(key);
    // Runs even when nothing was removed.
    if (f.setting_changed) f.setting_changed(key);
    return json(removed);
  });
}

}  // namespace kivora::ops
