#pragma once
// The main window's size and maximised state as the user left them, kept across runs in a small
// file of the program's own (window.json beside the settings file, which belongs to the page). No
// position: a Wayland compositor places windows itself, and on X11 the window manager does well.
#include <optional>
#include <string>
#include <string_view>

namespace kivora::desktop {

inline constexpr const char* kWindowFileName = "window.json";

struct WindowGeometry {
  int width = 1100;
  int height = 720;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// The stored geometry; nothing when the text is no such object or a size is out of all reason
// (a damaged file must not open a window of 1 × 1 or 100 000 px).
std::optional<WindowGeometry> parse_window_geometry(std::string_view text);
std::string serialize_window_geometry(const WindowGeometry& geometry);

}  // namespace kivora::desktop
