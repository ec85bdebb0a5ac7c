/*
 * Checks that the held answers accept a fixed set of parts within size limits, both when a part is
 * stored and when a whole text is read back.
 */
#include <gtest/gtest.h>

#include <string>

#include "lib/page/held_answers.h"

namespace kivora {
namespace {
using json = nlohmann::json;

TEST(HeldAnswers, KeepsOnlyKnownPartsOfBoundedSizeAndForgetsOnNull) {
  json held = json::object();
  EXPECT_TRUE(held::keep(held, "me", {{"status", 200}}));
  EXPECT_TRUE(held::keep(held, "inbox", {{"account_id", 3}}));
  EXPECT_FALSE(held::keep(held, "tokens", "geheim"));
  // "accounts" is a name that read() accepts below, so it is the size that gets refused here.
  EXPECT_FALSE(held::keep(held, "accounts", std::string(held::kMaxPartBytes, 'x')));
  EXPECT_EQ(held, (json{{"me", {{"status", 200}}}, {"inbox", {{"account_id", 3}}}}));
  EXPECT_TRUE(held::keep(held, "me", nullptr));
  EXPECT_EQ(held, (json{{"inbox", {{"account_id", 3}}}}));
}

TEST(HeldAnswers, ReadsBackTheKnownPartsOfAHandedOverTextAndNothingElse) {
  const struct {
    std::string text;
    json expected;
  } cases[] = {
      {R"({"me":{"status":200},"accounts":[1],"extra":1})", {{"me", {{"status", 200}}}, {"accounts", {1}}}},
      {"[1,2]", json::object()},
      {"{\"me\":", json::object()},
      {"", json::object()},
      {"{\"inbox\":\"" + std::string(held::kMaxPartBytes, 'y') + "\"}", json::object()},
      {std::string(held::kMaxBytes + 1, ' '), json::object()},
  };
  // Unusable text gives an empty object and no exception. The message is cut to 40 characters
  // because two of the rows are huge.
  for (const auto& c : cases) EXPECT_EQ(held::read(c.text), c.expected) << c.text.substr(0, 40);
}

}  // namespace
}  // namespace kivora
