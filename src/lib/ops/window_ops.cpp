#include "lib/ops/facility_ops.h"

#include "lib/ops/op_args.h"
#include "lib/page/held_answers.h"

namespace kivora::ops {
using json = nlohmann::json;

namespace {

// A question the page asks through the window: its text, the name of the action that goes ahead
// ("Löschen", "Abmelden" …) and whether that action destroys something.
struct Confirmation {
  std::string message;
  std::string action = "OK";
  bool destructive = false;
};
constexpr std::size_t kMaxConfirmMessage = 4000;
constexpr std::size_t kMaxConfirmAction = 40;

Confirmation parse_confirm_args(const json& a) {
  Confirmation c;
  c.message = text_arg(a, "confirm", "message");
  if (c.message.empty() || c.message.size() > kMaxConfirmMessage) throw OpError("confirm: die Frage fehlt oder ist zu lang");
  if (auto it = a.find("action"); it != a.end() && !it->is_null()) {
    if (!it->is_string() || it->get<std::string>().empty() || it->get<std::string>().size() > kMaxConfirmAction)
      throw OpError("confirm: \"action\" ist eine kurze Beschriftung");
    c.action = it->get<std::string>();
  }
  if (auto it = a.find("destructive"); it != a.end() && !it->is_null()) {
    if (!it->is_boolean()) throw OpError("confirm: \"destructive\" ist kein Wahrheitswert");
    c.destructive = it->get<bool>();
  }
  return c;
}

}  // namespace

// The window: moving, maximizing, the questions asked over it, and what its page hands to the page
// of the program's next image (the view it shows, the answers it holds, unsaved input).
void add_window_ops(OpTable& t, Facilities& f) {
  add_op(t, "window_start_drag", Facility::window, [&f](const json&) {
    f.window_start_drag();
    return json(nullptr);
  });
  add_op(t, "window_toggle_maximize", Facility::window, [&f](const json&) {
    f.window_toggle_maximize();
    return json(nullptr);
  });
  add_op(t, "page_view_set", Facility::window, [&f](const json& a) {
    f.remember_view(text_arg(a, "page_view_set", "view"));
    return json(nullptr);
  });
  add_op(t, "page_view_resume", Facility::window, [&f](const json&) {
    const std::string view = f.resumed_view();
    return view.empty() ? json(nullptr) : json(view);
  });
  add_op(t, "page_held_keep", Facility::window, [&f](const json& a) {
    const std::string part = text_arg(a, "page_held_keep", "part");
    if (!held::known_part(part)) throw OpError("page_held_keep: unbekannter Teil \"" + part + "\"");
    const auto value = a.find("value");
    if (!f.keep_held(part, value == a.end() ? json() : *value)) throw OpError("page_held_keep: zu groß");
    return json(nullptr);
  });
  add_op(t, "page_held_resume", Facility::window, [&f](const json&) { return f.held_answers(); });
  add_op(t, "page_unsaved_set", Facility::window, [&f](const json& a) {
    const auto unsaved = a.find("unsaved");
    if (unsaved == a.end() || !unsaved->is_boolean()) throw OpError("page_unsaved_set: \"unsaved\" ist kein Wahrheitswert");
    f.page_unsaved(unsaved->get<bool>());
    return json(nullptr);
  });
  add_deferred_op(t, "confirm", Facility::window, [&f](const json& a, Answer answer) {
    const Confirmation c = parse_confirm_args(a);
    f.confirm(c.message, c.action, c.destructive, [answer](bool yes) { answer({true, json(yes), ""}); });
  });
}

}  // namespace kivora::ops
