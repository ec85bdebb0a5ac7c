#pragma once
// The client bundle compiled into the program (Brotli-compressed) and how the host serves it.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kivora {

// The program's own origin; the page is always served from here.
inline constexpr const char* kAppScheme = "kivora-app";
inline constexpr const char* kAppOrigin = "kivora-app://app";
inline constexpr const char* kAppEntryUrl = "kivora-app://app/index.html";

struct EmbeddedFile {
  const char* path;            // root-relative, "/index.html", "/assets/app.js"
  const unsigned char* data;   // Brotli stream
  std::size_t size;            // compressed size
  std::size_t original_size;   // size after decoding
};

// Generated at build time: the client bundle, and the program icon ("/kivora-32.png").
std::span<const EmbeddedFile> client_files();
std::span<const EmbeddedFile> icon_files();
// The tray's attention icon ("/kivora-alert-32.png").
std::span<const EmbeddedFile> attention_icon_files();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The decoded bytes, or nullopt when the stream is corrupt or its size is not the recorded one.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected);

std::string content_type_for(const std::string& path);

// The content security policy of the entry document, computed from the service base URL. Fonts
// are bundled with the client, so no outside font host is allowed.
std::string content_security_policy(const std::string& service_base_url);

// Answers a request for `uri` on the own origin from `files`: the file decoded with its content
// type, the policy header on the entry document, a real 404 for anything else.
AssetResponse serve_client_file(std::span<const EmbeddedFile> files, const std::string& uri,
                                const std::string& csp);

}  // namespace kivora
