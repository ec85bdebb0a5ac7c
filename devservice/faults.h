// Test mode: the faults set per path, taken by the requests they match (routes and test_routes).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "routes.h"

namespace devsvc {

struct Routes::Fault {
  std::string path;    // full request path; a trailing * matches any rest
  std::string method;  // empty: any
  int count = 1;
  int status = 0;
  std::string body;
  int delay_ms = 0;
  bool drop = false;  // stays until cleared: a browser sends a dropped request again by itself
};

struct Routes::Faults {
  std::mutex mu;
  std::vector<Fault> list;

  // Takes the first fault that matches this request, if any.
  std::optional<Fault> take(const httplib::Request& req) {
    std::lock_guard lock(mu);
    for (auto it = list.begin(); it != list.end(); ++it) {
      bool path_ok = it->path == req.path ||
                     (!it->path.empty() && it->path.back() == '*' &&
                      req.path.compare(0, it->path.size() - 1, it->path, 0, it->path.size() - 1) == 0);
      if (!path_ok || (!it->method.empty() && it->method != req.method)) continue;
      Fault f = *it;
      if (!f.drop && --it->count <= 0) list.erase(it);
      return f;
    }
    return std::nullopt;
  }
};

}  // namespace devsvc
