#include "lib/links/scan_request.h"

#include <cctype>
#include <filesystem>

#include "lib/base/text.h"
#include "lib/base/url.h"

namespace kivora {
namespace {

using text::starts_with_nocase;

bool is_web_address(std::string_view s) { return starts_with_nocase(s, "http://") || starts_with_nocase(s, "https://"); }

// A file named by a path or a file:// URI of this machine, made absolute.
ScanRequest file_request(std::string_view value, const std::string& cwd) {
  std::string path(value);
  if (starts_with_nocase(value, "file://")) {
    std::string_view rest = value.substr(7);
    // Removes the nine letters of the host but keeps the slash: "localhost/tmp/a.eml" becomes
    // "/tmp/a.eml".
    if (starts_with_nocase(rest, "localhost/")) rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return {};  // another machine's file
    // The query is cut off before decoding, so an escaped "%3F" stays part of the file name.
    const auto decoded = percent_decode(rest.substr(0, rest.find_first_of("?#")), Escapes::strict);
    if (!decoded) return {};
    path = *decoded;
  }
  if (path.empty() || path.find('\0') != std::string::npos) return {};
  std::filesystem::path p(path);
  if (p.is_relative()) {
    if (cwd.empty()) return {};
    p = std::filesystem::path(cwd) / p;
  }
  return {ScanRequest::Kind::file, p.lexically_normal().string()};
}

ScanRequest value_request(std::string_view value, const std::string& cwd) {
  if (value.empty()) return {};
  if (is_web_address(value)) return {ScanRequest::Kind::url, std::string(value)};
  return file_request(value, cwd);
}

}  // namespace

ScanRequest scan_request_of(const std::vector<std::string>& argv, const std::string& cwd) {
  // The "=" keeps longer flags that merely begin with the same letters from matching.
  const std::string with_value = std::string(kScanFlag) + "=";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == kScanClipboardFlag) return {ScanRequest::Kind::clipboard, ""};
    if (a == kScanFlag) return i + 1 < argv.size() ? value_request(argv[i + 1], cwd) : ScanRequest{};
    if (a.rfind(with_value, 0) == 0) return value_request(std::string_view(a).substr(with_value.size()), cwd);
  }
  // The desktop hands a saved mail over as the one argument.
  if (argv.size() == 2 && !argv[1].empty() && argv[1][0] != '-' && !starts_with_nocase(argv[1], "kivora:") &&
      !is_web_address(argv[1]))
    return file_request(argv[1], cwd);
  return {};
}

std::string scan_link(std::string_view url) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out = "kivora://scan?url=";
  for (const unsigned char c : url) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Each byte becomes its two hex digits, so ':' (0x3A) gives "%3A"; the unsigned loop
      // variable keeps the table index within 0 to 15 for UTF-8 bytes.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kivora
