#pragma once
// The tray item's attention state: while dangerous mails announced in the background wait unseen,
// the item asks for attention and its tooltip says how many.
#include <string>

namespace kivora {

inline constexpr const char* kTrayTooltip = "Kivora — Phishing- und Newsletter-Schutz";

// "Active", or "NeedsAttention" while the count is above 0.
const char* tray_status(unsigned count);

// The usual tooltip, or "Kivora — {n} neue gefährliche Mail(s)" while the count is above 0.
std::string tray_tooltip(unsigned count);

}  // namespace kivora
