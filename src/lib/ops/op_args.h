#pragma once
// Reading a host operation's JSON arguments, with the texts the page's promise rejects with.
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kivora::ops {

// A refused call: its text is what the page's promise rejects with.
struct OpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The argument `name` of the call `op`; throws OpError when it is missing.
const nlohmann::json& arg(const nlohmann::json& args, const char* op, const char* name);
// The same, which must be a text.
std::string text_arg(const nlohmann::json& args, const char* op, const char* name);

}  // namespace kivora::ops
