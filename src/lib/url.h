#pragma once
// A small absolute-URL parser after the WHATWG URL rules, enough for the host's needs: telling
// a link's scheme, computing an origin, and giving the standard serialization of a link.
// Hosts of special schemes must be ASCII (no IDNA mapping); such URLs are refused, not guessed.
#include <optional>
#include <string>

namespace kivora {

struct Url {
  std::string scheme;    // lower-cased
  bool has_authority = false;
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string host;      // lower-cased for special schemes; IPv6 in brackets
  std::string port;      // digits, empty when absent or the scheme's default
  std::string path;      // serialized path ("/a/b", or an opaque path)
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  // The standard serialization (the "href").
  std::string serialize() const;
};

// nullopt when the text is not an absolute URL that parses.
std::optional<Url> parse_url(const std::string& text);

}  // namespace kivora
