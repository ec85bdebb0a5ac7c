#pragma once
// Light or dark: how the desktop's appearance preference becomes the page's prefers-color-scheme.
// The page's style follows WebKitGTK's notion of a dark appearance, which WebKitGTK derives from
// GTK's settings; the host steers it through GTK's prefer-dark flag.
#include <cstdint>
#include <optional>
#include <string>

namespace kivora {

struct AppearanceInputs {
  // The freedesktop appearance setting `color-scheme` (0 no preference, 1 prefer dark, 2 prefer
  // light); none while no settings portal answered.
  std::optional<std::uint32_t> color_scheme;
  std::optional<std::string> gtk_theme_env;  // GTK_THEME as the user set it; none when unset
  bool theme_prefers_dark = false;  // gtk-application-prefer-dark-theme before the host set it
  std::string theme_name;           // gtk-theme-name
};

struct AppearanceDecision {
  bool prefer_dark_theme = false;  // the value for gtk-application-prefer-dark-theme
  bool dark = false;               // whether the page then sees prefers-color-scheme: dark
  const char* background =
      "";  // the page background in that mode, "#rrggbb", for host-drawn surfaces
};

AppearanceDecision decide_appearance(const AppearanceInputs& in);

}  // namespace kivora
