// Addresses come from the page (clicks, open_external) and from the environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/app_config.h"
#include "lib/autostart.h"
#include "lib/env_config.h"
#include "lib/opener.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const bool allowed = kivora::opener::allowed(url);
  if (allowed) {
    // Whatever is allowed must be one of the four schemes and free of control characters.
    const auto u = kivora::opener::parse_url(url);
    if (!u || (u->scheme != "http" && u->scheme != "https" && u->scheme != "mailto" && u->scheme != "tel"))
      std::abort();
    for (unsigned char c : url)
      if (c < 0x20 || c == 0x7f) std::abort();
  }
  if (kivora::env::acceptable_endpoint(url) && kivora::url_origin(std::string(url)).empty()) std::abort();
  (void)kivora::opener::percent_decode(url);
  (void)kivora::autostart::enabled_by_content(url);
  return 0;
}
