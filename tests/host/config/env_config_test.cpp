#include <gtest/gtest.h>

#include <vector>

#include "lib/config/app_config.h"
#include "lib/config/env_config.h"

namespace kivora {
namespace {

TEST(EnvConfig, EndpointsMustBeHttpsOrLoopbackHttp) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {{"https://service.example/wp-json/solvane-kivora/v1/", true},
               {"https://service.example:8443/", true},
               {"http://127.0.0.1:8787/wp-json/solvane-kivora/v1/", true},
               {"http://127.1.2.3:1/", true},
               {"http://localhost:9000/", true},
               {"http://[::1]:9000/", true},
               {"http://service.example/", false},
               {"http://127.0.0.1.evil.example/", false},
               {"http://localhost.evil.example/", false},
               {"http://128.0.0.1/", false},
               {"http://user@127.0.0.1/", false},
               {"ftp://127.0.0.1/", false},
               {"https:/service.example", false},
               {"file:///tmp/x", false},
               {"127.0.0.1:8787", false}};
  for (const auto& c : cases) EXPECT_EQ(env::acceptable_endpoint(c.url), c.ok) << c.url;
}

TEST(EnvConfig, OverridesAreTakenOrRefusedLoudly) {
  struct Restore {
    ~Restore() {
      ::unsetenv("KIVORA_SERVICE_URL");
      ::unsetenv("KIVORA_UPDATE_URL");
    }
  } restore;
  auto c = effective_app_config();
  EXPECT_EQ(c.service_base_url, "https://app.kivora.example/wp-json/solvane-kivora/v1/");
  EXPECT_EQ(c.portal_base_url, "https://app.kivora.example");
  EXPECT_EQ(c.update_url, "https://app.kivora.example/kivora/latest.json");

  ::setenv("KIVORA_SERVICE_URL", "http://127.0.0.1:8787/wp-json/solvane-kivora/v1/", 1);
  ::setenv("KIVORA_UPDATE_URL", "http://127.0.0.1:8787/kivora/latest.json", 1);
  c = effective_app_config();
  EXPECT_EQ(c.service_base_url, "http://127.0.0.1:8787/wp-json/solvane-kivora/v1/");
  EXPECT_EQ(c.portal_base_url, "http://127.0.0.1:8787");
  EXPECT_EQ(c.update_url, "http://127.0.0.1:8787/kivora/latest.json");

  ::setenv("KIVORA_SERVICE_URL", "http://evil.example/", 1);
  ::setenv("KIVORA_UPDATE_URL", "javascript:x", 1);
  ::testing::internal::CaptureStderr();
  c = effective_app_config();
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.service_base_url, "https://app.kivora.example/wp-json/solvane-kivora/v1/");
  EXPECT_EQ(c.update_url, "https://app.kivora.example/kivora/latest.json");
  EXPECT_NE(err.find("KIVORA_SERVICE_URL"), std::string::npos);
  EXPECT_NE(err.find("KIVORA_UPDATE_URL"), std::string::npos);
  EXPECT_EQ(err.find("evil.example"), std::string::npos);  // a refused address may carry credentials

  ::setenv("KIVORA_SERVICE_URL", "", 1);  // empty counts as unset, silently
  ::unsetenv("KIVORA_UPDATE_URL");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(effective_app_config().service_base_url, "https://app.kivora.example/wp-json/solvane-kivora/v1/");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(EnvConfig, HowLongAHiddenWindowKeepsItsPage) {
  const std::vector<std::pair<const char*, unsigned>> cases = {
      {nullptr, 300}, {"", 300}, {"2", 2}, {"0", 0}, {"600", 600}, {"-1", 300}, {"5s", 300}, {"99999999", 300},
  };
  for (const auto& [value, seconds] : cases) EXPECT_EQ(env::hidden_unload_seconds(value), seconds) << (value ? value : "unset");
}

TEST(EnvConfig, TheDisplayBackendIsTheOneGtkTakes) {
  struct Case {
    const char* gdk_backend;
    const char* wayland;
    const char* x;
    const char* backend;
  };
  const Case cases[] = {
      {nullptr, "wayland-0", ":0", "Wayland"}, {nullptr, nullptr, ":0", "X11"},       {nullptr, "", "", ""},
      {"x11", "wayland-0", ":0", "X11"},       {"x11,wayland", nullptr, nullptr, ""}, {"wayland,x11", nullptr, ":1", "X11"},
      {"*", "wayland-0", nullptr, "Wayland"},  {"broadway", "wayland-0", ":0", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(env::display_backend(c.gdk_backend, c.wayland, c.x), c.backend)
        << (c.gdk_backend ? c.gdk_backend : "-") << " " << (c.wayland ? c.wayland : "-") << " " << (c.x ? c.x : "-");
}

}  // namespace
}  // namespace kivora
