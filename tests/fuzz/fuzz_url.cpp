// Addresses come from the page (clicks, open_external), from links and from the environment. One
// parser serves the web rules and the opener's strict rules; they must agree on what they both read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/config/app_config.h"
#include "lib/desktop/autostart.h"
#include "lib/config/env_config.h"
#include "lib/links/opener.h"
#include "lib/base/url.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The web reading is stable: serializing and reading again changes nothing.
  if (const auto u = parse_url(text)) {
    const auto again = parse_url(u->serialize());
    check(again && again->serialize() == u->serialize());
  }

  const auto verdict = opener::judge(text);
  if (verdict.allowed()) {
    std::string_view trimmed = text;  // the opener ignores spaces around an address
    while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    // Allowed: one of the four schemes, no control characters, and what is launched is judged the
    // same way and launches itself.
    const auto parts = split_url(trimmed);
    check(parts && (parts->scheme == "http" || parts->scheme == "https" || parts->scheme == "mailto" ||
                    parts->scheme == "tel"));
    for (unsigned char c : text) check(c >= 0x20 && c != 0x7f);
    // Printable ASCII; a space stays where the address has one ("tel:+49 30 1234").
    for (unsigned char c : verdict.launch) check(c >= 0x20 && c < 0x7f);
    const auto again = opener::judge(verdict.launch);
    check(again.allowed() && again.launch == verdict.launch);
    // Strict and web readings see the same host: the one written is the one opened.
    if (parts->scheme == "http" || parts->scheme == "https") {
      const auto web = parse_url(trimmed);
      check(web && opener::plain_host(web->host) && !split_url(trimmed, Slashes::web)->userinfo);
      if (parts->host.front() == '[') {
        check(web->host.front() == '[');  // the same address, written canonically
      } else {
        const auto decoded = percent_decode(parts->host);
        const auto ascii = decoded ? domain_to_ascii(*decoded) : std::nullopt;
        check(ascii && *ascii == web->host);
      }
    }
  }
  if (env::acceptable_endpoint(text)) check(!url_origin(std::string(text)).empty());
  (void)percent_decode(text, Escapes::strict);
  (void)autostart::enabled_by_content(text);
  return 0;
}
