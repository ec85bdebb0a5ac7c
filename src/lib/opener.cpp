/*
 * Judges an address and yields either a serialized form to launch or a German refusal. judge
 * checks the raw text first, then reads it twice: split_url gives the parts as written, parse_url
 * the normalized address. The scheme picks the rules: web addresses go through host checks, mailto
 * addresses through a list of permitted headers, and tel needs only a path without authority. The
 * helpers keep no state apart from one shared ICU checker.
 */
#include "lib/opener.h"

#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "lib/url.h"

namespace kivora::opener {
namespace {

// ASCII only and independent of the locale, so the comparison of header names does not vary with
// the user's settings.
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
      // A continuation byte (0x80 to 0xbf) in lead position ends up here, as do 0xf8 and above.
      return false;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is never read past it.
    if (i + static_cast<std::size_t>(len) > n) return false;
    for (int k = 1; k < len; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3f);
    }
    // Indexed by sequence length; the first two entries are padding. This refuses overlong forms:
    // C0 AF decodes to 0x2f, below the 0x80 a two-byte sequence must reach, and would otherwise be
    // a second spelling of "/".
    const std::uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    if (cp >= 0x80 && cp <= 0x9f) return false;                      // C1 controls
    if (cp == 0x200e || cp == 0x200f || cp == 0x061c) return false;  // direction marks
    // For example E2 80 AE gives 2, then 0x80, then 0x202e, and is refused.
    if (cp >= 0x202a && cp <= 0x202e) return false;                  // embeddings/overrides
    if (cp >= 0x2066 && cp <= 0x2069) return false;                  // isolates
    i += static_cast<std::size_t>(len);
  }
  return true;
}

bool ipv4(std::string_view h) {
  int parts = 0;
  std::size_t i = 0;
  // The bound includes h.size() so that a trailing dot yields one more, empty part: "1.2.3.4." is
  // refused.
  while (i <= h.size()) {
    std::size_t j = h.find('.', i);
    if (j == std::string_view::npos) j = h.size();
    const auto part = h.substr(i, j - i);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), digit)) return false;
    // Some readers take a leading zero as octal, so "010" could mean 8 or 10.
    if (part.size() > 1 && part[0] == '0') return false;
    // At most three digits arrive here, so stoi can neither throw nor overflow.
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


// Browsers read a name whose last label is a number as an IPv4 address in disguise
// ("1.2.3.0300", "0x7f000001"); such a name is no plain host.
bool numeric_label(std::string_view label) {
  // A bare "0x" has no digits left to test and counts as a number too.
  if (label.size() >= 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return std::all_of(label.begin() + 2, label.end(), [](char c) { return hex_value(c) >= 0; });
  return !label.empty() && std::all_of(label.begin(), label.end(), digit);
}

const USpoofChecker* spoof_checker() {
  // Configured once and then only read, which ICU allows from any thread; never closed.
  static const USpoofChecker* checker = [] {
    UErrorCode err = U_ZERO_ERROR;
    USpoofChecker* c = uspoof_open(&err);
    uspoof_setChecks(c, USPOOF_RESTRICTION_LEVEL | USPOOF_INVISIBLE | USPOOF_MIXED_NUMBERS, &err);
    uspoof_setRestrictionLevel(c, USPOOF_HIGHLY_RESTRICTIVE);
    return U_SUCCESS(err) ? c : nullptr;
  }();
  return checker;
}

constexpr std::array<std::string_view, 6> kMailtoHeaders = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};

// Decodes until nothing changes, so "%2561ttach" cannot hide "attach" behind a second round.
std::optional<std::string> decode_fully(std::string_view text) {
  std::string current(text);
  // "%2561ttach" becomes "%61ttach", then "attach", and the third round sees no change and returns
  // it. The last round can only confirm, so text with more than seven layers of escapes is
  // refused, as is a malformed escape in any round.
  for (int round = 0; round < 8; ++round) {
    auto next = percent_decode(current, Escapes::strict);
    if (!next) return std::nullopt;
    if (*next == current) return current;
    current = std::move(*next);
  }
  return std::nullopt;
}

std::string mailto_refusal(const UrlParts& u) {
  // "#" ends the address for some mail programs and not for others; a query after it would then
  // be read by one and not by the other.
  if (u.has_authority || u.fragment) return "Ungültige Adresse";
  if (u.path.empty() && !u.query) return "Leere Adresse";
  const auto to = decode_fully(u.path);
  // The recipient is tested after decoding, since "%3F" or an escaped line break shows up only
  // then.
  if (!to || !clean_text(*to) || to->find_first_of("#?") != std::string::npos) return "Ungültige Adresse";
  if (!u.query) return {};
  std::string_view q = *u.query;
  for (std::size_t i = 0; i <= q.size();) {
    // Fields are cut before decoding, so an escaped "&" stays inside its field. Both separators
    // count because mail programs differ on ";": in "subject=a;attach=b" the second name must be
    // seen as well.
    std::size_t j = q.find_first_of("&;", i);
    if (j == std::string_view::npos) j = q.size();
    const auto field = q.substr(i, j - i);
    i = j + 1;
    if (field.empty()) continue;
    // Without "=", find gives npos and the whole field is taken as the name. Values are not
    // examined here.
    const auto name = decode_fully(field.substr(0, field.find('=')));
    if (!name) return "Ungültige Adresse";
    const std::string n = to_lower(*name);
    // Attachments would be refused by the list below anyway; this test only gives the user a
    // clearer reason.
    if (n == "attach" || n == "attachment") return "Anhänge in mailto-Adressen werden nicht geöffnet";
    if (std::find(kMailtoHeaders.begin(), kMailtoHeaders.end(), n) == kMailtoHeaders.end())
      return "Nicht erlaubte Angabe in der mailto-Adresse";
  }
  return {};
}

std::string web_refusal(std::string_view text, const UrlParts& parts, const std::optional<Url>& url) {
  if (!parts.has_authority || parts.host.empty()) return "Adresse ohne Host";
  // "https://bank.example@evil.example/" shows one host and opens another.
  if (parts.userinfo) return "Adressen mit Benutzerangaben werden nicht geöffnet";
  // Browsers read "\" as "/" in web addresses; other programs do not, so the host would differ.
  if (text.find('\\') != std::string_view::npos) return "Ungültige Adresse";
  // Tests the parts as written before the parsed address, because the parser's normalized form may
  // no longer show what the text held.
  if (!url) return "Ungültige Adresse";
  if (!plain_host(url->host) || !honest_host(url->host)) return "Ungültiger Host";
  return {};
}

}  // namespace

bool plain_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') return ipv6_literal(host);
  if (ipv4(host)) return true;
  std::string_view h = host;
  // Only one dot is removed, so "a.." still leaves an empty label and is refused.
  if (h.back() == '.') h.remove_suffix(1);  // fully qualified form
  std::string_view last;
  for (std::size_t i = 0; i <= h.size();) {
    std::size_t j = h.find('.', i);
    if (j == std::string_view::npos) j = h.size();
    const auto label = h.substr(i, j - i);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!(alpha(c) || digit(c) || c == '-' || c == '_')) return false;
    last = label;
    i = j + 1;
  }
  // Only the last label decides: "1.example" passes, while "1.2.3.0300" failed as IPv4 above and
  // is refused here.
  return !numeric_label(last);
}

bool honest_host(std::string_view host) {
  // Address literals have no script to imitate, and splitting them into labels would make no
  // sense.
  if (host.empty() || host.front() == '[' || ipv4(host)) return true;
  const auto shown = domain_to_unicode(host);
  // Fails closed: a name that cannot be shown in Unicode, or a checker that could not be set up,
  // means refusal.
  if (!shown || !spoof_checker()) return false;
  std::string_view name = *shown;
  for (std::size_t i = 0; i <= name.size();) {
    std::size_t j = name.find('.', i);
    if (j == std::string_view::npos) j = name.size();
    // Each label is checked alone, so a Cyrillic label under a Latin top-level domain is not taken
    // for mixed script.
    const auto label = name.substr(i, j - i);
    i = j + 1;
    if (label.empty()) continue;
    UErrorCode err = U_ZERO_ERROR;
    const int32_t result =
        uspoof_check2UTF8(spoof_checker(), label.data(), static_cast<int32_t>(label.size()), nullptr, &err);
    // The result is a bit set of failed checks; zero means none failed.
    if (U_FAILURE(err) || result != 0) return false;
  }
  return true;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // The IPv4 test comes first so that a name such as "127.example" does not pass by its prefix.
  // Names are compared exactly, so the host must already be lower-case.
  return ipv4(host) && host.substr(0, 4) == "127.";
}

Verdict judge(std::string_view text) {
  if (text.size() > kMaxUrlLength) return {{}, "Adresse zu lang"};
  // Runs before the trimming, so tabs and line breaks are refused rather than dropped; only plain
  // spaces are removed.
  if (!clean_text(text)) return {{}, "Ungültige Adresse"};
  // Spaces around an address are no part of it (browsers drop them too): both readings below
  // must see the same text.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return {{}, "Ungültige Adresse"};
  const auto parts = split_url(text);
  if (!parts) return {{}, "Ungültige Adresse"};
  const auto url = parse_url(text);
  std::string why;
  if (parts->scheme == "http" || parts->scheme == "https") why = web_refusal(text, *parts, url);
  else if (parts->scheme == "mailto") why = mailto_refusal(*parts);
  else if (parts->scheme == "tel") why = parts->has_authority || parts->path.empty() ? "Ungültige Adresse" : "";
  else return {{}, "Nicht erlaubtes Adressschema: " + parts->scheme};
  // web_refusal has already checked url; this covers mailto and tel, so the dereference below
  // always has a value.
  if (why.empty() && !url) why = "Ungültige Adresse";
  if (!why.empty()) return {{}, why};
  return {url->serialize(), {}};
}

}  // namespace kivora::opener
