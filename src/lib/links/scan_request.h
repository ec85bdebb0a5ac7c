#pragma once
// What a start asks of the manual scanner: check a link, a saved mail or the clipboard's link.
// The command line's `--scan URL|FILE` and `--scan-clipboard`, and a saved mail handed over by the
// desktop ("Öffnen mit", a file path or a file:// URI as the one argument). Every way ends in the
// scanner with its fields filled; nothing is sent until the user asks for the check.
#include <string>
#include <string_view>
#include <vector>

namespace kivora {

inline constexpr const char* kScanFlag = "--scan";
inline constexpr const char* kScanClipboardFlag = "--scan-clipboard";

struct ScanRequest {
  enum class Kind { none, url, file, clipboard } kind = Kind::none;
  std::string value;  // the URL as given, or the file's absolute path
};

// The request of a start's arguments (program path first); a relative path is taken from `cwd`.
ScanRequest scan_request_of(const std::vector<std::string>& argv, const std::string& cwd);
// The kivora:// link the page opens for a URL to check: kivora://scan?url=<the URL, encoded>.
std::string scan_link(std::string_view url);

}  // namespace kivora
