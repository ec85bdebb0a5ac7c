#include <gtest/gtest.h>

#include <sstream>

#include "lib/app_config.h"
#include "lib/env_config.h"
#include "lib/opener.h"

namespace kivora {
namespace {

TEST(Opener, AllowsWebMailAndPhoneAddresses) {
  for (const char* url : {"https://app.kivora.example/portal/billing", "http://example.com", "HTTPS://Example.COM/a?b#c",
                          "https://example.com:8443/x", "https://192.0.2.1/", "https://[2001:db8::1]:443/",
                          "https://medium.example/@autor/artikel", "https://example.com/a%20b",
                          "mailto:support@kivora.example", "mailto:a@b.example?subject=Hallo%20Welt&body=x",
                          "mailto:?subject=Nur%20Betreff", "tel:+49301234567", "tel:0301234567",
                          "https://example.com/pfad/äöü"})
    EXPECT_EQ(opener::refusal_reason(url), "") << url;
}

TEST(Opener, RefusesEverythingElse) {
  const char* refused[] = {
      // other schemes, whatever their case or spelling
      "file:///etc/passwd", "FILE:///home", "smb://server/share", "javascript:alert(1)", "JaVaScRiPt:alert(1)",
      "data:text/html,<script>alert(1)</script>", "ftp://example.com", "kivora://verify?token=x", "about:blank",
      "vbscript:x", "/relative/path", "example.com", "", ":", "1http://example.com",
      // schemes that merely start like an allowed one
      "https2://example.com", "httpx://example.com", "https-evil:example.com", "mailto2:a@b.example",
      "tel+x:123", "http.evil://example.com",
      // web addresses without a proper host, or with a host that is not what it seems
      "https:example.com", "https:/example.com", "https://", "https:///path", "https://user:pw@example.com/",
      "https://app.kivora.example@evil.example/", "https://@evil.example", "https://evil.example\\@good.example",
      "https://good.example\\evil", "https://exa mple.com/", "https://ex_ample.com/", "https://-bad.example/",
      "https://example.com:99999/", "https://example.com:8o/", "https://1.2.3.0300/", "https://аpple.example/",
      "https://[zz::1]/",
      // control characters and direction tricks anywhere
      "https://example.com/\n", "java\tscript:alert(1)", "https://exa\rmple.com", "https://example.com/\x7f",
      "https://example.com/\xc2\x85", "https://example.com/\xe2\x80\xae", "https://example.com/\xff",
      "\x01https://example.com", "mailto:a@b.example\r\nbcc:x@y.example",
      // mail addresses asking to attach local files, however spelled
      "mailto:a@b.example?attach=/etc/passwd", "mailto:?attach=~/.ssh/id_rsa",
      "mailto:a@b.example?subject=x&attachment=file:///home", "mailto:a@b.example?ATTACH=x",
      "mailto:a@b.example?%61ttach=x", "mailto:a@b.example?subject=x;attach=y", "mailto:a@b.example?%zzattach=x",
      // empty bodies
      "mailto:", "tel:", "tel://123"};
  for (const char* url : refused) EXPECT_NE(opener::refusal_reason(url), "") << url;
}

TEST(Opener, ParsesThePartsNotThePrefix) {
  const auto u = opener::parse_url("HTTPS://Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  const auto trick = opener::parse_url("https://good.example:443@evil.example/");
  ASSERT_TRUE(trick);
  EXPECT_EQ(trick->host, "evil.example");
}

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

}  // namespace
}  // namespace kivora
