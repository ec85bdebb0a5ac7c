/*
 * Assembles the configuration from the build's macros, then lets two environment variables replace
 * the service and update URLs. The portal URL derives from the service URL, so
 * effective_app_config computes it again after the overrides.
 */
#include "lib/config/app_config.h"

#include <cstdlib>
#include <iostream>

#include "build_config.h"
#include "lib/config/env_config.h"
#include "lib/base/url.h"

namespace kivora {

AppConfig compiled_app_config() {
  AppConfig c;
  c.app_id = KIVORA_BUILD_APP_ID;
  c.product_name = KIVORA_BUILD_PRODUCT_NAME;
  c.version = KIVORA_BUILD_VERSION;
  c.service_base_url = KIVORA_BUILD_SERVICE_URL;
  c.portal_base_url = url_origin(c.service_base_url);
  c.update_url = KIVORA_BUILD_UPDATE_URL;
  return c;
}

void apply_environment_overrides(AppConfig& config) {
  // pick_endpoint returns the present value when the variable is unset, empty or refused, so the
  // field then keeps it.
  config.service_base_url =
      env::pick_endpoint("KIVORA_SERVICE_URL", std::getenv("KIVORA_SERVICE_URL"), config.service_base_url, std::cerr);
  config.update_url =
      env::pick_endpoint("KIVORA_UPDATE_URL", std::getenv("KIVORA_UPDATE_URL"), config.update_url, std::cerr);
}

AppConfig effective_app_config() {
  AppConfig c = compiled_app_config();
  apply_environment_overrides(c);
  c.portal_base_url = url_origin(c.service_base_url);
  return c;
}

std::string url_origin(const std::string& text) {
  auto u = parse_url(text);
  if (!u || (u->scheme != "http" && u->scheme != "https") || !u->has_authority || u->host.empty()) return {};
  // Only scheme, host and port are copied, which drops any path or query.
  std::string origin = u->scheme + "://" + u->host;
  if (!u->port.empty()) origin += ":" + u->port;
  return origin;
}

}  // namespace kivora
