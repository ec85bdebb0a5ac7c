/*
 * Fills the program's Config from build constants, letting environment variables replace the
 * service and update endpoints. load passes each variable through pick_endpoint, which asks
 * acceptable_endpoint and falls back to the compiled address.
 */
#include "lib/env_config.h"

#include "build_config.h"
#include "lib/opener.h"

namespace kivora::env {

bool acceptable_endpoint(std::string_view url) {
  const auto u = opener::parse_url(url);
  if (!u || !u->has_authority || u->userinfo || !opener::plain_host(u->host)) return false;
  // Some URL parsers read a backslash as a slash and could see another host than the one checked
  // here.
  if (url.find('\\') != std::string_view::npos) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && opener::loopback_host(u->host);
}

std::string origin_of(std::string_view url) {
  const auto u = opener::parse_url(url);
  if (!u || !u->has_authority || u->host.empty()) return {};
  std::string out = u->scheme + "://" + u->host;
  if (!u->port.empty()) out += ":" + u->port;
  return out;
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

Config load(const Getenv& getenv, std::ostream& err) {
  Config c;
  c.app_id = KIVORA_BUILD_APP_ID;
  c.product_name = KIVORA_BUILD_PRODUCT_NAME;
  c.version = KIVORA_BUILD_VERSION;
  c.service_base_url = pick_endpoint("KIVORA_SERVICE_URL", getenv("KIVORA_SERVICE_URL"),
                                     KIVORA_BUILD_SERVICE_URL, err);
  // Derived from the endpoint already picked, so an accepted override moves the portal along with
  // the service.
  c.portal_base_url = origin_of(c.service_base_url);
  c.update_url = pick_endpoint("KIVORA_UPDATE_URL", getenv("KIVORA_UPDATE_URL"), KIVORA_BUILD_UPDATE_URL, err);
  return c;
}

}  // namespace kivora::env
