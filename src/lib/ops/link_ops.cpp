#include "lib/ops/facility_ops.h"

#include "lib/links/opener.h"
#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// Outside addresses, handed to the user's programs.
void add_opener_ops(OpTable& t, Facilities& f) {
  add_op(t, "open_external", Facility::opener, [&f](const json& a) {
    const auto judged = opener::judge(text_arg(a, "open_external", "url"));
    if (!judged.allowed()) throw OpError("open_external: " + judged.refusal);
    // Declined by the user: nothing opens, and nothing else is tried either.
    if (!judged.question.empty() && !(f.confirm && f.confirm(judged.question, opener::kOpenAnyway, false))) return json(nullptr);
    try {
      f.open_uri(judged.launch);
    } catch (const std::exception& e) {
      throw OpError(std::string("open_external: ") + e.what());
    }
    return json(nullptr);
  });
}

// The link the program was started with.
void add_links_ops(OpTable& t, Facilities& f) {
  add_op(t, "pending_deep_link", Facility::links, [&f](const json&) { return f.links->pending_deep_link(); });
}

}  // namespace kivora::ops
