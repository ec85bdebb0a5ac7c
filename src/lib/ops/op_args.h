#pragma once
// Reading a host operation's JSON arguments, with the texts the page's promise rejects with.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/ops/facility_ops.h"

namespace kivora::ops {

// The argument `name` of the call `op`; throws OpError when it is missing.
const nlohmann::json& arg(const nlohmann::json& args, const char* op, const char* name);
// The same, which must be a text.
std::string text_arg(const nlohmann::json& args, const char* op, const char* name);

}  // namespace kivora::ops
