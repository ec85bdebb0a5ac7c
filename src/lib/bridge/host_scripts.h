#pragma once
// Scripts the host injects into its own document (sources in src/host-scripts/, embedded at build).
#include <string_view>

namespace kivora::scripts {
// Hands new-window link clicks to open_external; inject at document start, top frame only.
std::string_view click_intercept();
}
