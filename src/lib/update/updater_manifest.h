#pragma once
// The update manifest served at the update endpoint, and the offer it yields.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivora::update {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// Reading stops at these sizes: a manifest is a few hundred bytes, a package a few MiB.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;
inline constexpr std::uint64_t kMaxPackageBytes = 256ull * 1024 * 1024;

// A manifest that cannot be used; the text names the missing or bad field.
struct ManifestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Offer {
  std::string version;
  std::optional<std::string> date;  // pub_date as given
  std::optional<std::string> body;  // notes
  nlohmann::json raw;               // the whole manifest
  std::string url;                  // package address
  std::string signature;            // minisign signature text (or its Base64 form)
  std::optional<std::uint64_t> size;  // the package's size in bytes, when the manifest gives it
};

// RFC 3339 date-time ("2026-01-31T12:00:00Z", "...T12:00:00.5+01:00"), calendar-checked.
bool valid_rfc3339(std::string_view s);

// Validates the whole manifest, then gives the offer when its version is newer than `current`.
// Throws ManifestError for an unusable manifest.
std::optional<Offer> evaluate(std::string_view body, std::string_view current,
                              std::string_view platform = kPlatformKey);

// The handle the page sees; url and signature stay in the host behind `rid`.
nlohmann::json handle_json(const Offer& offer, std::string_view current, std::uint64_t rid);

}  // namespace kivora::update
