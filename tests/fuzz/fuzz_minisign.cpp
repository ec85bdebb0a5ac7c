// Signature texts come from the manifest; the key text from the build. Input: key, a NUL byte,
// signature, a NUL byte, payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/update/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto a = in.find('\0');
  const auto key = in.substr(0, a);
  std::string_view sig, payload;
  if (a != std::string_view::npos) {
    const auto rest = in.substr(a + 1);
    const auto b = rest.find('\0');
    sig = rest.substr(0, b);
    if (b != std::string_view::npos) payload = rest.substr(b + 1);
  }
  using namespace kivora::minisign;
  std::optional<PublicKey> k;
  try {
    k = parse_public_key(key);
  } catch (const Error&) {
  }
  try {
    const auto s = parse_signature(sig.empty() ? key : sig);
    if (k) verify(*k, s, payload);
  } catch (const Error&) {
  }
  return 0;
}
