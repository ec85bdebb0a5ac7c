#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivora::semver {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers, empty for a release
  std::string build;                    // ignored by precedence
};

// Strict parse: no leading "v", no leading zeros in numeric parts, no empty identifiers.
std::optional<Version> parse(std::string_view text);

// Precedence: <0, 0 or >0. Build metadata does not count; a pre-release ranks below its release.
int compare(const Version& a, const Version& b);

}  // namespace kivora::semver
