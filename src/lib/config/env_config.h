#pragma once
// The development overrides of the service and update endpoints taken from the environment, and
// how long a hidden window keeps its page.
#include <ostream>
#include <string>
#include <string_view>

namespace kivora::env {

// An endpoint the program may talk to: https with a host, or http to this machine only.
bool acceptable_endpoint(std::string_view url);

// `value` of variable `name` when it is acceptable, else `compiled` (a refused value is reported on
// `err` without repeating it in full, since an address may carry credentials).
std::string pick_endpoint(std::string_view name, const char* value, const std::string& compiled,
                          std::ostream& err);

// Seconds a hidden window keeps its page before the program changes into its background self:
// KIVORA_HIDDEN_UNLOAD_SECONDS when it is a whole number (0: never), else five minutes.
inline constexpr unsigned kHiddenUnloadSeconds = 300;
unsigned hidden_unload_seconds(const char* value);

// The display backend the desktop hands the program, as the service's device list names it:
// "Wayland", "X11", or empty on neither (GDK_BACKEND, when set, decides as it does for GTK).
std::string display_backend(const char* gdk_backend, const char* wayland_display, const char* x_display);

// The page draws on the GPU only with KIVORA_HW_ACCELERATION=always: measured under software
// rendering, without it is faster to start and smaller.
bool hardware_accelerated(const char* value);


}  // namespace kivora::env
