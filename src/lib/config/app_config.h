#pragma once
// The program's identity and endpoints, compiled in at build time.
#include <string>

namespace kivora {

struct AppConfig {
  std::string app_id;            // reverse-domain id: names the data folder and the single-instance name
  std::string product_name;      // "Kivora"
  std::string version;           // semantic version of this build
  std::string service_base_url;  // REST base, ends with the service path
  std::string portal_base_url;   // origin of the service base URL, no path
  std::string update_url;        // update manifest
};

// The values fixed by the build, without any run-time override.
AppConfig compiled_app_config();

// The configuration the program runs with: the compiled-in values after the development overrides
// from the environment (apply_environment_overrides). The portal base URL always follows the
// effective service URL.
AppConfig effective_app_config();

// Hook for the development overrides (KIVORA_SERVICE_URL, KIVORA_UPDATE_URL). It is the one place
// where the environment may change the configuration; it leaves the values alone for now.
void apply_environment_overrides(AppConfig& config);

// "scheme://host[:port]" of an absolute http(s) URL, with the default port left out; empty when the
// text is not an absolute http(s) URL with a host.
std::string url_origin(const std::string& url);

}  // namespace kivora
