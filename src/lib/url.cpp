/*
 * Turns text into a Url and back. parse_url cleans the input, reads the scheme, cuts fragment and
 * query off the end, then splits the authority into credentials, host and port before the path is
 * resolved. Whether the scheme is special steers several of these steps: it lets backslashes act
 * as slashes, demands a non-empty ASCII host and picks the stricter query encoding. Components are
 * stored already encoded, so Url::serialize only joins them.
 */
#include "lib/url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace kivora {
namespace {

bool is_special_scheme(const std::string& s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The empty result for file and non-special schemes matches no port, so a port given there is
// kept.
std::string default_port(const std::string& s) {
  if (s == "http" || s == "ws") return "80";
  if (s == "https" || s == "wss") return "443";
  if (s == "ftp") return "21";
  return {};
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// The sets nest: Userinfo contains Path, which contains Query, and SpecialQuery is Query plus the
// apostrophe. Controls, DEL and bytes from 0x80 up are escaped in every set. '%' is in none of
// them, so an escape already in the text, such as %20, is not escaped again.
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

// Works byte by byte, so a UTF-8 'ä' (C3 A4) becomes %C3%A4.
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

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it stays as it is: "a%2" and "%zz" come back unchanged, while
// "%41" gives "A".
std::string percent_decode(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hexval(in[i + 1]) >= 0 &&
        hexval(in[i + 2]) >= 0) {
      out += static_cast<char>(hexval(in[i + 1]) * 16 + hexval(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// nullopt means the host is refused. Brackets hold an IPv6 address, which goes through inet_pton
// and inet_ntop so that [0:0:0:0:0:0:0:1] and [::1] give the same text.
std::optional<std::string> parse_host(const std::string& in, bool special) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 3) return std::nullopt;
    std::string inner = in.substr(1, in.size() - 2);
    unsigned char buf[16];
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
  // Decoding comes before the check, so an escaped delimiter is caught too: "a%2Fb" turns into
  // "a/b" and is refused, while "EX%41mple.org" ends as "example.org".
  std::string domain = percent_decode(in);
  for (auto& ch : domain) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80 || forbidden_domain_char(c)) return std::nullopt;
    ch = static_cast<char>(std::tolower(c));
  }
  return domain;
}

bool single_dot(const std::string& s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(const std::string& s) {
  std::string l = s;
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return std::tolower(c); });
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Resolves dot segments on a stack: "/a/b/../c" pushes a and b, drops b, pushes c and gives
// "/a/c". A ".." with nothing left to drop is ignored.
std::string parse_path(const std::string& in, bool special) {
  std::vector<std::string> segments;
  std::string seg;
  auto flush = [&](bool last) {
    if (double_dot(seg)) {
      if (!segments.empty()) segments.pop_back();
      // A dot segment at the end leaves an empty segment for the trailing slash: "/a/b/.." gives
      // "/a/", not "/a".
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
  if (!in.empty() && (in[0] == '/' || (special && in[0] == '\\'))) i = 1;
  else if (in.empty()) return special ? "/" : "";
  for (; i <= in.size(); ++i) {
    // One step past the end flushes the last segment, so "/a/" keeps its empty one and with it the
    // slash.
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

std::optional<Url> parse_url(const std::string& raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere are dropped.
  size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string s;
  for (size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') s += raw[i];

  Url u;
  size_t colon = s.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme += static_cast<char>(std::tolower(c));
  }
  std::string rest = s.substr(colon + 1);
  const bool special = u.special();

  // Split off fragment and query first; neither ends at anything else.
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    // The fragment goes first because it may hold a '?': "x#b?c" has the fragment "b?c" and no
    // query.
    u.fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest.resize(hash);
  }
  if (auto q = rest.find('?'); q != std::string::npos) {
    u.query = encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest.resize(q);
  }

  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  bool authority = rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]);
  if (special && u.scheme != "file") {
    // Special schemes always have an authority; extra or missing slashes are tolerated.
    size_t i = 0;
    while (i < rest.size() && is_slash(rest[i])) ++i;
    rest = "//" + rest.substr(i);
    authority = true;
  }
  if (!authority) {
    if (special) return std::nullopt;  // file: without "//" is not needed here
    if (!rest.empty() && rest[0] == '/') u.path = parse_path(rest, false);
    else u.path = encode(rest, EncodeSet::C0);  // opaque path
    return u;
  }

  u.has_authority = true;
  rest = rest.substr(2);
  size_t end = 0;
  while (end < rest.size() && !is_slash(rest[end])) ++end;
  std::string auth = rest.substr(0, end);
  std::string path = rest.substr(end);

  if (auto at = auth.rfind('@'); at != std::string::npos) {
    // The last '@' marks the start of the host, so in "a@b@host" the user name is "a@b", stored as
    // a%40b. Only the first ':' ends the name; later ones belong to the password.
    std::string info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    auto pc = info.find(':');
    u.username = encode(info.substr(0, pc), EncodeSet::Userinfo);
    if (pc != std::string::npos) u.password = encode(info.substr(pc + 1), EncodeSet::Userinfo);
  }
  // The port follows the last ':' outside an IPv6 literal.
  std::string hostpart = auth, port;
  // In "[::1]:8080" the last ':' lies after the ']' and starts the port; in "[::1]" it lies before
  // the ']', so there is no port.
  size_t close = auth.rfind(']');
  size_t pcolon = auth.rfind(':');
  if (pcolon != std::string::npos && (close == std::string::npos || pcolon > close)) {
    hostpart = auth.substr(0, pcolon);
    port = auth.substr(pcolon + 1);
  }
  if (!port.empty()) {
    if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return std::nullopt;
    // Leading zeros are dropped: "0080" becomes "80", which is the default of http and is then
    // stored as empty. Testing for more than five digits first keeps stoul from overflowing.
    size_t first = port.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : port.substr(first);
    if (digits.size() > 5 || std::stoul(digits) > 65535) return std::nullopt;
    port = digits == default_port(u.scheme) ? "" : digits;
  }
  auto host = parse_host(hostpart, special);
  if (!host) return std::nullopt;
  if (special && u.scheme != "file" && host->empty()) return std::nullopt;
  if (host->empty() && (!port.empty() || !u.username.empty() || !u.password.empty())) return std::nullopt;
  u.host = *host;
  u.port = port;
  u.path = parse_path(path, special);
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
    // Without this, a path such as "//bar" with no authority would be read back as the host "bar";
    // "foo:/.//bar" parses to the same path again.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace kivora
