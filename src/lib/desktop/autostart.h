#pragma once
// Start at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<app-id>.desktop).
#include <filesystem>
#include <string>
#include <string_view>

namespace kivora::autostart {

// $XDG_CONFIG_HOME when absolute, else $HOME/.config. Empty when neither is usable.
std::filesystem::path config_home(const char* xdg_config_home, const char* home);

// Empty when `config_home` is (no folder known): `set` then fails with "Autostart-Ordner unbekannt".
std::filesystem::path entry_path(const std::filesystem::path& config_home, std::string_view app_id);

// Whether the entry's text starts the program: false when its [Desktop Entry] group says
// Hidden=true or X-GNOME-Autostart-enabled=false (what desktop start-up settings write to switch
// an entry off).
bool enabled_by_content(std::string_view desktop_entry_text);

// State from the file: missing or unreadable → false.
bool state(const std::filesystem::path& entry);

// When the written entry does not read back as a program the desktop can start (GIO takes a path
// with "%" for a field code, for example): the entry is removed again and the switch stays off.
inline constexpr const char* kUnreadableEntry =
    "Autostart nicht möglich: Der Programmpfad enthält Zeichen, die der Desktop im Autostart-Eintrag nicht lesen kann.";

// One Exec argument, quoted and escaped by the desktop entry rules when it needs it.
// Throws std::invalid_argument for text that no Exec line can carry (control characters, text that
// is no UTF-8, which every desktop entry must be).
std::string exec_argument(std::string_view arg);

// The entry's text for `program`, which is started with the single argument --minimized.
std::string entry_text(std::string_view product_name, const std::string& program);

// On: write the entry atomically (replacing one); off: delete it. Throws std::runtime_error with a
// German text on failure.
void set(const std::filesystem::path& entry, bool enabled, std::string_view product_name,
         const std::string& program);

}  // namespace kivora::autostart
