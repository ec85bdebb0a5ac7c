/*
 * Rates mails and web addresses with fixed rules, adding up points and giving a verdict and a list
 * of reasons. Both scans build their reasons as JSON objects and feed them to a local lambda that
 * keeps score and list in step; the sum is then clamped to 0..100 and turned into a verdict by
 * shared thresholds. Text, sender domain and hosts are lowered first, because the word and domain
 * tables are lower case and compared byte by byte. The tables are constant, so a result depends on
 * nothing but the arguments and no order of calls is needed.
 */
#include "scanner.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace devsvc {

using nlohmann::json;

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

// The dot check keeps the match on a label boundary: "mail.dhl.de" is in "dhl.de", but "notdhl.de"
// is not, as the character before the suffix is 't'. Both arguments must already be in lower case.
bool in_domain(const std::string& host, const std::string& dom) {
  return host == dom || (host.size() > dom.size() && host.ends_with(dom) && host[host.size() - dom.size() - 1] == '.');
}

// Both limits are inclusive: 34 is clean, 35 and 69 are suspicious, 70 is dangerous.
std::string verdict_for(int score) {
  if (score >= 70) return "dangerous";
  if (score >= 35) return "suspicious";
  return "clean";
}

namespace {

// Plain substring search, so a needle also matches inside a longer word. The first needle in list
// order wins, not the one that comes first in the text. On no match hit keeps its old value, so
// read it only after a true result.
bool contains_any(const std::string& hay, std::initializer_list<const char*> needles,
                  std::string* hit = nullptr) {
  for (auto n : needles) {
    if (hay.find(n) != std::string::npos) {
      if (hit) *hit = n;
      return true;
    }
  }
  return false;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The leading dot is part of each entry, so a host that merely ends in the same letters does not
// match.
const std::array<const char*, 8> kShadyTlds = {".xyz", ".top", ".click", ".zip", ".ru", ".tk", ".invalid", ".loan"};

bool shady_tld(const std::string& host) {
  for (auto t : kShadyTlds)
    if (ends_with(host, t)) return true;
  return false;
}

// A word to look for in a sender name or host, with the domains entitled to use it. An empty
// domain list means that no sender domain can justify the word in scan_mail; scan_url skips such
// entries.
struct Brand {
  const char* word;
  std::vector<const char*> domains;
};

// Order matters: both scans stop at the first entry whose word occurs. Words must be in lower
// case, since they are searched for in lowered text.
const std::vector<Brand>& brands() {
  static const std::vector<Brand> b = {
      {"paypal", {"paypal.de", "paypal.com"}},
      {"sparkasse", {"sparkasse.de"}},
      {"volksbank", {"volksbank.de", "vr.de"}},
      {"dhl", {"dhl.de", "dhl.com"}},
      {"fedex", {"fedex.com"}},
      {"amazon", {"amazon.de", "amazon.com"}},
      {"apple", {"apple.com"}},
      {"microsoft", {"microsoft.com", "office.com"}},
      {"netflix", {"netflix.com"}},
      {"telekom", {"telekom.de"}},
      {"geschäftsführung", {}},
  };
  return b;
}

// A match takes 15 points off in both scans; in scan_mail it also rules out the unknown_sender and
// attachment_pdf reasons.
const std::vector<const char*>& known_services() {
  static const std::vector<const char*> s = {
      "paypal.de", "paypal.com", "telekom.de", "amazon.de", "github.com", "dhl.de", "sparkasse.de",
      "apple.com", "microsoft.com", "netflix.com", "bahn.de", "stadtwerke-musterstadt.de"};
  return s;
}

// Counts only for mails with list_unsub set. A domain that is also among the known services gets
// both deductions, 25 points together.
const std::vector<const char*>& known_newsletters() {
  static const std::vector<const char*> s = {"zalando.de", "heise.de", "spiegel.de", "ikea.com",
                                              "medium.com", "bahn.de"};
  return s;
}

bool any_domain(const std::string& host, const std::vector<const char*>& list) {
  for (auto d : list)
    if (in_domain(host, d)) return true;
  return false;
}

bool host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Length of "http://" or "https://" (any case) at pos, or 0. Written out by hand: std::regex
// recurses once per character it repeats, and a long enough mail ran it out of stack.
size_t scheme_at(const std::string& s, size_t pos) {
  for (const char* scheme : {"http://", "https://"}) {
    // pos must not exceed s.size(), or the unsigned subtraction below would wrap around.
    const size_t n = std::char_traits<char>::length(scheme);
    if (s.size() - pos >= n && lower(s.substr(pos, n)) == scheme) return n;
  }
  return 0;
}

std::vector<std::string> link_hosts(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != 'h' && text[i] != 'H') continue;
    size_t start = i + scheme_at(text, i);
    if (start == i) continue;
    size_t end = start;
    while (end < text.size() && host_char(text[end])) ++end;
    if (end == start) continue;
    out.push_back(lower(text.substr(start, end - start)));
    // The loop's own ++i then continues at the first character after the host.
    i = end - 1;
  }
  return out;
}

bool is_ip(const std::string& host) {
  int parts = 0;
  size_t digits = 0;
  for (char c : host) {
    if (c == '.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else if (std::isdigit(static_cast<unsigned char>(c)) && digits < 3) {
      ++digits;
    } else {
      return false;
    }
  }
  return parts == 3 && digits > 0;
}

bool lookalike(const std::string& host) {
  // Digits standing in for letters in a brand name: paypa1, m1crosoft, netf1ix.
  return contains_any(host, {"paypa1", "m1crosoft", "netf1ix", "amaz0n", "app1e", "g00gle"});
}

// scan_mail and scan_url read "score" back as an int, so key and type must stay as they are.
json reason(const char* rule, std::string description, int score) {
  return json{{"rule", rule}, {"description", std::move(description)}, {"score", score}};
}

}  // namespace

// Hashes the body without digits, case or differences in spacing, so bodies that differ only in
// numbers share a fingerprint: "Code 123 now" and "code 9  NOW" both become "code now". The result
// is 16 hex digits from an 8-byte hash.
std::string body_fingerprint(const std::string& body) {
  std::string norm;
  bool space = false;
  for (unsigned char c : body) {
    if (std::isdigit(c)) continue;
    if (std::isspace(c)) {
      space = true;
      continue;
    }
    // A pending space is written only before the next kept character, which drops leading and
    // trailing blanks.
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

// Squeezes runs of blanks to one space and runs of line breaks to one newline, dropping blanks
// around a newline. max_bytes limits the text before the ellipsis, so a shortened result is
// slightly longer than that.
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
  // out[cut] is the first byte dropped. For "aü" with a limit of 2 it is the second byte of "ü",
  // so cut moves back to 1 and the result is "a…".
  size_t cut = max_bytes;
  // Never cut inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  return out.substr(0, cut) + "…";
}

// Example: the name "DHL Paket" at dhl-paket.top gets 40 for the brand, 20 for the domain and 5 as
// a first contact, 65 in all and suspicious; one phishing phrase adds 25 and makes it 90,
// dangerous.
ScanOutput scan_mail(const ScanInput& in) {
  ScanOutput out;
  // The newline keeps a phrase from matching across the end of the subject and the start of the
  // body.
  const std::string text = lower(in.subject + "\n" + in.body);
  const std::string name = lower(in.from_name);
  const std::string dom = domain_of(in.from_addr);
  std::vector<std::string> findings;  // sentences for the AI assessment
  int score = 0;
  // Reasons that should count go through here; the score must be read before the object is moved
  // away.
  auto add = [&](json r) {
    score += r["score"].get<int>();
    out.reasons.push_back(std::move(r));
  };

  // Who sends it.
  for (const auto& b : brands()) {
    if (name.find(b.word) == std::string::npos) continue;
    bool legit = false;
    for (auto d : b.domains)
      if (in_domain(dom, d)) legit = true;
    if (!legit && !dom.empty()) {
      out.spoof = true;
      add(reason("sender_spoof",
                 "Der Anzeigename nennt „" + in.from_name + "\", die Absender-Domain " + dom +
                     " gehört aber nicht dazu.",
                 40));
      findings.push_back("Der Absender gibt sich als " + in.from_name + " aus, schreibt aber von " + dom);
    }
    // Only the first brand found in the name is judged, so a name with several brands is scored
    // once.
    break;
  }
  if (!dom.empty() && (shady_tld(dom) || lookalike(dom))) {
    add(reason("unresolvable_sender_domain", "Die Domain " + dom + " ist jung oder ohne seriösen Betreiber.", 20));
    findings.push_back("Die Absender-Domain wirkt unseriös");
  }
  const bool known_service = any_domain(dom, known_services());
  const bool known_nl = in.list_unsub && any_domain(dom, known_newsletters());
  if (known_nl) add(reason("known_newsletter", "Bekannter Newsletter-Versender mit Abmelde-Link.", -10));
  if (known_service) add(reason("known_service", "Die Domain " + dom + " gehört zu einem bekannten Anbieter.", -15));
  if (in.known_clean_mails >= 1 && !out.spoof)
    add(reason("trusted_sender", "Von diesem Absender kamen bisher nur unauffällige Mails.", -10));
  else if (!known_service && !known_nl && in.known_clean_mails == 0)
    add(reason("unknown_sender", "Von diesem Absender kam bisher keine Mail.", 5));

  // What it says.
  std::string hit;
  // Each phrase group adds its points at most once, however many of its phrases occur; hit names
  // the one quoted in the reason.
  if (contains_any(text, {"passwort", "password", "gesperrt", "limited", "verifizieren", "verify",
                          "bestätigen sie ihre", "zugangsdaten", "identität", "suspended",
                          "zahlungsdaten", "konto pausiert"},
                   &hit)) {
    add(reason("phish_keyword", "Typische Phishing-Formulierung: „" + hit + "\".", 25));
    findings.push_back("Die Mail fordert zur Eingabe von Zugangs- oder Zahlungsdaten auf");
  }
  if (contains_any(text, {"innerhalb von 24", "within 24", "sofort", "umgehend", "immediately",
                          "letzte mahnung", "heute noch", "dringend", "urgent", "in 48 stunden"},
                   &hit)) {
    add(reason("urgent_call_to_action", "Zeitdruck: „" + hit + "\".", 15));
    findings.push_back("Sie baut Zeitdruck auf, damit man nicht nachdenkt");
  }
  // "berweisung über" lacks its first letter on purpose: lower() leaves a capital "Ü" alone, so
  // the shortened form matches "Überweisung" and "überweisung" alike.
  if (contains_any(text, {"1,99 €", "$1.99", "zollgebühr", "customs fee", "berweisung über"}, &hit)) {
    add(reason("small_amount_pay", "Aufforderung zu einer Zahlung („" + hit + "\").", 20));
    findings.push_back("Es wird eine Zahlung verlangt, die nicht erwartet wurde");
  }
  if (contains_any(text, {"came across your", "15 minutes", "15 minuten", "kurze frage", "kooperation",
                          "partnership", "qualifizierte leads"},
                   &hit)) {
    add(reason("cold_outreach", "Muster einer Kaltakquise („" + hit + "\").", 30));
    findings.push_back("Der Text folgt einem Massen-Anschreiben zur Kundengewinnung");
  }
  if (contains_any(text, {"!!!", "gratis", "nur heute", "rabatt", "gewinnen", "limited time"}, &hit)) {
    // For a known newsletter the reason is still listed, but with 0 points.
    add(reason("loud_marketing", "Laute Werbesprache („" + hit + "\").", in.list_unsub && known_nl ? 0 : 10));
  }

  // Links and attachments (the deep part).
  if (in.deep) {
    bool bad_link = false, bad_link_domain = false;
    std::string bad_host;
    for (const auto& h : link_hosts(in.body)) {
      if (is_ip(h) || lookalike(h) || h == "bit.ly" || h == "tinyurl.com") {
        bad_link = true;
        bad_host = h;
      } else if (shady_tld(h)) {
        bad_link_domain = true;
        bad_host = h;
      }
    }
    // One link reason per mail at most: a disguised target outranks a merely implausible domain.
    if (bad_link) {
      add(reason("suspicious_link", "Link auf " + bad_host + " verschleiert das eigentliche Ziel.", 30));
      findings.push_back("Der Link führt nicht zur angegebenen Firma, sondern auf " + bad_host);
    } else if (bad_link_domain) {
      add(reason("unresolvable_link_domain", "Die Link-Domain " + bad_host + " ist unglaubwürdig.", 20));
      findings.push_back("Die verlinkte Seite liegt auf einer unglaubwürdigen Domain");
    }
    if (in.pdf && !known_service && in.known_clean_mails == 0) {
      add(reason("attachment_pdf", "PDF-Anhang von einem unbekannten Absender.", 10));
      findings.push_back("Der PDF-Anhang kommt von einem unbekannten Absender");
    }
  }

  // Clamped only after all rules have run, so deductions can offset points added later. The listed
  // scores therefore need not add up to the final one.
  score = std::clamp(score, 0, 100);
  out.score = score;
  out.verdict = verdict_for(score);

  if (in.deep) {
    // Filler sentences ensure that the assessment has at least two findings. The verdict must be
    // set by now, as the wording depends on it.
    if (findings.empty()) {
      findings.push_back(known_service || known_nl ? "Absender und Inhalt passen zu einem bekannten Anbieter"
                                                   : "Ton und Inhalt wirken wie eine gewöhnliche Mail");
      findings.push_back("Es gibt keine Aufforderung zur Eingabe von Daten");
      findings.push_back("Keine verdächtigen Links gefunden");
    } else if (findings.size() == 1) {
      findings.push_back(out.verdict == "clean" ? "Insgesamt wirkt die Mail dennoch harmlos"
                                                : "Vorsicht beim Öffnen von Links und Anhängen");
    }
    if (out.verdict == "dangerous") findings.push_back("Empfehlung: nicht antworten und nichts anklicken");
    std::string desc;
    for (size_t i = 0; i < findings.size(); ++i) desc += (i ? "; " : "") + findings[i] + ".";
    // The AI's own figure sits near the rule score but is not identical to it.
    int llm = std::clamp(score + static_cast<int>(body_fingerprint(in.body)[0] % 7) - 3, 0, 100);
    // Pushed directly and not through add, so the figure leaves score and verdict untouched. It
    // differs from the score by -3 to +3, fixed by the body: a fingerprint starting with '0' (code
    // 48, 48 % 7 = 6) turns 40 into 43.
    out.reasons.push_back(reason("llm_analysis", desc, llm));
    if (in.llm_cached)
      out.reasons.push_back(reason("llm_cache_hit", "KI-Bewertung aus dem Cache übernommen.", 0));
  }
  return out;
}

namespace {

// An http(s) address taken apart: "scheme://[user@]host[:port]rest#fragment".
struct UrlParts {
  std::string scheme;  // "http" or "https"
  bool userinfo = false;
  std::string host;  // lower case
  std::string rest;  // path and query in lower case
};

// Empty when it is no http(s) address with a host.
std::optional<UrlParts> split_url(const std::string& url) {
  const size_t after_scheme = scheme_at(url, 0);
  if (after_scheme == 0) return std::nullopt;
  UrlParts p;
  p.scheme = after_scheme == 7 ? "http" : "https";
  // Gives the end of the string when no stop character follows, so the length calculations below
  // never meet npos.
  auto run_end = [&](size_t from, const char* stops) {
    size_t end = url.find_first_of(stops, from);
    return end == std::string::npos ? url.size() : end;
  };
  size_t host_start = after_scheme;
  // What precedes an '@' is not the host; without this step the name shown in front would be
  // judged instead of the real target.
  size_t user_end = run_end(after_scheme, "/?#:@");
  if (user_end > after_scheme && user_end < url.size() && url[user_end] == '@' &&
      run_end(user_end + 1, "/?#:") > user_end + 1) {
    p.userinfo = true;
    host_start = user_end + 1;
  }
  size_t host_end = run_end(host_start, "/?#:");
  if (host_end == host_start) return std::nullopt;
  p.host = lower(url.substr(host_start, host_end - host_start));
  size_t rest_start = host_end;
  if (rest_start < url.size() && url[rest_start] == ':') {
    size_t port_end = rest_start + 1;
    while (port_end < url.size() && std::isdigit(static_cast<unsigned char>(url[port_end]))) ++port_end;
    // A colon without digits after it is no port and stays in rest.
    if (port_end > rest_start + 1) rest_start = port_end;
  }
  p.rest = lower(url.substr(rest_start, run_end(rest_start, "#") - rest_start));
  return p;
}

}  // namespace

ScanOutput scan_url(const std::string& url) {
  ScanOutput out;
  // An address that cannot be split leaves all parts empty; no rule then matches, and the result
  // is score 0 without reasons.
  const auto [scheme, userinfo, host, rest] = split_url(url).value_or(UrlParts{});
  int score = 0;
  auto add = [&](json r) {
    score += r["score"].get<int>();
    out.reasons.push_back(std::move(r));
  };
  if (is_ip(host) || lookalike(host) || userinfo || host.find("xn--") != std::string::npos ||
      host == "bit.ly" || host == "tinyurl.com")
    add(reason("suspicious_link", "Die Adresse verschleiert ihr Ziel (" + host + ").", 50));
  if (shady_tld(host)) add(reason("unresolvable_link_domain", "Die Domain " + host + " ist unglaubwürdig.", 25));
  for (const auto& b : brands()) {
    // An entry without domains could never be found legitimate here, so it is passed over.
    if (b.domains.empty() || host.find(b.word) == std::string::npos) continue;
    bool legit = false;
    for (auto d : b.domains)
      if (in_domain(host, d)) legit = true;
    if (!legit) add(reason("sender_spoof", std::string("Die Domain gibt sich als ") + b.word + " aus.", 30));
    break;
  }
  if (contains_any(rest, {"login", "verify", "signin", "konto", "account", "passwort", "password"}))
    add(reason("phish_keyword", "Der Pfad deutet auf eine Anmelde- oder Bestätigungsseite.", 15));
  if (scheme == "http") add(reason("suspicious_link", "Unverschlüsselte Verbindung (http).", 5));
  if (any_domain(host, known_services()))
    add(reason("known_service", "Die Domain " + host + " gehört zu einem bekannten Anbieter.", -15));
  out.score = std::clamp(score, 0, 100);
  out.verdict = verdict_for(out.score);
  return out;
}

}  // namespace devsvc
