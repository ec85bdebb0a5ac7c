#include "lib/links/opener.h"

#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "lib/base/text.h"
#include "lib/base/url.h"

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
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = text::next_code_point(s, i);
    if (!cp || text::is_control(*cp) || text::is_direction_control(*cp)) return false;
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


// Browsers read a name whose last label is a number as an IPv4 address in disguise
// ("1.2.3.0300", "0x7f000001"); such a name is no plain host.
bool numeric_label(std::string_view label) {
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
  for (int round = 0; round < 8; ++round) {
    auto next = percent_decode(current, Escapes::strict);
    if (!next) return std::nullopt;
    if (*next == current) return current;
    current = std::move(*next);
  }
  return std::nullopt;
}

// "attach", "attachment", "x-attach" …: any field name that speaks of attaching a file.
bool names_attachment(const std::string& lower_name) { return lower_name.find("attach") != std::string::npos; }

// A decoded value that, split again as a query, names an attachment field.
bool hides_attachment(std::string_view value) {
  for (std::size_t i = 0; i <= value.size();) {
    std::size_t j = value.find_first_of("&;?", i);
    if (j == std::string_view::npos) j = value.size();
    const auto piece = value.substr(i, j - i);
    i = j + 1;
    const auto name = piece.substr(0, piece.find_first_of("=:"));
    if (piece.find_first_of("=:") != std::string_view::npos && names_attachment(to_lower(name))) return true;
  }
  return false;
}

std::string mailto_refusal(const UrlParts& u) {
  // "#" ends the address for some mail programs and not for others; a query after it would then
  // be read by one and not by the other.
  if (u.has_authority || u.fragment) return "Ungültige Adresse";
  if (u.path.empty() && !u.query) return "Leere Adresse";
  const auto to = decode_fully(u.path);
  if (!to || !clean_text(*to) || to->find_first_of("#?") != std::string::npos) return "Ungültige Adresse";
  if (!u.query) return {};
  std::string_view q = *u.query;
  for (std::size_t i = 0; i <= q.size();) {
    std::size_t j = q.find_first_of("&;", i);
    if (j == std::string_view::npos) j = q.size();
    const auto field = q.substr(i, j - i);
    i = j + 1;
    if (field.empty()) continue;
    const std::size_t eq = field.find('=');
    const auto name = decode_fully(field.substr(0, eq));
    if (!name) return "Ungültige Adresse";
    const std::string n = to_lower(*name);
    if (names_attachment(n)) return "Anhänge in mailto-Adressen werden nicht geöffnet";
    if (std::find(kMailtoHeaders.begin(), kMailtoHeaders.end(), n) == kMailtoHeaders.end())
      return "Nicht erlaubte Angabe in der mailto-Adresse";
    // The value as the mail program ends up reading it: decoded whole, it may hold a field of its
    // own ("x%26attach%3D…") or a header on a line of its own ("x%0D%0AAttach: …").
    const auto value = decode_fully(eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1));
    if (!value) return "Ungültige Adresse";
    std::string checked = *value;
    // Line breaks are what a body is made of (and no mail program reads a header from a body).
    if (n == "body") std::replace_if(checked.begin(), checked.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    if (!clean_text(checked)) return "Ungültige Angabe in der mailto-Adresse";
    if (hides_attachment(checked)) return "Anhänge in mailto-Adressen werden nicht geöffnet";
  }
  return {};
}

std::string web_refusal(std::string_view text, const UrlParts& parts, const std::optional<Url>& url) {
  if (!parts.has_authority || parts.host.empty()) return "Adresse ohne Host";
  // "https://bank.example@evil.example/" shows one host and opens another.
  if (parts.userinfo) return "Adressen mit Benutzerangaben werden nicht geöffnet";
  // Browsers read "\" as "/" in web addresses; other programs do not, so the host would differ.
  if (text.find('\\') != std::string_view::npos) return "Ungültige Adresse";
  if (!url) return "Ungültige Adresse";
  if (!plain_host(url->host) || !honest_host(url->host)) return "Ungültiger Host";
  return {};
}

// The scripts of a label's letters (Common and Inherited, digits and "-" for example, belong to
// every script and are left out).
std::set<UScriptCode> scripts_of(std::string_view label) {
  std::set<UScriptCode> out;
  const auto* p = reinterpret_cast<const uint8_t*>(label.data());
  const int32_t n = static_cast<int32_t>(label.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) continue;
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &err);
    if (U_SUCCESS(err) && script != USCRIPT_COMMON && script != USCRIPT_INHERITED) out.insert(script);
  }
  return out;
}

std::vector<std::string_view> labels_of(std::string_view name) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i <= name.size();) {
    std::size_t j = name.find('.', i);
    if (j == std::string_view::npos) j = name.size();
    if (j > i) out.push_back(name.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Whether decoded text holds a bidirectional control; bytes that are no UTF-8 (an old site's
// Latin-1 query) are passed over, not refused.
bool has_direction_control(std::string_view decoded) {
  for (std::size_t i = 0; i < decoded.size();)
    if (const auto cp = text::next_code_point(decoded, i); cp && text::is_direction_control(*cp)) return true;
  return false;
}

bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Country domains whose internationalised names are written in a script of the country: under
// them, names in that script are what a user expects to see.
std::set<UScriptCode> country_scripts(std::string_view tld) {
  static const std::pair<std::string_view, std::set<UScriptCode>> table[] = {
      {"jp", {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA}},
      {"cn", {USCRIPT_HAN}}, {"tw", {USCRIPT_HAN}}, {"hk", {USCRIPT_HAN}},
      {"kr", {USCRIPT_HANGUL, USCRIPT_HAN}},
      {"gr", {USCRIPT_GREEK}}, {"cy", {USCRIPT_GREEK}},
      {"bg", {USCRIPT_CYRILLIC}}, {"ua", {USCRIPT_CYRILLIC}}, {"by", {USCRIPT_CYRILLIC}},
      {"kz", {USCRIPT_CYRILLIC}}, {"rs", {USCRIPT_CYRILLIC}}, {"mk", {USCRIPT_CYRILLIC}},
      {"il", {USCRIPT_HEBREW}}, {"th", {USCRIPT_THAI}},
  };
  for (const auto& [name, scripts] : table)
    if (name == tld) return scripts;
  return {};
}

}  // namespace

bool expected_script_host(std::string_view host) {
  if (host.empty() || host.front() == '[' || ipv4(host)) return true;
  const auto shown = domain_to_unicode(host);
  if (!shown) return false;
  const auto labels = labels_of(*shown);
  if (labels.empty()) return false;
  const std::string_view tld = labels.back();
  std::set<UScriptCode> expected;
  if (ascii_only(tld)) {
    expected = country_scripts(to_lower(tld));
    expected.insert(USCRIPT_LATIN);
  } else {
    expected = scripts_of(tld);
  }
  for (const auto label : labels) {
    if (ascii_only(label)) continue;
    const auto scripts = scripts_of(label);
    if (scripts.empty()) return false;
    for (const auto script : scripts)
      if (!expected.count(script)) return false;
  }
  return true;
}

bool plain_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') return ipv6_literal(host);
  if (ipv4(host)) return true;
  std::string_view h = host;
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
  return !numeric_label(last);
}

bool honest_host(std::string_view host) {
  if (host.empty() || host.front() == '[' || ipv4(host)) return true;
  const auto shown = domain_to_unicode(host);
  if (!shown || !spoof_checker()) return false;
  std::string_view name = *shown;
  for (std::size_t i = 0; i <= name.size();) {
    std::size_t j = name.find('.', i);
    if (j == std::string_view::npos) j = name.size();
    const auto label = name.substr(i, j - i);
    i = j + 1;
    if (label.empty()) continue;
    UErrorCode err = U_ZERO_ERROR;
    const int32_t result =
        uspoof_check2UTF8(spoof_checker(), label.data(), static_cast<int32_t>(label.size()), nullptr, &err);
    if (U_FAILURE(err) || result != 0) return false;
  }
  return true;
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  return ipv4(host) && host.substr(0, 4) == "127.";
}

namespace {
Verdict refused(std::string why) { return {{}, std::move(why), {}}; }
}  // namespace

Verdict judge(std::string_view text) {
  if (text.size() > kMaxUrlLength) return refused("Adresse zu lang");
  if (!clean_text(text)) return refused("Ungültige Adresse");
  // Spaces around an address are no part of it (browsers drop them too): both readings below
  // must see the same text.
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return refused("Ungültige Adresse");
  const auto parts = split_url(text);
  if (!parts) return refused("Ungültige Adresse");
  const auto url = parse_url(text);
  std::string why;
  if (parts->scheme == "http" || parts->scheme == "https") why = web_refusal(text, *parts, url);
  else if (parts->scheme == "mailto") why = mailto_refusal(*parts);
  else if (parts->scheme == "tel") why = parts->has_authority || parts->path.empty() ? "Ungültige Adresse" : "";
  else return refused("Nicht erlaubtes Adressschema: " + parts->scheme);
  if (why.empty() && !url) why = "Ungültige Adresse";
  // "%E2%80%AE" is a right-to-left override once a browser or mail program shows the address.
  if (why.empty() && has_direction_control(decode_fully(text).value_or(percent_decode(text).value_or(std::string(text)))))
    why = "Ungültige Adresse";
  if (!why.empty()) return refused(why);
  Verdict v{url->serialize(), {}, {}};
  if (parts->scheme != "mailto" && parts->scheme != "tel" && !expected_script_host(url->host)) {
    const auto shown = domain_to_unicode(url->host).value_or(url->host);
    v.question = "Die Adresse „" + shown + "\" verwendet Schriftzeichen, die wie andere aussehen können. Ihre ASCII-Form ist „" +
                 url->host + "\". Trotzdem öffnen?";
  }
  return v;
}

}  // namespace kivora::opener
