/*
 * Converts the window geometry to and from a small JSON text; sizes are checked on reading only,
 * not on writing.
 */
#include "lib/desktop/window_geometry.h"

#include <nlohmann/json.hpp>

namespace kivora::desktop {
namespace {

constexpr int kSmallest = 320;
constexpr int kLargest = 16384;

std::optional<int> side(const nlohmann::json& o, const char* key) {
  const auto it = o.find(key);
  if (it == o.end() || !it->is_number_integer()) return std::nullopt;
  // Read as long long so that the range is checked before the value is narrowed to int.
  const auto v = it->get<long long>();
  if (v < kSmallest || v > kLargest) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  // With exceptions off, broken JSON yields a discarded value, which fails the is_object test.
  const auto o = nlohmann::json::parse(text, nullptr, false);
  if (!o.is_object()) return std::nullopt;
  const auto width = side(o, "width"), height = side(o, "height");
  if (!width || !height) return std::nullopt;
  WindowGeometry g{*width, *height, false};
  // A missing or wrongly typed flag does not reject the stored size.
  if (const auto it = o.find("maximized"); it != o.end() && it->is_boolean()) g.maximized = it->get<bool>();
  return g;
}

std::string serialize_window_geometry(const WindowGeometry& g) {
  return nlohmann::json{{"width", g.width}, {"height", g.height}, {"maximized", g.maximized}}.dump() + "\n";
}

}  // namespace kivora::desktop
