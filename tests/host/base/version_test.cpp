#include <gtest/gtest.h>

#include <string>

namespace kivora { const char* product_version(); }

TEST(Version, IsTheProductVersion) { EXPECT_EQ(std::string(kivora::product_version()), "0.32.0"); }
