#include "lib/desktop/appearance.h"

#include <string_view>

namespace kivora {
namespace {

// The client theme's --kv-bg in its two modes: what the page paints first, so nothing the host
// draws before it may differ.
constexpr const char* kLightBackground = "#f6f8fa";
constexpr const char* kDarkBackground = "#0d1117";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool dark_by_name(std::string_view theme) {
  return ends_with(theme, "-dark") || ends_with(theme, "-Dark");
}

// WebKitGTK's own rule (PageClientImpl::effectiveAppearanceIsDark): the prefer-dark flag first;
// then a set GTK_THEME alone decides, even an empty one; else the theme's name.
bool webkit_sees_dark(bool prefer_dark, const std::optional<std::string>& env,
                      std::string_view theme_name) {
  if (prefer_dark) return true;
  if (env) return dark_by_name(*env) || ends_with(*env, ":dark");
  return dark_by_name(theme_name);
}

}  // namespace

AppearanceDecision decide_appearance(const AppearanceInputs& in) {
  bool prefer_dark = in.theme_prefers_dark;
  // A theme forced with GTK_THEME wins: GTK draws it whatever the flag says, and the flag would
  // still turn the page dark, so the flag keeps the value the user's configuration gave it. An
  // empty GTK_THEME forces nothing (GTK ignores it too).
  const bool forced = in.gtk_theme_env && !in.gtk_theme_env->empty();
  if (!forced && in.color_scheme == 1u) prefer_dark = true;
  if (!forced && in.color_scheme == 2u) prefer_dark = false;
  // 0, a value this program does not know, or no portal: the GTK configuration decides, as before.
  AppearanceDecision d;
  d.prefer_dark_theme = prefer_dark;
  d.dark = webkit_sees_dark(prefer_dark, in.gtk_theme_env, in.theme_name);
  d.background = d.dark ? kDarkBackground : kLightBackground;
  return d;
}

}  // namespace kivora
