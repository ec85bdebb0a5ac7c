#include <gtest/gtest.h>

#include "lib/config/app_config.h"

namespace kivora {
namespace {

TEST(AppConfig, CompiledValuesAndPortalOrigin) {
  AppConfig c = compiled_app_config();
  EXPECT_EQ(c.product_name, "Kivora");
  EXPECT_EQ(c.version, "0.32.0");
  EXPECT_FALSE(c.app_id.empty());
  EXPECT_EQ(c.portal_base_url, url_origin(c.service_base_url));
  EXPECT_EQ(effective_app_config().portal_base_url, url_origin(effective_app_config().service_base_url));

  const std::pair<const char*, const char*> origins[] = {
      {"https://app.kivora.example/wp-json/solvane-kivora/v1/", "https://app.kivora.example"},
      {"https://app.kivora.example:443/", "https://app.kivora.example"},
      {"http://127.0.0.1:8787/wp-json/", "http://127.0.0.1:8787"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"https://user:pw@host.example/x", "https://host.example"},
      {"ftp://host.example/", ""},
      {"kivora://verify", ""},
      {"https://", ""},
      {"app.kivora.example/x", ""},
  };
  for (const auto& [url, origin] : origins) EXPECT_EQ(url_origin(url), origin) << url;
}

}  // namespace
}  // namespace kivora
