#include "lib/opener.h"

#include <algorithm>
#include <cstdint>

namespace kivora::opener {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Walks UTF-8 and refuses what can disguise an address: control characters (C0, DEL, C1),
// bidirectional overrides/isolates and marks, and malformed sequences.
bool clean_text(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x20 || c == 0x7f) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if ((c & 0xe0) == 0xc0) {
      len = 2;
      cp = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      len = 3;
      cp = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    const std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    if (cp >= 0x80 && cp <= 0x9f) return false;                      // C1 controls
    if (cp == 0x200e || cp == 0x200f || cp == 0x061c) return false;  // direction marks
    if (cp >= 0x202a && cp <= 0x202e) return false;                  // embeddings/overrides
    if (cp >= 0x2066 && cp <= 0x2069) return false;                  // isolates
    i += static_cast<std::size_t>(len);
  }
  return true;
}

bool ipv4(std::string_view h) {
  int parts = 0;
  std::size_t i = 0;
  while (i <= h.size()) {
    std::size_t j = h.find('.', i);
    if (j == std::string_view::npos) j = h.size();
    const auto part = h.substr(i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), digit)) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    i = j + 1;
    if (j == h.size()) break;
  }
  return parts == 4;
}

bool ipv6_literal(std::string_view h) {
  if (h.size() < 4 || h.front() != '[' || h.back() != ']') return false;
  const auto in = h.substr(1, h.size() - 2);
  int colons = 0;
  for (char c : in) {
    if (c == ':') ++colons;
    else if (!(digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == '.')) return false;
  }
  return colons >= 2 && colons <= 7;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int a = hex(s[i + 1]), b = hex(s[i + 2]);
    if (a < 0 || b < 0) return std::nullopt;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  return out;
}

std::optional<Url> parse_url(std::string_view text) {
  if (text.empty() || !clean_text(text)) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  if (!alpha(scheme[0])) return std::nullopt;
  for (char c : scheme)
    if (!(alpha(c) || digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;

  Url u;
  u.scheme = to_lower(scheme);
  std::string_view rest = text.substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    u.has_authority = true;
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    u.path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      if (u.userinfo->find('@') != std::string::npos) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    std::string_view hostport = authority;
    std::string_view port;
    if (!hostport.empty() && hostport[0] == '[') {
      const auto close = hostport.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      const auto after = hostport.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
      hostport = hostport.substr(0, close + 1);
    } else if (const auto pc = hostport.rfind(':'); pc != std::string_view::npos) {
      port = hostport.substr(pc + 1);
      hostport = hostport.substr(0, pc);
    }
    if (!std::all_of(port.begin(), port.end(), digit) || port.size() > 5) return std::nullopt;
    if (!port.empty() && std::stoul(std::string(port)) > 65535) return std::nullopt;
    u.host = to_lower(hostport);
    u.port = std::string(port);
  } else {
    u.path = std::string(rest);
  }
  return u;
}

bool plain_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') return ipv6_literal(host);
  if (ipv4(host)) return true;
  std::string_view h = host;
  if (h.back() == '.') h.remove_suffix(1);  // fully qualified form
  std::size_t i = 0;
  bool all_numeric_last = false;
  while (i <= h.size()) {
    std::size_t j = h.find('.', i);
    if (j == std::string_view::npos) j = h.size();
    const auto label = h.substr(i, j - i);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(alpha(c) || digit(c) || c == '-')) return false;
    all_numeric_last = std::all_of(label.begin(), label.end(), digit);
    if (j == h.size()) break;
    i = j + 1;
  }
  // A name ending in a numeric label is an address in disguise (e.g. "1.2.3.0300"), not a name.
  return !all_numeric_last;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return ipv4(host) && host.substr(0, 4) == "127.";
}

std::string refusal_reason(std::string_view text) {
  const auto u = parse_url(text);
  if (!u) return "Ungültige Adresse";
  if (u->scheme == "http" || u->scheme == "https") {
    if (!u->has_authority || u->host.empty()) return "Adresse ohne Host";
    // "https://bank.example@evil.example/" shows one host and opens another.
    if (u->userinfo)
      return "Adressen mit Benutzerangaben werden nicht geöffnet";
    // Browsers read "\" as "/" in web addresses; other parsers do not, so the host would differ.
    if (text.find('\\') != std::string_view::npos) return "Ungültige Adresse";
    if (!plain_host(u->host)) return "Ungültiger Host";
    return {};
  }
  if (u->scheme == "mailto") {
    if (u->has_authority) return "Ungültige Adresse";
    if (u->path.empty() && !u->query) return "Leere Adresse";
    if (u->query) {
      std::string_view q = *u->query;
      std::size_t i = 0;
      while (i <= q.size()) {
        std::size_t j = q.find_first_of("&;", i);
        if (j == std::string_view::npos) j = q.size();
        const auto field = q.substr(i, j - i);
        const auto name = percent_decode(field.substr(0, field.find('=')));
        if (!name) return "Ungültige Adresse";
        std::string n = to_lower(*name);
        // Trim blanks a mail program might ignore around the name.
        while (!n.empty() && (n.back() == ' ' || n.back() == '\t')) n.pop_back();
        while (!n.empty() && (n.front() == ' ' || n.front() == '\t')) n.erase(n.begin());
        if (n == "attach" || n == "attachment") return "Anhänge in mailto-Adressen werden nicht geöffnet";
        if (j == q.size()) break;
        i = j + 1;
      }
    }
    return {};
  }
  if (u->scheme == "tel") {
    if (u->has_authority || u->path.empty()) return "Ungültige Adresse";
    return {};
  }
  return "Nicht erlaubtes Adressschema: " + u->scheme;
}

}  // namespace kivora::opener
