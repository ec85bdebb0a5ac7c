#include "http_helpers.h"

namespace devsvc {

using httplib::Request;
using httplib::Response;

void send_json(Response& res, int status, const json& body) {
  res.status = status;
  // Query values may carry broken UTF-8 that ends up echoed; replace it rather than fail.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_reply(Response& res, const Reply& r) {
  if (!r.text) return send_json(res, r.status, r.body);
  res.status = r.status;
  res.set_content(*r.text, "application/json; charset=utf-8");
}

void send_error(Response& res, const ApiError& e) {
  json body = {{"ok", false}, {"error", e.code}};
  for (auto& [k, v] : e.extra.items()) body[k] = v;
  send_json(res, e.status, body);
}

json parse_body(const Request& req) {
  if (req.body.empty()) return json::object();
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw ApiError(400, "invalid_json");
  return j;
}

Query query_of(const Request& req) {
  Query q;
  for (const auto& [k, v] : req.params) q.emplace(k, v);  // the first value of a repeated key wins
  return q;
}

int64_t id_of(const Request& req, size_t i) {
  try {
    return std::stoll(req.matches[i].str());
  } catch (...) {
    throw ApiError(404, "not_found");
  }
}

}  // namespace devsvc
