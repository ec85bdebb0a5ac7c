#include "lib/desktop/tray_alert.h"

#include <stdexcept>

namespace kivora {

unsigned parse_alert_count(const nlohmann::json& args) {
  auto count = args.value("count", nlohmann::json());
  // A count beyond what a poller can announce is a fault of the caller, not a number to show.
  if (!count.is_number_integer() || count.get<long long>() < 0 || count.get<long long>() > 100000)
    throw std::runtime_error("tray_set_alert needs a count from 0 on");
  return static_cast<unsigned>(count.get<long long>());
}

const char* tray_status(unsigned count) { return count > 0 ? "NeedsAttention" : "Active"; }

std::string tray_tooltip(unsigned count) {
  if (count == 0) return kTrayTooltip;
  return "Kivora — " + std::to_string(count) + " neue gefährliche " + (count == 1 ? "Mail" : "Mails");
}

}  // namespace kivora
