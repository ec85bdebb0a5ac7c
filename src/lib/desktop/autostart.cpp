/*
 * Switches start at login on or off through a desktop entry file and reads the switch back from
 * it. config_home feeds entry_path, whose result is what state and set take; an empty path runs
 * through the chain as "no folder known", which state reads as off and set refuses. No copy of the
 * state is kept here, so a change made to the file from outside shows at the next call of state.
 */
#include "lib/desktop/autostart.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "lib/base/fs_util.h"
#include "lib/base/text.h"

namespace kivora::autostart {
namespace fs = std::filesystem;

fs::path config_home(const char* xdg_config_home, const char* home) {
  // A relative XDG_CONFIG_HOME counts as unset, as the XDG base directory rules want, and the
  // lookup moves on to HOME.
  if (xdg_config_home && *xdg_config_home && fs::path(xdg_config_home).is_absolute()) return xdg_config_home;
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".config";
  return {};
}

fs::path entry_path(const fs::path& config_home, std::string_view app_id) {
  // Without a known folder a relative path would land wherever the program was started from.
  if (config_home.empty() || !config_home.is_absolute()) return {};
  return config_home / "autostart" / (std::string(app_id) + ".desktop");
}

// The first line that switches the entry off decides; without one the answer is true, even for an
// empty text. Keys count only under [Desktop Entry], so Hidden=true in a later group changes
// nothing.
bool enabled_by_content(std::string_view text) {
  bool in_main_group = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    start = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') {
      if (nl == text.size()) break;
      continue;
    }
    if (line[0] == '[') {
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group) {
      const auto eq = line.find('=');
      if (eq != std::string_view::npos) {
        auto key = line.substr(0, eq), value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
      }
    }
    if (nl == text.size()) break;
  }
  return true;
}

bool state(const fs::path& entry) {
  if (entry.empty()) return false;
  std::ifstream in(entry, std::ios::binary);
  // This has to be told apart from an empty file, whose text would read as switched on.
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  return enabled_by_content(ss.str());
}

// The first pass refuses what cannot be written and settles whether quotes are needed; the second
// builds the text, whose escaping depends on that answer. Example: /opt/my app/100% becomes
// "/opt/my app/100%%", and an empty argument becomes "".
std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.empty();
  if (!text::valid_utf8(arg)) throw std::invalid_argument("Programmpfad ist kein gültiger UTF-8-Text");
  for (char c : arg) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      throw std::invalid_argument("Programmpfad enthält Steuerzeichen");
    if (reserved.find(c) != std::string_view::npos) quote = true;
  }
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    // Inside quotes, ", `, $ and \ take a backslash; the value's own string escaping then
    // doubles every backslash once more.
    if (quote && (c == '"' || c == '`' || c == '$')) out += "\\\\";
    // One backslash turns into four inside quotes: two for the quoting, each doubled for the
    // string value.
    if (c == '\\') out += quote ? "\\\\\\\\" : "\\\\";
    else if (c == '%') out += "%%";  // field codes
    else out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string entry_text(std::string_view product_name, const std::string& program) {
  std::string t = "[Desktop Entry]\nType=Application\n";
  t += "Name=" + std::string(product_name) + "\n";
  t += "Exec=" + exec_argument(program) + " --minimized\n";
  t += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return t;
}

void set(const fs::path& entry, bool enabled, std::string_view product_name, const std::string& program) {
  if (entry.empty()) throw std::runtime_error("Autostart-Ordner unbekannt");
  if (!enabled) {
    std::error_code ec;
    // remove does not set ec for an absent file, so switching off twice succeeds.
    fs::remove(entry, ec);
    if (ec) throw std::runtime_error("Autostart-Eintrag konnte nicht entfernt werden: " + ec.message());
    return;
  }
  // The text is built before any folder is made, so a refused program path leaves the disk
  // untouched.
  std::string text;
  try {
    text = entry_text(product_name, program);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("Autostart-Eintrag nicht möglich: ") + e.what());
  }
  std::error_code ec;
  fs::create_directories(entry.parent_path(), ec);
  if (ec) throw std::runtime_error("Autostart-Ordner konnte nicht angelegt werden: " + ec.message());
  std::string err;
  if (!fsutil::write_file_atomic(entry, text, 0644, &err))
    throw std::runtime_error("Autostart-Eintrag konnte nicht geschrieben werden: " + err);
}

}  // namespace kivora::autostart
