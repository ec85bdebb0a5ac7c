/*
 * Answers requests on the program's own origin from embedded Brotli files. serve_client_file turns
 * the address into a path, looks for an exact match, decodes that file and adds the headers; an
 * address that matches no file gives a 404, and a stream that does not decode to its recorded size
 * gives a 500. The policy text is built separately and passed in.
 */
#include "lib/page/client_assets.h"

#include <brotli/decode.h>

#include "lib/config/app_config.h"
#include "lib/base/url.h"

namespace kivora {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected) {
  std::string out(expected, '\0');
  // Holds the room in out on the way in and the bytes written on the way out. A longer stream
  // fails for lack of room; a shorter one succeeds with a smaller count, which the comparison
  // below refuses.
  std::size_t decoded = expected;
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(size, data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  if (decoded != expected) return std::nullopt;
  return out;
}

std::string content_type_for(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".map", "application/json"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".webp", "image/webp"},
      {".ico", "image/x-icon"},               {".woff2", "font/woff2"},
      {".woff", "font/woff"},                 {".ttf", "font/ttf"},
      {".otf", "font/otf"},                   {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // The dot must come after the last slash. In "/v1.2/readme" the dot is at 3 and the slash at 5,
  // so there is no extension and the fallback type applies.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = path.substr(dot);
    // Lets "/logo.PNG" match ".png"; the cast to unsigned char is needed because tolower is
    // undefined for negative values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : types)
      if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string content_security_policy(const std::string& service_base_url) {
  const std::string self = std::string("'self' ") + kAppOrigin;
  std::string connect = self;
  if (auto origin = url_origin(service_base_url); !origin.empty()) connect += " " + origin;
  // A specific directive replaces default-src, so its inline allowance does not reach scripts:
  // script-src leaves it out, and inline scripts stay blocked.
  return "default-src " + self + " 'unsafe-inline'; " +
         "connect-src " + connect + "; " +
         "img-src " + self + " data: https:; " +
         "script-src " + self + "; " +
         "style-src " + self + " 'unsafe-inline'; " +
         "font-src " + self + "; " +
         "frame-src 'none'; child-src 'none'";
}

namespace {

// The request's path on the own origin, percent-decoded; nullopt for another origin.
std::optional<std::string> request_path(const std::string& uri) {
  const std::string origin = kAppOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return std::nullopt;
  std::string rest = uri.substr(origin.size());
  // A host such as "app2" also begins with the origin text and leaves "2/x" here, so the next
  // character must end the host.
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;
  // Cut before decoding, so an encoded question mark stays part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest == "/") return std::string("/index.html");
  return percent_decode(rest);
}

AssetResponse not_found() {
  AssetResponse r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "Not Found";
  return r;
}

}  // namespace

AssetResponse serve_client_file(std::span<const EmbeddedFile> files, const std::string& uri,
                                const std::string& csp) {
  auto path = request_path(uri);
  if (!path) return not_found();
  for (const auto& f : files) {
    if (*path != f.path) continue;
    auto body = brotli_decode(f.data, f.size, f.original_size);
    if (!body) {
      AssetResponse r;
      r.status = 500;
      r.content_type = "text/plain; charset=utf-8";
      r.body = "Corrupt embedded file";
      return r;
    }
    AssetResponse r;
    r.content_type = content_type_for(*path);
    r.body = std::move(*body);
    r.headers.emplace_back("Content-Type", r.content_type);
    r.headers.emplace_back("Cache-Control", "no-cache");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Every document gets the policy, not just the entry, so no page of the own origin runs without it.
    if (r.content_type.rfind("text/html", 0) == 0) r.headers.emplace_back("Content-Security-Policy", csp);
    return r;
  }
  return not_found();
}

}  // namespace kivora
