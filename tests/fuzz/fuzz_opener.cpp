// The opener's rules for what leaves the program: internationalised names that may pass for other
// names, and mailto addresses whose values a mail program decodes into fields or headers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base/text.h"
#include "lib/desktop/notification_actions.h"
#include "lib/links/opener.h"
#include "lib/base/url.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string s) {
  for (auto& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return s;
}

// Decoded until nothing changes, as a mail program that decodes twice would read it.
std::string decoded(std::string text) {
  for (int i = 0; i < 8; ++i) {
    auto next = kivora::percent_decode(text);
    if (!next || *next == text) break;
    text = *next;
  }
  return text;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivora;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto verdict = opener::judge(text);
  if (verdict.allowed()) {
    const auto parts = split_url(verdict.launch);
    check(parts.has_value());
    // Only web addresses are asked about, and an asked one names its ASCII form.
    if (!verdict.question.empty()) {
      check(parts->scheme == "http" || parts->scheme == "https");
      check(verdict.question.find(parse_url(verdict.launch)->host) != std::string::npos);
    }
    if (parts->scheme == "mailto" && parts->query) {
      // Whatever the spelling or the rounds of encoding, no field of an allowed mailto attaches.
      check(lower(decoded(*parts->query)).find("attach=") == std::string::npos);
    }
  }
  (void)opener::expected_script_host(text);
  (void)opener::honest_host(text);

  // Notification texts from the same sources: never a control, never past the cap.
  const auto shown = text::displayable(text, kMaxSummaryChars, false);
  for (unsigned char c : shown) check(c >= 0x20 && c != 0x7f);
  check(shown.size() <= 4 * kMaxSummaryChars);
  return 0;
}
