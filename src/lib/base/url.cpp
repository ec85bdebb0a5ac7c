/*
 * Splits, normalises and serialises absolute URLs, and converts domain names through ICU.
 * split_url only cuts the text into parts; parse_url trims its input, has split_url cut it with
 * web slashes, then encodes, checks and normalises each part into a Url, which serialize() joins
 * again. The scheme has to be known first, since it decides how slashes, query, host, port and
 * path are read. Failure is reported as nullopt all the way up, so one bad part refuses the whole
 * URL. The only shared state is the ICU instance behind idna().
 */
#include "lib/base/url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace kivora {
namespace {

bool is_special_scheme(const std::string& s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The empty result for other schemes equals no parsed port, so parse_url keeps their port as
// given.
std::string default_port(const std::string& s) {
  if (s == "http" || s == "ws") return "80";
  if (s == "https" || s == "wss") return "443";
  if (s == "ftp") return "21";
  return {};
}

// Which bytes are percent-encoded in each part. SpecialQuery and Path build on Query, and Userinfo
// builds on Path, so a character added to Query is encoded in those as well.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Controls and bytes above 0x7E are in each set, so non-ASCII text is encoded byte by byte. "%" is
// in none, which leaves existing escapes alone: "a%20b" does not become "a%2520b".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= ']') || c == '|';
  }
  return false;
}

std::string encode(const std::string& in, EncodeSet set) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (in_set(c, set)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// "%" is refused only here: a host of a non-special scheme may keep its escapes, while a domain
// has been decoded before this check.
bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> parse_host(const std::string& in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 3) return std::nullopt;
    std::string inner = in.substr(1, in.size() - 2);
    unsigned char buf[16];
    // Going to binary and back gives one spelling per address: "[0:0:0:0:0:0:0:1]" becomes
    // "[::1]".
    if (inet_pton(AF_INET6, inner.c_str(), buf) != 1) return std::nullopt;
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, buf, text, sizeof text)) return std::nullopt;
    return "[" + std::string(text) + "]";
  }
  if (!special) {
    for (unsigned char c : in)
      if (forbidden_host_char(c)) return std::nullopt;
    return encode(in, EncodeSet::C0);
  }
  if (in.empty()) return std::nullopt;
  // The lenient decoder has no failing path, so its result can be dereferenced directly. Decoding
  // first makes "ex%61mple.com" the same host as "example.com".
  auto domain = domain_to_ascii(*percent_decode(in));
  if (!domain || domain->empty()) return std::nullopt;
  // Checked after decoding and mapping, because either may produce a delimiter: "a%2Fb.com" now
  // holds a "/" that would end the host when the URL is read again.
  for (unsigned char c : *domain)
    if (c >= 0x80 || forbidden_domain_char(c)) return std::nullopt;
  return domain;
}

// Escaped dots count as dots, since encode() leaves "%2e" as it is and a later reader could still
// take it for a dot segment.
bool single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(const std::string& s) {
  std::string l = s;
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string parse_path(const std::string& in, bool special) {
  std::vector<std::string> segments;
  std::string seg;
  // Ends the current segment. ".." removes the one before it and cannot climb above the root. A
  // dot segment at the very end leaves an empty segment, which keeps the trailing slash: "/a/b/.."
  // gives "/a/", while "/a/./b/../c" gives "/a/c".
  auto flush = [&](bool last) {
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(seg, EncodeSet::Path));
    }
    seg.clear();
  };
  // `in` starts after the authority, normally with '/'.
  size_t i = 0;
  // The first slash is skipped because the output puts one before each segment; kept, it would add
  // an empty segment at the front.
  if (!in.empty() && (in[0] == '/' || (special && in[0] == '\\'))) i = 1;
  else if (in.empty()) return special ? "/" : "";
  // Runs one step past the last character so that the final segment is flushed too, even when it
  // is empty.
  for (; i <= in.size(); ++i) {
    if (i == in.size()) {
      flush(true);
      break;
    }
    char c = in[i];
    if (c == '/' || (special && c == '\\')) flush(false);
    else seg += c;
  }
  std::string out;
  for (auto& s : segments) out += "/" + s;
  return out;
}

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::optional<UrlParts> split_url(std::string_view s, Slashes slashes) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  UrlParts u;
  for (const char ch : s.substr(0, colon)) {
    const auto c = static_cast<unsigned char>(ch);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme += static_cast<char>(std::tolower(c));
  }
  std::string_view rest = s.substr(colon + 1);

  // Fragment and query first; neither ends at anything else.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // The fragment is already off, so a "?" inside it stays there: "x:p#a?b" has the fragment "a?b"
  // and no query. A "?" with nothing after it still sets an empty query, which differs from none.
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  const bool web = slashes == Slashes::web && is_special_scheme(u.scheme);
  auto is_slash = [web](char c) { return c == '/' || (web && c == '\\'); };
  // Web schemes other than file get an authority whatever the number of slashes:
  // "https:example.com" and "https:/\example.com" both have the host example.com.
  if (web && u.scheme != "file") {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
    u.has_authority = true;
  } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    u.has_authority = true;
  }
  // Without an authority, "@" and ":" have no special meaning: "mailto:a@b" has the path "a@b".
  if (!u.has_authority) {
    u.path = std::string(rest);
    return u;
  }

  std::size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end])) ++end;
  std::string_view authority = rest.substr(0, end);
  u.path = std::string(rest.substr(end));
  // The last "@" divides, so "a@b@host" has the userinfo "a@b" and the host "host". Taking the
  // first would name a different host than browsers do.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    u.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  // Brackets come before the search for a port, because an IPv6 address holds colons itself:
  // "[::1]:8080" gives the host "[::1]" and the port "8080".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      u.port = std::string(after.substr(1));
    }
    authority = authority.substr(0, close + 1);
  } else if (const auto pc = authority.rfind(':'); pc != std::string_view::npos) {
    u.port = std::string(authority.substr(pc + 1));
    authority = authority.substr(0, pc);
  }
  u.host = std::string(authority);
  return u;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view in, Escapes escapes) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // One pass only: "%2541" becomes "%41", not "A". The result may hold NUL or invalid UTF-8,
    // which callers must expect.
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else if (in[i] == '%' && escapes == Escapes::strict) {
      return std::nullopt;
    } else {
      out += in[i];
    }
  }
  return out;
}

namespace {

// Browsers read web hosts with these rules relaxed (no hyphen or length checks); the opener adds
// its own stricter ones.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* idna() {
  // Immutable once opened, so one instance serves every thread; never closed.
  static const UIDNA* instance = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                   UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                               &err);
    // A failed open stays null for the rest of the run, and convert_domain then refuses each name.
    return U_SUCCESS(err) ? u : nullptr;
  }();
  return instance;
}

template <typename Convert>
std::optional<std::string> convert_domain(std::string_view in, Convert convert) {
  // The limit keeps the casts to int32_t in range and the buffer small, at most 4096 * 4 + 64 =
  // 16448 bytes.
  if (!idna() || in.size() > 4096) return std::nullopt;
  std::string out(in.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = convert(idna(), in.data(), static_cast<int32_t>(in.size()), out.data(),
                            static_cast<int32_t>(out.size()), &info, &err);
  // ICU reports problems in two places: `err` for the call itself, info.errors for the name. The
  // warning is tested by itself because U_FAILURE does not cover warnings.
  if (U_FAILURE(err) || err == U_STRING_NOT_TERMINATED_WARNING || n < 0 ||
      (info.errors & ~kIgnoredIdnaErrors) != 0)
    return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  return convert_domain(domain, uidna_nameToASCII_UTF8);
}

std::optional<std::string> domain_to_unicode(std::string_view ascii_domain) {
  return convert_domain(ascii_domain, uidna_nameToUnicodeUTF8);
}

std::optional<Url> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere are dropped.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  // This happens before the split, so a line break inside the scheme cannot hide it:
  // "java\nscript:x" has the scheme javascript.
  std::string s;
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') s += raw[i];

  const auto parts = split_url(s, Slashes::web);
  if (!parts) return std::nullopt;
  Url u;
  u.scheme = parts->scheme;
  const bool special = u.special();
  if (parts->fragment) u.fragment = encode(*parts->fragment, EncodeSet::Fragment);
  if (parts->query) u.query = encode(*parts->query, special ? EncodeSet::SpecialQuery : EncodeSet::Query);

  if (!parts->has_authority) {
    if (special) return std::nullopt;  // file: without "//" is not needed here
    // A path with a leading slash has its dot segments resolved. An opaque one is not divided at
    // all, and even its spaces stay.
    if (!parts->path.empty() && parts->path[0] == '/') u.path = parse_path(parts->path, false);
    else u.path = encode(parts->path, EncodeSet::C0);  // opaque path
    return u;
  }

  u.has_authority = true;
  if (parts->userinfo) {
    const auto& info = *parts->userinfo;
    // Only the first colon divides: "u:p:q" gives the username "u" and the password "p%3Aq".
    // Without a colon, substr takes the whole text as the username.
    const auto pc = info.find(':');
    u.username = encode(info.substr(0, pc), EncodeSet::Userinfo);
    if (pc != std::string::npos) u.password = encode(info.substr(pc + 1), EncodeSet::Userinfo);
  }
  std::string port = parts->port.value_or("");
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    // Leading zeros go before the comparison with the default: "00443" on https becomes "443" and
    // is then dropped, while "000" becomes "0".
    const auto first = port.find_first_not_of('0');
    const std::string digits = first == std::string::npos ? "0" : port.substr(first);
    // The length test comes first, so std::stoul sees at most five digits and cannot overflow.
    if (digits.size() > 5 || std::stoul(digits) > 65535) return std::nullopt;
    port = digits == default_port(u.scheme) ? "" : digits;
  }
  auto host = parse_host(parts->host, special);
  if (!host) return std::nullopt;
  if (special && u.scheme != "file" && host->empty()) return std::nullopt;
  if (host->empty() && (!port.empty() || !u.username.empty() || !u.password.empty())) return std::nullopt;
  u.host = *host;
  u.port = port;
  u.path = parse_path(parts->path, special);
  return u;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (!port.empty()) out += ":" + port;
  } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // A path starting with "//" would be read back as an authority. The path "//a" under scheme x
    // is written "x:/.//a", and parsing drops the dot segment again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace kivora
