#pragma once
// What one process image of the program hands the next when it changes between its window's self
// and its background self: one JSON text in an environment variable, read before anything starts.
// It comes from the image before, but whoever can start the program can set it too: every field
// is read on its own, and a field of the wrong type or range is "not carried", never an error.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivora::carried {

inline constexpr const char* kVariable = "KIVORA_CARRIED_STATE";
// Far below the kernel's limit of 128 KiB for one environment string, above which the change of
// image itself would fail.
inline constexpr std::size_t kMaxBytes = 64 * 1024;

struct State {
  bool background = false;         // the next image is the background self
  std::string view;                // the page's view ("senders", "detail/42"), or empty
  std::string link;                // a kivora:// link for the next window's page, or empty
  nlohmann::json alarm;            // the alarm bell's part: an object, or null
  nlohmann::json notifications;    // the notifications that can still be clicked: an array, or null
  std::vector<long> children;      // processes of the image before, to be reaped
  bool notice_shown = false;       // the background notice came already in this run
  std::string activation_token;    // the desktop's token for raising the next image's window
  int held_fd = -1;                // a sealed memory file with the page's held answers, or -1
  std::string scan_file;           // a saved mail the scanner is asked to open (an absolute path), or empty
  bool scan_clipboard = false;     // the scanner is asked to open the clipboard's link
};

// Never throws; what does not read as its field is left at its default.
State parse(std::string_view text);

// The text for the next image, at most kMaxBytes: what does not fit goes, the least needed first
// (the subjects kept for quarantine confirmations, the clickable notifications, the rest of the
// alarm's part, the view). The self and the link always fit.
std::string serialize(const State& state);

// The view names the page reports: a main view, or one message's detail.
bool plausible_view(std::string_view view);
// What a desktop hands over as an activation token or startup id: printable ASCII, not endless.
bool valid_activation_token(std::string_view token);

// True when a library the running image was mapped from has since been replaced or removed (a
// package upgrade): `maps` is the text of /proc/self/maps, `program` the image's own file (which
// does not count, nor do memory files and shared memory). Such an image changes into a new one,
// whose libraries are the new ones, rather than start a page against newer WebKit processes.
bool libraries_replaced_on_disk(std::string_view maps, std::string_view program);

// Readers for the fields of a carried object: the value when it has the type (and range) asked
// for, else nothing.
std::optional<bool> flag(const nlohmann::json& object, const char* key);
std::optional<std::int64_t> whole(const nlohmann::json& object, const char* key, std::int64_t min, std::int64_t max);

}  // namespace kivora::carried
