/*
 * Turns the count of waiting mails into the tray item's status word and its German tooltip.
 */
#include "lib/desktop/tray_alert.h"

namespace kivora {

const char* tray_status(unsigned count) { return count > 0 ? "NeedsAttention" : "Active"; }

std::string tray_tooltip(unsigned count) {
  if (count == 0) return kTrayTooltip;
  return "Kivora — " + std::to_string(count) + " neue gefährliche " + (count == 1 ? "Mail" : "Mails");
}

}  // namespace kivora
