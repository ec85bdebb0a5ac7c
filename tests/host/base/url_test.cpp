#include <gtest/gtest.h>

#include "lib/base/url.h"

namespace kivora {
namespace {

TEST(UrlParts, AreCutAsWrittenNotByPrefix) {
  const auto u = split_url("HTTPS://Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "Example.COM");
  EXPECT_EQ(u->port, "8443");
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "x=1");
  EXPECT_EQ(u->fragment, "frag");
  const auto trick = split_url("https://good.example:443@evil.example/");
  ASSERT_TRUE(trick);
  EXPECT_EQ(trick->host, "evil.example");
  EXPECT_EQ(trick->userinfo, "good.example:443");
  // The web reading of the same text: backslashes and extra slashes count as browsers count them.
  EXPECT_EQ(split_url("https:\\\\evil.example\\x", Slashes::web)->host, "evil.example");
  EXPECT_FALSE(split_url("https:\\\\evil.example\\x")->has_authority);
}

TEST(PercentDecode, LenientLikeBrowsersOrStrict) {
  EXPECT_EQ(percent_decode("a%20b%zz%4"), "a b%zz%4");
  EXPECT_EQ(percent_decode("a%20b", Escapes::strict), "a b");
  EXPECT_EQ(percent_decode("a%zz", Escapes::strict), std::nullopt);
  EXPECT_EQ(percent_decode("a%2", Escapes::strict), std::nullopt);
  EXPECT_EQ(percent_decode("%2561"), "%61");  // one round only
}

}  // namespace
}  // namespace kivora
