/*
 * Prints a prefixed line to stdout for tests, and nothing while test_hooks is unset.
 */
#include "lib/gtk/host/test_hooks.h"

#include <cstdio>

#include "lib/gtk/host/host.h"

namespace kivora::gtk {

void test_hook_line(const std::string& line) {
  if (!host().test_hooks) return;
  std::fprintf(stdout, "kivora-test: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace kivora::gtk
