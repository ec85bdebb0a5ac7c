// The small pieces every route uses: JSON answers and refusals, the request's body, query and
// path id.
#pragma once

#include <httplib.h>

#include <cstdint>

#include "store.h"

namespace devsvc {

void send_json(httplib::Response& res, int status, const json& body);
void send_reply(httplib::Response& res, const Reply& r);
void send_error(httplib::Response& res, const ApiError& e);
// The body as a JSON value ({} when empty); ApiError 400 "invalid_json" otherwise.
json parse_body(const httplib::Request& req);
Query query_of(const httplib::Request& req);
// The number the path pattern's group `i` matched; ApiError 404 when it is none.
int64_t id_of(const httplib::Request& req, size_t i = 1);

}  // namespace devsvc
