#pragma once
// Lines the host's tests read from stdout; only when KIVORA_TEST_HOOKS=1 (see docs/bridge.md).
#include <string>

namespace kivora::gtk {

// One line "kivora-test: <line>", flushed at once.
void test_hook_line(const std::string& line);

}  // namespace kivora::gtk
