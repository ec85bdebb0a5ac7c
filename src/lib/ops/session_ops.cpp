#include "lib/ops/facility_ops.h"
#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

// The session's token pair, renewed by the host alone: the page asks here when a call of its was
// refused, with the access token that call used.
void add_session_ops(OpTable& t, Facilities& f) {
  add_op(t, "session_refresh", Facility::settings, [&f](const json& a) {
    const auto used = text_arg(a, "session_refresh", "token");
    try {
      return json{{"renewed", f.refresher->renew(used)}};
    } catch (const std::exception& e) {
      throw OpError(std::string("session_refresh: ") + e.what());
    }
  });
}

}  // namespace kivora::ops
