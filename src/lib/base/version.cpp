/*
 * Returns the version text that the build configuration defines.
 */
#include "build_config.h"

namespace kivora {
const char* product_version() { return KIVORA_BUILD_VERSION; }
}  // namespace kivora
