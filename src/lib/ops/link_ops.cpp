#include "lib/ops/facility_ops.h"

#include "lib/links/opener.h"
#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// Outside addresses, handed to the user's programs.
void add_opener_ops(OpTable& t, Facilities& f) {
  add_deferred_op(t, "open_external", Facility::opener, [&f](const json& a, Answer answer) {
    const auto judged = opener::judge(text_arg(a, "open_external", "url"));
    if (!judged.allowed()) throw OpError("open_external: " + judged.refusal);
    const auto open = [&f, launch = judged.launch, answer] {
      try {
        f.open_uri(launch);
        answer({true, json(nullptr), ""});
      } catch (const std::exception& e) {
        answer({false, nullptr, std::string("open_external: ") + e.what()});
      }
    };
    if (judged.question.empty()) return open();
    // Declined by the user (or nobody to ask): nothing opens, and nothing else is tried either.
    if (!f.confirm) return answer({true, json(nullptr), ""});
    f.confirm(judged.question, opener::kOpenAnyway, false, [open, answer](bool yes) {
      if (yes) open();
      else answer({true, json(nullptr), ""});
    });
  });
}

// The link the program was started with.
void add_links_ops(OpTable& t, Facilities& f) {
  add_op(t, "pending_deep_link", Facility::links, [&f](const json&) { return f.links->pending_deep_link(); });
  add_op(t, "scan_fill_take", Facility::links, [&f](const json&) { return f.take_scan_fill(); });
  add_op(t, "scan_mail_read", Facility::links, [&f](const json& a) {
    const std::string data = text_arg(a, "scan_mail_read", "data");
    try {
      return f.read_mail(data);
    } catch (const std::runtime_error& e) {
      throw OpError(e.what());
    }
  });
}

}  // namespace kivora::ops
