/*
 * Turns raw environment values into settings, with a fallback for each unset or unusable one. The
 * functions take the values as parameters and do not read the environment themselves;
 * pick_endpoint also reports a refused address on the stream it is given.
 */
#include "lib/config/env_config.h"

#include <cstring>

#include "lib/links/opener.h"
#include "lib/base/url.h"

namespace kivora::env {

bool acceptable_endpoint(std::string_view url) {
  // The opener's rules for web addresses (a plain, honest host, no user part), then the scheme.
  const auto judged = opener::judge(url);
  if (!judged.allowed()) return false;
  // The scheme and host are read from the judged form, not from the raw text.
  const auto u = parse_url(judged.launch);
  if (!u) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && opener::loopback_host(u->host);
}

std::string pick_endpoint(std::string_view name, const char* value, const std::string& compiled,
                          std::ostream& err) {
  if (value == nullptr || *value == '\0') return compiled;  // empty counts as unset
  const std::string v(value);
  if (acceptable_endpoint(v)) return v;
  err << "kivora: " << name
      << " ignored (only https:// addresses, or http:// to 127.0.0.1/localhost/[::1], are accepted); using "
      << compiled << "\n";
  return compiled;
}

// Only the exact word "always" turns this on.
bool hardware_accelerated(const char* value) { return value && std::strcmp(value, "always") == 0; }

unsigned hidden_unload_seconds(const char* value) {
  // At most seven digits are read, so the largest result, 9999999, cannot overflow the sum below.
  // "0" is a valid value and gives 0.
  if (!value || !*value || std::strlen(value) > 7) return kHiddenUnloadSeconds;
  unsigned n = 0;
  for (const char* c = value; *c; ++c) {
    if (*c < '0' || *c > '9') return kHiddenUnloadSeconds;
    n = n * 10 + static_cast<unsigned>(*c - '0');
  }
  return n;
}

std::string display_backend(const char* gdk_backend, const char* wayland_display, const char* x_display) {
  const auto set = [](const char* v) { return v && *v; };
  const std::string wanted = set(gdk_backend) ? gdk_backend : "";
  // GDK_BACKEND is a list in order of preference; the first one the session offers wins.
  for (std::size_t at = 0; at <= wanted.size();) {
    const std::size_t comma = wanted.find(',', at);
    const std::string one = wanted.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (one == "wayland" && set(wayland_display)) return "Wayland";
    if (one == "x11" && set(x_display)) return "X11";
    // A "*" or an empty item, which includes an unset variable, leaves the choice to the default
    // order below.
    if (one == "*" || one.empty()) break;
    // The list ended without a match, so a display it did not name is not used.
    if (comma == std::string::npos) return "";
    at = comma + 1;
  }
  if (set(wayland_display)) return "Wayland";
  if (set(x_display)) return "X11";
  return "";
}

}  // namespace kivora::env
