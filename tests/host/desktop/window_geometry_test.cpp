/*
 * Checks that a saved window size survives being written and read, and that unusable text yields
 * no geometry at all.
 */
#include <gtest/gtest.h>

#include "lib/desktop/window_geometry.h"

namespace kivora::desktop {
namespace {

TEST(WindowGeometry, KeepsWhatTheUserLeftAndRefusesTheAbsurd) {
  const WindowGeometry g{900, 640, true};
  EXPECT_EQ(parse_window_geometry(serialize_window_geometry(g)), g);
  EXPECT_EQ(parse_window_geometry(R"({"width":1280,"height":800})"), (WindowGeometry{1280, 800, false}));
  // A wrong "maximized" only falls back to false, whereas a missing, fractional, textual or
  // out-of-range size refuses the whole record.
  EXPECT_EQ(parse_window_geometry(R"({"width":1280,"height":800,"maximized":"ja"})"), (WindowGeometry{1280, 800, false}));
  for (const char* bad : {"", "[]", "{", R"({"width":1,"height":800})", R"({"width":1280,"height":100000})",
                          R"({"width":1280.5,"height":800})", R"({"width":"1280","height":800})", R"({"height":800})"})
    EXPECT_FALSE(parse_window_geometry(bad)) << bad;
}

}  // namespace
}  // namespace kivora::desktop
