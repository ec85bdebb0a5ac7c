#pragma once
// What the page keeps of the service's answers for its next image: the customer (`me`), the
// mailbox list (`accounts`) and the first page of the inbox it showed, so that the window shown
// again paints the inbox at once and asks the service behind it. Held by the host in memory and,
// across a change of image, in a sealed memory file; whoever starts the program could hand over
// anything there, so the text is read part by part and the page reads each part as untrusted.
#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivora::held {

// The largest part kept (a first inbox page with its rules is some 30 KB).
inline constexpr std::size_t kMaxPartBytes = 256 * 1024;
// The largest text read back: every part at its largest.
inline constexpr std::size_t kMaxBytes = 4 * kMaxPartBytes;

// Whether `part` is one the page may keep.
bool known_part(std::string_view part);
// Keeps `value` as `part` of `held` (an object); false, and `held` unchanged, for an unknown part
// or a value over kMaxPartBytes. A null value forgets the part.
bool keep(nlohmann::json& held, std::string_view part, const nlohmann::json& value);
// The known parts of a text handed over; an empty object for anything else. Never throws.
nlohmann::json read(std::string_view text);

}  // namespace kivora::held
