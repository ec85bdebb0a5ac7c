/*
 * Limits what is held of the page's answers to known part names and a size per part; read filters
 * handed-over text through the same keep.
 */
#include "lib/page/held_answers.h"

#include <array>
#include <string>

namespace kivora::held {
using json = nlohmann::json;

namespace {
constexpr std::array<std::string_view, 3> kParts = {"me", "accounts", "inbox"};

// Replaces invalid UTF-8, where the default dump would throw.
std::size_t size_of(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace).size(); }
}  // namespace

bool known_part(std::string_view part) {
  for (const auto p : kParts)
    if (p == part) return true;
  return false;
}

bool keep(json& held, std::string_view part, const json& value) {
  if (!known_part(part) || !held.is_object()) return false;
  if (value.is_null()) {
    held.erase(std::string(part));
    return true;
  }
  // Exactly 262144 serialized bytes still pass; one more is refused.
  if (size_of(value) > kMaxPartBytes) return false;
  held[std::string(part)] = value;
  return true;
}

json read(std::string_view text) {
  json out = json::object();
  if (text.size() > kMaxBytes) return out;
  // With exceptions off, bad JSON yields a discarded value, which fails the object test below.
  const json in = json::parse(text, nullptr, false);
  if (!in.is_object()) return out;
  for (const auto part : kParts)
    if (const auto it = in.find(std::string(part)); it != in.end()) keep(out, part, *it);
  return out;
}

}  // namespace kivora::held
