#include "lib/gtk/host/host.h"

namespace kivora::gtk {

Host& host() {
  static Host* h = new Host;  // never destroyed: see host.h
  return *h;
}

}  // namespace kivora::gtk
