/*
 * Scores mails and web addresses with fixed word, domain and link rules that add or subtract
 * points and leave a reason with a German description. scan_mail hands one Judgement through the
 * sender, wording and link steps; the sender step comes first because the later ones read the
 * known-sender flags it sets. The sum is then clamped and turned into a verdict, and only after
 * that are the collected findings written up as the AI's text. scan_url runs a smaller set of
 * rules over the parts of a single address and shares the brand table, the domain lists and the
 * verdict limits. Nothing is kept between scans but constant tables.
 */
#include "scanner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "lib/base/url.h"
#include "text_util.h"

namespace devsvc {

using nlohmann::json;




// Both limits belong to the higher verdict: 34 is clean, 35 suspicious, 69 still suspicious, 70
// dangerous.
std::string verdict_for(int score) {
  if (score >= 70) return "dangerous";
  if (score >= 35) return "suspicious";
  return "clean";
}

namespace {

// Needles are tried in list order, so `hit` gets the first match in the list, not the earliest in
// the text. Without a match `hit` keeps its old value. The comparison is exact, so callers pass
// lower-case text and lower-case needles.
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
  // The size test must come first: with a suffix longer than `s` the subtraction would wrap
  // around.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The leading dot belongs to the pattern: "shop.top" matches, "laptop" does not.
const std::array<const char*, 8> kShadyTlds = {".xyz", ".top", ".click", ".zip", ".ru", ".tk", ".invalid", ".loan"};

bool shady_tld(const std::string& host) {
  for (auto t : kShadyTlds)
    if (ends_with(host, t)) return true;
  return false;
}

struct Brand {
  const char* word;
  std::vector<const char*> domains;
};

// Order matters, because both scans stop at the first word they find. A brand without domains has
// no legitimate sender: judge_sender flags it for whatever domain the mail comes from, while
// scan_url skips it.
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

const std::vector<const char*>& known_services() {
  static const std::vector<const char*> s = {
      "paypal.de", "paypal.com", "telekom.de", "amazon.de", "github.com", "dhl.de", "sparkasse.de",
      "apple.com", "microsoft.com", "netflix.com", "bahn.de", "stadtwerke-musterstadt.de"};
  return s;
}

// bahn.de is in known_services() too, so its mail with an unsubscribe link earns both reductions,
// -10 and -15.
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
    const size_t n = std::char_traits<char>::length(scheme);
    if (s.size() - pos >= n && lower(s.substr(pos, n)) == scheme) return n;
  }
  return 0;
}

std::vector<std::string> link_hosts(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A cheap filter, so that scheme_at does not build substrings at every position of a long
    // mail.
    if (text[i] != 'h' && text[i] != 'H') continue;
    size_t start = i + scheme_at(text, i);
    if (start == i) continue;
    size_t end = start;
    while (end < text.size() && host_char(text[end])) ++end;
    if (end == start) continue;
    out.push_back(lower(text.substr(start, end - start)));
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

// The score stored here is read back by the code that sums up the points, so it has to stay an
// integer under this key.
json reason(const char* rule, std::string description, int score) {
  return json{{"rule", rule}, {"description", std::move(description)}, {"score", score}};
}

}  // namespace



namespace {

// What the steps of one scan find: the reasons with their score, and sentences for the AI's
// assessment.
struct Judgement {
  ScanOutput out;
  int score = 0;
  std::vector<std::string> findings;
  // The sender is a known service, or a known newsletter with an unsubscribe link.
  bool known_service = false, known_newsletter = false;

  // Keeps the sum and the list of reasons in step. The score is read before the move, which
  // empties `r`. The sum may leave 0..100 here, as scan_mail clamps it at the end.
  void add(json r) {
    score += r["score"].get<int>();
    out.reasons.push_back(std::move(r));
  }
};

// Who sends it: a brand in the display name that the domain does not belong to, an unserious
// domain, a known service or newsletter, a sender seen before.
void judge_sender(const ScanInput& in, Judgement& j) {
  // Example: "PayPal Service" writing from paypa1.top with no earlier mail gets 40 for the brand,
  // 20 for the domain and 5 as unknown, 65 together and thus suspicious. A phishing word adds 25
  // and makes it 90, dangerous.
  const std::string name = lower(in.from_name);
  const std::string dom = domain_of(in.from_addr);
  for (const auto& b : brands()) {
    if (name.find(b.word) == std::string::npos) continue;
    bool legit = false;
    for (auto d : b.domains)
      if (in_domain(dom, d)) legit = true;
    // Without a sender domain there is nothing to compare the brand with, so no spoof is reported.
    if (!legit && !dom.empty()) {
      j.out.spoof = true;
      j.add(reason("sender_spoof",
                   "Der Anzeigename nennt „" + in.from_name + "\", die Absender-Domain " + dom +
                       " gehört aber nicht dazu.",
                   40));
      j.findings.push_back("Der Absender gibt sich als " + in.from_name + " aus, schreibt aber von " + dom);
    }
    // The first brand named in the display name decides alone, so at most one spoof reason arises,
    // even if the name holds two brands.
    break;
  }
  if (!dom.empty() && (shady_tld(dom) || lookalike(dom))) {
    j.add(reason("unresolvable_sender_domain", "Die Domain " + dom + " ist jung oder ohne seriösen Betreiber.", 20));
    j.findings.push_back("Die Absender-Domain wirkt unseriös");
  }
  j.known_service = any_domain(dom, known_services());
  j.known_newsletter = in.list_unsub && any_domain(dom, known_newsletters());
  if (j.known_newsletter) j.add(reason("known_newsletter", "Bekannter Newsletter-Versender mit Abmelde-Link.", -10));
  if (j.known_service) j.add(reason("known_service", "Die Domain " + dom + " gehört zu einem bekannten Anbieter.", -15));
  // A spoofed name gets no bonus for earlier clean mails. It does not count as unknown either in
  // that case, since the other branch asks for zero such mails.
  if (in.known_clean_mails >= 1 && !j.out.spoof)
    j.add(reason("trusted_sender", "Von diesem Absender kamen bisher nur unauffällige Mails.", -10));
  else if (!j.known_service && !j.known_newsletter && in.known_clean_mails == 0)
    j.add(reason("unknown_sender", "Von diesem Absender kam bisher keine Mail.", 5));
}

// What it says: phishing words, time pressure, payments, cold outreach, loud marketing.
void judge_wording(const ScanInput& in, Judgement& j) {
  // Each word group below counts once, however many of its words occur, and the reason quotes the
  // first one in list order. The line break keeps a phrase from matching across the end of the
  // subject.
  const std::string text = lower(in.subject + "\n" + in.body);
  std::string hit;
  if (contains_any(text, {"passwort", "password", "gesperrt", "limited", "verifizieren", "verify",
                          "bestätigen sie ihre", "zugangsdaten", "identität", "suspended",
                          "zahlungsdaten", "konto pausiert"},
                   &hit)) {
    j.add(reason("phish_keyword", "Typische Phishing-Formulierung: „" + hit + "\".", 25));
    j.findings.push_back("Die Mail fordert zur Eingabe von Zugangs- oder Zahlungsdaten auf");
  }
  if (contains_any(text, {"innerhalb von 24", "within 24", "sofort", "umgehend", "immediately",
                          "letzte mahnung", "heute noch", "dringend", "urgent", "in 48 stunden"},
                   &hit)) {
    j.add(reason("urgent_call_to_action", "Zeitdruck: „" + hit + "\".", 15));
    j.findings.push_back("Sie baut Zeitdruck auf, damit man nicht nachdenkt");
  }
  // "berweisung über" leaves out the first letter, so a capital or a small Ü in front makes no
  // difference.
  if (contains_any(text, {"1,99 €", "$1.99", "zollgebühr", "customs fee", "berweisung über"}, &hit)) {
    j.add(reason("small_amount_pay", "Aufforderung zu einer Zahlung („" + hit + "\").", 20));
    j.findings.push_back("Es wird eine Zahlung verlangt, die nicht erwartet wurde");
  }
  if (contains_any(text, {"came across your", "15 minutes", "15 minuten", "kurze frage", "kooperation",
                          "partnership", "qualifizierte leads"},
                   &hit)) {
    j.add(reason("cold_outreach", "Muster einer Kaltakquise („" + hit + "\").", 30));
    j.findings.push_back("Der Text folgt einem Massen-Anschreiben zur Kundengewinnung");
  }
  if (contains_any(text, {"!!!", "gratis", "nur heute", "rabatt", "gewinnen", "limited time"}, &hit)) {
    // For a known newsletter the reason is still listed, but with 0 points, as loud language is
    // normal there. It leaves no finding for the AI text.
    j.add(reason("loud_marketing", "Laute Werbesprache („" + hit + "\").", in.list_unsub && j.known_newsletter ? 0 : 10));
  }
}

// The deep part: links that hide their target, and a PDF from a stranger.
void judge_links_and_attachments(const ScanInput& in, Judgement& j) {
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
  // However many bad links the mail has, one reason results: a hidden target, 30 points, goes
  // before a shady ending, 20 points. A host such as paypa1.top fits both and counts as hidden.
  if (bad_link) {
    j.add(reason("suspicious_link", "Link auf " + bad_host + " verschleiert das eigentliche Ziel.", 30));
    j.findings.push_back("Der Link führt nicht zur angegebenen Firma, sondern auf " + bad_host);
  } else if (bad_link_domain) {
    j.add(reason("unresolvable_link_domain", "Die Link-Domain " + bad_host + " ist unglaubwürdig.", 20));
    j.findings.push_back("Die verlinkte Seite liegt auf einer unglaubwürdigen Domain");
  }
  // The flag from judge_sender is needed here. A known service or one earlier clean mail is enough
  // to drop this reason; being a known newsletter is not.
  if (in.pdf && !j.known_service && in.known_clean_mails == 0) {
    j.add(reason("attachment_pdf", "PDF-Anhang von einem unbekannten Absender.", 10));
    j.findings.push_back("Der PDF-Anhang kommt von einem unbekannten Absender");
  }
}

// The AI's assessment: the findings in sentences, with a figure near the rule score.
void add_ai_assessment(const ScanInput& in, Judgement& j) {
  // Runs after score and verdict are set, since both shape the text. An empty list is filled with
  // three reassuring sentences, a single finding gets a closing one that depends on the verdict.
  auto& findings = j.findings;
  if (findings.empty()) {
    findings.push_back(j.known_service || j.known_newsletter ? "Absender und Inhalt passen zu einem bekannten Anbieter"
                                                             : "Ton und Inhalt wirken wie eine gewöhnliche Mail");
    findings.push_back("Es gibt keine Aufforderung zur Eingabe von Daten");
    findings.push_back("Keine verdächtigen Links gefunden");
  } else if (findings.size() == 1) {
    findings.push_back(j.out.verdict == "clean" ? "Insgesamt wirkt die Mail dennoch harmlos"
                                                : "Vorsicht beim Öffnen von Links und Anhängen");
  }
  if (j.out.verdict == "dangerous") findings.push_back("Empfehlung: nicht antworten und nichts anklicken");
  std::string desc;
  for (size_t i = 0; i < findings.size(); ++i) desc += (i ? "; " : "") + findings[i] + ".";
  // The AI's own figure sits near the rule score but is not identical to it.
  const int llm = std::clamp(j.out.score + static_cast<int>(body_fingerprint(in.body)[0] % 7) - 3, 0, 100);
  // Pushed straight into the reasons instead of through add(), so the AI's figure does not change
  // the score the verdict was taken from.
  j.out.reasons.push_back(reason("llm_analysis", desc, llm));
  if (in.llm_cached) j.out.reasons.push_back(reason("llm_cache_hit", "KI-Bewertung aus dem Cache übernommen.", 0));
}

}  // namespace

ScanOutput scan_mail(const ScanInput& in) {
  Judgement j;
  judge_sender(in, j);
  judge_wording(in, j);
  if (in.deep) judge_links_and_attachments(in, j);
  // Reductions can push the sum below zero: bahn.de with an unsubscribe link and earlier clean
  // mails reaches -35, which becomes 0.
  j.out.score = std::clamp(j.score, 0, 100);
  j.out.verdict = verdict_for(j.out.score);
  if (in.deep) add_ai_assessment(in, j);
  return j.out;
}

namespace {

// An http(s) address as the rules read it, taken apart by the host's one URL parser: the host,
// and the path with its query, in lower case.
struct WebAddress {
  std::string scheme;  // "http" or "https"
  bool userinfo = false;
  std::string host;
  std::string rest;
};

// Empty when it is no http(s) address with a host.
std::optional<WebAddress> web_address(const std::string& url) {
  const auto u = kivora::split_url(url);
  if (!u || !u->has_authority || (u->scheme != "http" && u->scheme != "https") || u->host.empty()) return std::nullopt;
  return WebAddress{u->scheme, u->userinfo.has_value(), lower(u->host), lower(u->path + (u->query ? "?" + *u->query : ""))};
}

}  // namespace

ScanOutput scan_url(const std::string& url) {
  ScanOutput out;
  // An address that web_address refuses leaves all parts empty. No rule that adds points matches
  // then, and the score stays at 0.
  const auto [scheme, userinfo, host, rest] = web_address(url).value_or(WebAddress{});
  int score = 0;
  auto add = [&](json r) {
    score += r["score"].get<int>();
    out.reasons.push_back(std::move(r));
  };
  // These tricks share one reason, so an IP address with a user part still gets 50, not 100. One
  // of them alone is enough for suspicious.
  if (is_ip(host) || lookalike(host) || userinfo || host.find("xn--") != std::string::npos ||
      host == "bit.ly" || host == "tinyurl.com")
    add(reason("suspicious_link", "Die Adresse verschleiert ihr Ziel (" + host + ").", 50));
  if (shady_tld(host)) add(reason("unresolvable_link_domain", "Die Domain " + host + " ist unglaubwürdig.", 25));
  for (const auto& b : brands()) {
    if (b.domains.empty() || host.find(b.word) == std::string::npos) continue;
    bool legit = false;
    for (auto d : b.domains)
      if (in_domain(host, d)) legit = true;
    if (!legit) add(reason("sender_spoof", std::string("Die Domain gibt sich als ") + b.word + " aus.", 30));
    // As with mail senders, only the first brand found in the host is judged.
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
