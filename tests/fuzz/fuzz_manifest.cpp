// Update manifests come from the network.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/update/updater_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  // Only ManifestError is an accepted refusal of a bad manifest. Anything else thrown, also while
  // dumping the handle, escapes and counts as a crash for the fuzzer.
  try {
    if (auto offer = kivora::update::evaluate(body, "0.32.0")) {
      const auto handle = kivora::update::handle_json(*offer, "0.32.0", 1);
      (void)handle.dump();
    }
  } catch (const kivora::update::ManifestError&) {
  }
  (void)kivora::update::valid_rfc3339(body);
  return 0;
}
