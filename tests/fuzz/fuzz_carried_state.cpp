// The state one image of the program hands the next comes from the environment, which whoever
// starts the program can set: it must read without a crash, and what the next image writes from
// it must read back the same and fit the environment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/config/carried_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivora::carried;
  const State s = parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s.view.empty() && !plausible_view(s.view)) std::abort();
  for (long pid : s.children)
    if (pid < 2) std::abort();
  const std::string text = serialize(s);
  if (text.size() > kMaxBytes && text.size() > s.link.size() + 4096) std::abort();
  const State back = parse(text);
  if (back.background != s.background || back.link != s.link) std::abort();
  (void)flag(s.alarm, "offline");
  (void)whole(s.alarm, "next_in_ms", 0, 86400000);
  return 0;
}
