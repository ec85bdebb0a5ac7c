/*
 * Checks the version ordering and manifest handling that decide whether an update is offered. The
 * Semver tests fix which strings parse and how they rank. The Manifest tests take the JSON from
 * manifest(), often change one part, and pass its text to update::evaluate with 0.32.0 as the
 * running version. That call returns an offer, returns nothing when the version is not newer, or
 * throws ManifestError; handle_json turns an offer into the object for the page.
 */
#include <gtest/gtest.h>

#include "lib/update/semver.h"
#include "lib/update/updater_manifest.h"

namespace kivora {
namespace {

using nlohmann::json;

TEST(Semver, ParsesOnlyWellFormedVersions) {
  for (const char* good : {"0.32.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7", "1.0.0-x.7.z.92",
                           "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85", "18446744073709551615.0.0"})
    EXPECT_TRUE(semver::parse(good)) << good;
  for (const char* bad : {"", "1", "1.0", "v1.0.0", "01.0.0", "1.00.0", "1.0.0-", "1.0.0-01", "1.0.0-a..b",
                          "1.0.0+", "1.0.0 ", " 1.0.0", "1.0.0-ä", "18446744073709551616.0.0", "1.0.0.0", "-1.0.0"})
    EXPECT_FALSE(semver::parse(bad)) << bad;
}

TEST(Semver, PrecedenceFollowsTheRules) {
  // Each entry ranks strictly below the next one.
  const char* ordered[] = {"0.9.99",      "0.32.0-alpha", "0.32.0-alpha.1", "0.32.0-alpha.beta",
                           "0.32.0-beta", "0.32.0-beta.2", "0.32.0-beta.11", "0.32.0-rc.1",
                           "0.32.0",      "0.32.1",        "0.33.0-rc.1",    "0.33.0",
                           "0.100.0",     "1.0.0"};
  const std::size_t n = std::size(ordered);
  // Compares all 14 x 14 pairs, so both directions and equality with itself are covered. The list
  // includes beta.2 before beta.11 and 0.33.0 before 0.100.0, which a comparison as text would
  // reverse.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      const int c = semver::compare(*semver::parse(ordered[i]), *semver::parse(ordered[j]));
      EXPECT_EQ(c < 0, i < j) << ordered[i] << " vs " << ordered[j];
      EXPECT_EQ(c == 0, i == j) << ordered[i] << " vs " << ordered[j];
    }
  // Build metadata has no part in the ranking, so versions that differ only there compare equal.
  EXPECT_EQ(semver::compare(*semver::parse("1.0.0+a"), *semver::parse("1.0.0+b")), 0);
}

// Nested pairs that start with a string become JSON objects. Only the version varies; the URL
// names 0.33.0 whatever is passed. The Windows entry is there to be passed over.
json manifest(const std::string& version) {
  return {{"version", version},
          {"notes", "Fehlerbehebungen"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms",
           {{"linux-x86_64", {{"url", "https://updates.example/kivora-0.33.0.tar.gz"}, {"signature", "c2ln"}}},
            {"windows-x86_64", {{"url", "https://updates.example/setup.exe"}, {"signature", "x"}}}}}};
}

// 0.32.0+build.7 ranks equal to the running version and 0.32.0-rc.1 below it, so neither is
// offered. 0.32.1-beta is a prerelease but still above 0.32.0.
TEST(Manifest, OffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"0.32.0", false}, {"0.31.9", false}, {"0.32.0-rc.1", false}, {"0.32.0+build.7", false},
               {"0.32.1-beta", true}, {"0.33.0", true}, {"1.0.0", true}};
  for (const auto& c : cases) {
    const auto offer = update::evaluate(manifest(c.version).dump(), "0.32.0");
    EXPECT_EQ(offer.has_value(), c.offered) << c.version;
  }
}

TEST(Manifest, HandleCarriesWhatThePageNeedsAndKeepsTheRest) {
  const auto m = manifest("0.33.0");
  const auto offer = update::evaluate(m.dump(), "0.32.0");
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->url, "https://updates.example/kivora-0.33.0.tar.gz");
  EXPECT_EQ(offer->signature, "c2ln");
  // The size is optional: an entry without one still gives an offer, with the field left empty.
  EXPECT_FALSE(offer->size);
  auto sized = manifest("0.33.0");
  sized["platforms"]["linux-x86_64"]["size"] = 4711;
  EXPECT_EQ(update::evaluate(sized.dump(), "0.32.0")->size, 4711u);
  const auto h = update::handle_json(*offer, "0.32.0", 7);
  // rawJson holds the whole manifest, including the Windows entry, and the last argument comes
  // back as rid.
  EXPECT_EQ(h, (json{{"available", true}, {"currentVersion", "0.32.0"}, {"version", "0.33.0"},
                     {"date", "2026-12-01T10:00:00Z"}, {"body", "Fehlerbehebungen"}, {"rawJson", m}, {"rid", 7}}));

  auto bare = manifest("0.33.0");
  bare.erase("notes");
  bare.erase("pub_date");
  // Missing optional fields are left out of the handle altogether, not written as null.
  const auto h2 = update::handle_json(*update::evaluate(bare.dump(), "0.32.0"), "0.32.0", 8);
  EXPECT_FALSE(h2.contains("date"));
  EXPECT_FALSE(h2.contains("body"));
}

TEST(Manifest, UnusableManifestsFailNamingTheField) {
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* field;  // must appear in the error text
  } cases[] = {
      {"no platform entry", [](json& m) { m["platforms"].erase("linux-x86_64"); }, "platforms.linux-x86_64"},
      {"platforms missing", [](json& m) { m.erase("platforms"); }, "platforms"},
      {"platforms not object", [](json& m) { m["platforms"] = json::array(); }, "platforms"},
      {"entry not object", [](json& m) { m["platforms"]["linux-x86_64"] = "x"; }, "platforms.linux-x86_64"},
      {"no url", [](json& m) { m["platforms"]["linux-x86_64"].erase("url"); }, "platforms.linux-x86_64.url"},
      {"empty url", [](json& m) { m["platforms"]["linux-x86_64"]["url"] = ""; }, "platforms.linux-x86_64.url"},
      {"plain http url", [](json& m) { m["platforms"]["linux-x86_64"]["url"] = "http://updates.example/p"; },
       "platforms.linux-x86_64.url"},
      {"file url", [](json& m) { m["platforms"]["linux-x86_64"]["url"] = "file:///tmp/p"; },
       "platforms.linux-x86_64.url"},
      {"no signature", [](json& m) { m["platforms"]["linux-x86_64"].erase("signature"); },
       "platforms.linux-x86_64.signature"},
      {"signature number", [](json& m) { m["platforms"]["linux-x86_64"]["signature"] = 5; },
       "platforms.linux-x86_64.signature"},
      {"bad date", [](json& m) { m["pub_date"] = "gestern"; }, "pub_date"},
      {"impossible date", [](json& m) { m["pub_date"] = "2026-02-30T10:00:00Z"; }, "pub_date"},
      {"date number", [](json& m) { m["pub_date"] = 1700000000; }, "pub_date"},
      {"no version", [](json& m) { m.erase("version"); }, "version"},
      {"bad version", [](json& m) { m["version"] = "neu"; }, "version"},
      {"notes object", [](json& m) { m["notes"] = json::object(); }, "notes"},
      {"size text", [](json& m) { m["platforms"]["linux-x86_64"]["size"] = "12"; }, "platforms.linux-x86_64.size"},
      {"size zero", [](json& m) { m["platforms"]["linux-x86_64"]["size"] = 0; }, "platforms.linux-x86_64.size"},
      {"size negative", [](json& m) { m["platforms"]["linux-x86_64"]["size"] = -5; }, "platforms.linux-x86_64.size"},
      {"size fraction", [](json& m) { m["platforms"]["linux-x86_64"]["size"] = 1.5; }, "platforms.linux-x86_64.size"},
      {"size beyond the hard maximum",
       [](json& m) { m["platforms"]["linux-x86_64"]["size"] = update::kMaxPackageBytes + 1; },
       "platforms.linux-x86_64.size"},
  };
  // Each case starts from a fresh valid manifest, so changes do not add up and the error can only
  // concern the field just altered.
  for (const auto& c : cases) {
    auto m = manifest("0.33.0");
    c.change(m);
    try {
      update::evaluate(m.dump(), "0.32.0");
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const update::ManifestError& e) {
      // The quotes make the match exact: "platforms" with its closing quote is not found in
      // "platforms.linux-x86_64", so the message must name the precise path.
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + c.field + "\""), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
  // An empty or cut-off body and valid JSON that is no object must also end in ManifestError, not
  // in an exception of the JSON library.
  for (const char* body : {"", "[]", "\"0.33.0\"", "{", "null"})
    EXPECT_THROW(update::evaluate(body, "0.32.0"), update::ManifestError) << body;
}

TEST(Manifest, LoopbackPackageAddressIsAllowedForLocalServers) {
  auto m = manifest("0.33.0");
  // Plain http is refused for updates.example in the table above; here the loopback address makes
  // the difference.
  m["platforms"]["linux-x86_64"]["url"] = "http://127.0.0.1:40123/kivora/p.tar.gz";
  EXPECT_TRUE(update::evaluate(m.dump(), "0.32.0"));
}

// 2024 is a leap year and 2025 is not, so February 29 passes only in the first. Second 60 is
// allowed for leap seconds. Lower-case t and z or a space as separator are accepted, but an offset
// needs its colon and a decimal point needs digits after it.
TEST(Manifest, Rfc3339Dates) {
  for (const char* good : {"2026-12-01T10:00:00Z", "2026-12-01t10:00:00z", "2024-02-29T23:59:60+01:00",
                           "2026-12-01T10:00:00.123456-05:30", "2026-12-01 10:00:00Z"})
    EXPECT_TRUE(update::valid_rfc3339(good)) << good;
  for (const char* bad : {"2026-12-01", "2026-12-01T10:00:00", "2025-02-29T10:00:00Z", "2026-13-01T10:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0100",
                          "2026-12-01T10:00:00Z ", "26-12-01T10:00:00Z", "2026-12-01T10:00:00+01:00x"})
    EXPECT_FALSE(update::valid_rfc3339(bad)) << bad;
}

}  // namespace
}  // namespace kivora
