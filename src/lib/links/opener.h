#pragma once
// Which addresses the program hands to the desktop's default handlers. Addresses are cut into
// their parts by the one URL parser (url.h) and judged by those parts; a textual prefix never
// decides. What is handed over is the parser's serialization of the address that was judged, never
// the raw text.
#include <cstddef>
#include <string>
#include <string_view>

namespace kivora::opener {

inline constexpr std::size_t kMaxUrlLength = 8 * 1024;

// True when `ascii_host` (as the parser gives it: lower-cased, punycode) is a registered name of
// labels of letters, digits, "-" and "_" whose last label is no number (decimal or hex, which
// browsers read as an IPv4 address), a dotted-decimal IPv4 address or a bracketed IPv6 literal.
bool plain_host(std::string_view ascii_host);

// False when a label of the name, in its Unicode form, mixes scripts in a way that imitates
// another name (Latin with Cyrillic, for example), or holds invisible or mixed-number characters.
bool honest_host(std::string_view ascii_host);

// True for hosts that name this machine: localhost, 127.0.0.0/8 and [::1].
bool loopback_host(std::string_view host);

// The rule for internationalised names. A label of other characters than ASCII is taken without a
// question when all of its letters are of the script its top-level domain expects: Latin for an
// ASCII top-level domain ("münchen.de"), the top-level domain's own script for an
// internationalised one ("пример.рф"). Any other such label ("аррӏе.com", all Cyrillic under
// .com, looks like a Latin name) needs the user's OK after seeing its ASCII form. Labels that mix
// scripts are refused outright (honest_host).
bool expected_script_host(std::string_view ascii_host);

// The yes button of `Verdict::question`.
inline constexpr const char* kOpenAnyway = "Öffnen";

struct Verdict {
  std::string launch;   // what to hand to the desktop, when allowed
  std::string refusal;  // why not, in German; empty when allowed
  // When not empty, the question the user must answer with yes before `launch` is opened.
  std::string question;
  bool allowed() const { return refusal.empty(); }
};

// The verdict on an address the page (or a click in it) wants opened outside the program.
Verdict judge(std::string_view url);

}  // namespace kivora::opener
