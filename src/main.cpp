#include <cstdio>

namespace kivora { const char* product_version(); }

int main() {
  std::printf("Kivora %s\n", kivora::product_version());
  return 0;
}
