#include "lib/gtk/host.h"

namespace kivora::gtk {

Host& host() {
  static Host* h = new Host;  // never destroyed: see host.h
  return *h;
}

}  // namespace kivora::gtk
