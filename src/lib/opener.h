#pragma once
// Which addresses the program hands to the desktop's default handlers. Addresses are parsed into
// their parts and judged by those; a textual prefix never decides.
#include <optional>
#include <string>
#include <string_view>

namespace kivora::opener {

struct Url {
  std::string scheme;     // lower-cased
  bool has_authority = false;
  std::optional<std::string> userinfo;  // as written, without the "@"
  std::string host;       // lower-cased; IPv6 literals keep their brackets
  std::string port;       // digits only, may be empty
  std::string path;       // as written
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
};

// Generic RFC 3986 split of an absolute URL. Rejects control characters, C1 controls and
// bidirectional formatting characters anywhere, invalid UTF-8, and a malformed scheme or port.
std::optional<Url> parse_url(std::string_view text);

// True when `host` is a registered name of LDH labels, an IPv4 address or a bracketed IPv6 literal.
bool plain_host(std::string_view host);

// True for hosts that name this machine: localhost, 127.0.0.0/8 and [::1].
bool loopback_host(std::string_view host);

// Percent-decoding; nullopt on a malformed escape.
std::optional<std::string> percent_decode(std::string_view s);

// The verdict on an address the page (or a click in it) wants opened outside the program.
// Empty when allowed, otherwise the reason in German.
std::string refusal_reason(std::string_view url);
inline bool allowed(std::string_view url) { return refusal_reason(url).empty(); }

}  // namespace kivora::opener
