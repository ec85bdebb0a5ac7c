#pragma once
// The host's one URL parser. `split_url` cuts an absolute URL into its parts as written; `parse_url`
// reads a URL the way browsers read links (the WHATWG rules, enough for telling a link's scheme,
// computing an origin and giving the standard serialization); the external opener judges the same
// parts by its stricter rules (opener.h). Hosts of web addresses are taken to their ASCII form
// (UTS #46, as browsers do), so an internationalised name and its punycode form are one host.
#include <optional>
#include <string>
#include <string_view>

namespace kivora {

// How slashes after the scheme are read. `as_written`: an authority only after exactly "//".
// `web`: for the special schemes (http, https, ws, wss, ftp, file) a backslash counts as a slash,
// and, except for file, any number of slashes leads to the authority, as browsers read it.
enum class Slashes { as_written, web };

struct UrlParts {
  std::string scheme;  // lower-cased
  bool has_authority = false;
  std::optional<std::string> userinfo;  // as written, without the "@"
  std::string host;                     // as written; IPv6 literals keep their brackets
  std::optional<std::string> port;      // as written, without the ":"
  std::string path;                     // as written
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
};

// nullopt when the text has no valid scheme, or a bracketed host is not closed.
std::optional<UrlParts> split_url(std::string_view text, Slashes slashes = Slashes::as_written);

// 0–15 for a hexadecimal digit, -1 otherwise.
int hex_value(char c);

// Lenient: a "%" not followed by two hex digits stays as it is (as browsers decode). Strict: such
// a "%" makes the whole text invalid (nullopt).
enum class Escapes { lenient, strict };
std::optional<std::string> percent_decode(std::string_view text, Escapes escapes = Escapes::lenient);

// A domain name in its ASCII form: mapped and lower-cased by UTS #46 (nontransitional),
// internationalised labels as punycode ("xn--…"). nullopt when a label is invalid, e.g. bad
// punycode or characters no domain may hold. Empty and over-long labels are left to the caller.
std::optional<std::string> domain_to_ascii(std::string_view domain);
// The reverse, for judging what a name looks like; nullopt for invalid punycode.
std::optional<std::string> domain_to_unicode(std::string_view ascii_domain);

struct Url {
  std::string scheme;    // lower-cased
  bool has_authority = false;
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string host;      // special schemes: ASCII form, lower-cased; IPv6 in brackets
  std::string port;      // digits, empty when absent or the scheme's default
  std::string path;      // serialized path ("/a/b", or an opaque path)
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  // The standard serialization (the "href").
  std::string serialize() const;
};

// nullopt when the text is not an absolute URL that parses.
std::optional<Url> parse_url(std::string_view text);

}  // namespace kivora
