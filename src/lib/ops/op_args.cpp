/*
 * Fetches named arguments from a call's JSON and refuses missing or mistyped ones with an OpError
 * that names the operation.
 */
#include "lib/ops/op_args.h"

namespace kivora::ops {
using json = nlohmann::json;

const json& arg(const json& args, const char* op, const char* name) {
  if (!args.is_object() || !args.contains(name)) throw OpError(std::string(op) + ": Argument \"" + name + "\" fehlt");
  // Refers into args, which must outlive the result.
  return args.at(name);
}

std::string text_arg(const json& args, const char* op, const char* name) {
  const auto& v = arg(args, op, name);
  if (!v.is_string()) throw OpError(std::string(op) + ": Argument \"" + name + "\" ist kein Text");
  return v.get<std::string>();
}

}  // namespace kivora::ops
