#include <gtest/gtest.h>

#include "lib/app_config.h"
#include "lib/navigation.h"
#include "lib/notify_permission.h"

namespace kivora {
namespace {

TEST(Navigation, ThePageNeverLeavesItsOrigin) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    K kind;
    V verdict;
  };
  const Case cases[] = {
      {"kivora-app://app/index.html", K::Other, V::Allow},
      {"kivora-app://app/index.html#/inbox", K::LinkClick, V::Allow},
      {"KIVORA-APP://app/index.html", K::Other, V::Allow},
      {"kivora-app://APP/index.html", K::Other, V::Ignore},  // hosts of custom schemes keep their case
      {"kivora-app://app/index.html", K::NewWindow, V::Ignore},  // no second view, not even our own
      {"https://app.kivora.example/portal/", K::LinkClick, V::OpenExternal},
      {"mailto:a@b.example", K::LinkClick, V::OpenExternal},  // the opener decides what it accepts
      {"https://app.kivora.example/portal/", K::NewWindow, V::OpenExternal},
      {"https://evil.example/", K::Other, V::Ignore},  // script-driven: never leaves, never opens
      {"about:blank", K::Other, V::Ignore},
      {"data:text/html,<p>x", K::Other, V::Ignore},
      {"kivora://verify?token=1", K::Other, V::Ignore},
      {"kivora-app://other/index.html", K::Other, V::Ignore},
      {"kivora-app://app.evil/index.html", K::Other, V::Ignore},
      {"kivora-app://app:1/index.html", K::Other, V::Ignore},
      {"kivora-app://user@app/index.html", K::Other, V::Ignore},
      {"", K::Other, V::Ignore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(decide_navigation(c.uri, c.kind), c.verdict);
  }
}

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

TEST(NotifyPermission, GrantedOnlyAfterARequestInTheSameDocument) {
  NotifyPermission p;
  EXPECT_FALSE(p.permission());
  EXPECT_EQ(p.request(), "granted");
  EXPECT_TRUE(p.permission());
  p.document_loaded();  // a reload starts over
  EXPECT_FALSE(p.permission());
  EXPECT_EQ(p.word(), "denied");
}

}  // namespace
}  // namespace kivora
