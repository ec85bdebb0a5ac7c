/*
 * Brings mail text and addresses into forms that can be compared or shown. The two body functions
 * each walk the bytes once and hold back white space until the next kept byte, so a run of blanks
 * becomes one space. No state is kept between calls.
 */
#include "text_util.h"

#include <sodium.h>

#include <cctype>

namespace devsvc {

std::string lower(std::string s) {
  // ASCII only; German umlauts in the keyword lists are written in lower case already.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string domain_of(const std::string& addr) {
  auto at = addr.rfind('@');
  if (at == std::string::npos) return "";
  std::string d = lower(addr.substr(at + 1));
  while (!d.empty() && (d.back() == ' ' || d.back() == '>')) d.pop_back();
  return d;
}

// Neither argument is lower-cased here. The dot check keeps "notexample.com" out of "example.com".
bool in_domain(const std::string& host, const std::string& dom) {
  return host == dom || (host.size() > dom.size() && host.ends_with(dom) && host[host.size() - dom.size() - 1] == '.');
}

std::string body_fingerprint(const std::string& body) {
  std::string norm;
  bool space = false;
  for (unsigned char c : body) {
    // Digits leave the pending space alone, so "a 12 b" and "a 7 b" both become "a b".
    if (std::isdigit(c)) continue;
    if (std::isspace(c)) {
      space = true;
      continue;
    }
    if (space && !norm.empty()) norm += ' ';
    space = false;
    norm += static_cast<char>(std::tolower(c));
  }
  unsigned char out[8];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(norm.data()), norm.size(),
                     nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char b : out) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

std::string preview_of(const std::string& body, size_t max_bytes) {
  std::string out;
  bool space = false;
  for (unsigned char c : body) {
    if (c == '\n') {
      if (!out.empty() && out.back() != '\n') out += '\n';
      space = false;
      continue;
    }
    if (std::isspace(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty() && out.back() != '\n') out += ' ';
    space = false;
    out += static_cast<char>(c);
  }
  if (out.size() <= max_bytes) return out;
  // The text is longer than the limit here, so out[cut] exists. The ellipsis comes on top of
  // max_bytes.
  size_t cut = max_bytes;
  // Never cut inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "…";
}

}  // namespace devsvc
