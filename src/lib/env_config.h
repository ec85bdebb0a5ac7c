#pragma once
// The program's compiled-in configuration and the development overrides taken from the environment.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kivora::env {

struct Config {
  std::string app_id;
  std::string product_name;
  std::string version;
  std::string service_base_url;
  std::string portal_base_url;  // origin of service_base_url, without a path
  std::string update_url;
};

// An endpoint the program may talk to: https with a host, or http to this machine only.
bool acceptable_endpoint(std::string_view url);

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string origin_of(std::string_view url);

// `value` of variable `name` when it is acceptable, else `compiled` (a refused value is reported on
// `err` without repeating it in full, since an address may carry credentials).
std::string pick_endpoint(std::string_view name, const char* value, const std::string& compiled,
                          std::ostream& err);

using Getenv = std::function<const char*(const char*)>;

// Build settings plus KIVORA_SERVICE_URL / KIVORA_UPDATE_URL.
Config load(const Getenv& getenv, std::ostream& err);

}  // namespace kivora::env
