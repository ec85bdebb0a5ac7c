/*
 * Checks how the choice between light and dark is made from four inputs: the desktop's
 * colour-scheme preference, a forced theme, the configured dark flag and the theme's name. Each
 * row goes through decide_appearance once, and both halves of the answer are compared: the flag
 * the host sets and the darkness the page sees, with the background colour that follows from the
 * latter. The two halves can differ, because a theme can be dark without the flag.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/desktop/appearance.h"

namespace kivora {
namespace {

TEST(Appearance, DesktopPreferenceBecomesThePagesStyleUnlessTheUserForcedATheme) {
  const std::optional<std::uint32_t> none;
  const std::optional<std::string> unset;
  struct Case {
    const char* what;
    std::optional<std::uint32_t> scheme;
    std::optional<std::string> env;
    bool theme_prefers_dark;
    const char* theme_name;
    bool prefer_dark;  // what the host sets
    bool dark;         // what the page sees
  };
  // Preference 1 asks for dark and 2 for light; 0, 7 and an absent value leave the choice to the
  // configuration. For example, preference 2 with "Adwaita:dark" forced gives flag false but a
  // dark page, since the forced variant outranks the preference.
  const Case cases[] = {
      {"no portal: as before", none, unset, false, "Adwaita", false, false},
      {"no portal, configuration prefers dark", none, unset, true, "Adwaita", true, true},
      {"no portal, dark theme by name", none, unset, false, "Adwaita-dark", false, true},
      {"prefer dark", 1u, unset, false, "Adwaita", true, true},
      {"prefer light over a configured dark preference", 2u, unset, true, "Adwaita", false, false},
      {"no preference: the configuration decides", 0u, unset, true, "Adwaita", true, true},
      {"no preference, light configuration", 0u, unset, false, "Adwaita", false, false},
      {"unknown value counts as no preference", 7u, unset, true, "Adwaita", true, true},
      {"forced light theme wins over prefer dark", 1u, std::string("Adwaita"), false, "Adwaita",
       false, false},
      {"forced dark variant wins over prefer light", 2u, std::string("Adwaita:dark"), false,
       "Adwaita", false, true},
      {"forced dark theme by name", 2u, std::string("Adwaita-Dark"), false, "Adwaita", false, true},
      {"empty GTK_THEME forces nothing", 1u, std::string(""), false, "Adwaita", true, true},
      // A theme that is dark by its name stays dark: only the prefer-dark flag is the host's to
      // set.
      {"prefer light cannot lighten a dark-named theme", 2u, unset, false, "Adwaita-dark", false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppearanceDecision d = decide_appearance({c.scheme, c.env, c.theme_prefers_dark, c.theme_name});
    EXPECT_EQ(d.prefer_dark_theme, c.prefer_dark);
    EXPECT_EQ(d.dark, c.dark);
    EXPECT_STREQ(d.background, c.dark ? "#0d1117" : "#f6f8fa");
  }
}

}  // namespace
}  // namespace kivora
