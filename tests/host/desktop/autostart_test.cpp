/*
 * Checks switching start at login on and off through a desktop entry file. The entry's path is
 * built from the configuration folder, set writes or deletes the file, and state reads it back, so
 * an edit made by another program counts as well. The helpers that judge entry text, quote the
 * program path and pick the folder are tested on strings alone, the file operations in a temporary
 * folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "lib/desktop/autostart.h"
#include "temp_dir.h"

namespace kivora {
namespace {
using testing::TempDir;

// A key counts only inside the [Desktop Entry] group and under its full name, so HiddenX and
// NoHidden change nothing. Either key alone can switch the entry off; text with neither, even
// empty text, counts as on.
TEST(Autostart, StateFollowsTheEntryText) {
  struct Case {
    const char* text;
    bool enabled;
  } cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=kivora --minimized\n", true},
      {"[Desktop Entry]\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=true", false},  // no final newline
      {"[Desktop Entry]\n#Hidden=true\n", true},                               // a comment
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\nExec=k\n", true},     // other group
      {"[Desktop Entry]\nHiddenX=true\nNoHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart::enabled_by_content(c.text), c.enabled) << c.text;
}

TEST(Autostart, OnWritesTheEntryOffDeletesIt) {
  TempDir home;
  const auto entry = autostart::entry_path(autostart::config_home(nullptr, home.path().c_str()), "app.kivora.Desktop");
  EXPECT_EQ(entry, home.path() / ".config/autostart/app.kivora.Desktop.desktop");
  EXPECT_FALSE(autostart::state(entry));

  autostart::set(entry, true, "Kivora", "/opt/kivora/bin/kivora");
  EXPECT_TRUE(autostart::state(entry));
  const auto text = testing::read_file(entry);
  // The line breaks on both sides make this match a whole line, so quotes around the path or a
  // further argument would fail it.
  EXPECT_NE(text.find("\nExec=/opt/kivora/bin/kivora --minimized\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nName=Kivora\n"), std::string::npos);

  // The user switches it off in the desktop's start-up settings; switching on again replaces that.
  testing::write_file(entry, text + "Hidden=true\n");
  EXPECT_FALSE(autostart::state(entry));
  // The entry must be rewritten, not kept because it exists; otherwise the appended Hidden=true
  // would still hold it off.
  autostart::set(entry, true, "Kivora", "/opt/kivora/bin/kivora");
  EXPECT_TRUE(autostart::state(entry));

  autostart::set(entry, false, "Kivora", "/opt/kivora/bin/kivora");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(autostart::state(entry));
  EXPECT_NO_THROW(autostart::set(entry, false, "Kivora", "/opt/kivora/bin/kivora"));  // already off
}

// Two layers of escaping add up. Quoting puts a backslash before a quote, dollar, backtick or
// backslash, and the entry's string rules then double each backslash: a dollar ends up behind two
// backslashes, and a single backslash becomes four. A percent sign is doubled because it starts a
// field code, and needs no quotes.
TEST(Autostart, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/kivora/bin/kivora", "/opt/kivora/bin/kivora"},
      {"/home/anna/Meine Programme/kivora", "\"/home/anna/Meine Programme/kivora\""},
      {"/home/a\"b/kivora", "\"/home/a\\\\\"b/kivora\""},
      {"/home/a$b/kivora", "\"/home/a\\\\$b/kivora\""},
      {"/home/a`b/kivora", "\"/home/a\\\\`b/kivora\""},
      {"/home/a\\b/kivora", "\"/home/a\\\\\\\\b/kivora\""},
      {"/home/100%/kivora", "/home/100%%/kivora"},
      {"/home/a;b/kivora", "\"/home/a;b/kivora\""},
  };
  for (const auto& c : cases) EXPECT_EQ(autostart::exec_argument(c.path), c.exec) << c.path;
  EXPECT_THROW(autostart::exec_argument("/home/a\nb"), std::invalid_argument);
  EXPECT_THROW(autostart::exec_argument("/home/\xff\xfe/kivora"), std::invalid_argument);  // no UTF-8
  EXPECT_THROW(autostart::exec_argument("/home/\xc3/kivora"), std::invalid_argument);
}

TEST(Autostart, FailuresAreReported) {
  TempDir home;
  const auto blocked = home / "file-not-folder";
  testing::write_file(blocked, "x");
  // The folder would have to be created below a regular file, which the file system refuses.
  EXPECT_THROW(autostart::set(blocked / "autostart/k.desktop", true, "Kivora", "/k"), std::runtime_error);
  // std::invalid_argument is not a std::runtime_error, so what exec_argument throws for a line
  // break must not leave set unchanged. The refusal also has to come before a file is created.
  EXPECT_THROW(autostart::set(home / "a/k.desktop", true, "Kivora", "/bad\npath"), std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(home / "a/k.desktop"));
  EXPECT_THROW(autostart::set({}, true, "Kivora", "/k"), std::runtime_error);
}

TEST(Autostart, ConfigHomeIgnoresRelativeOrEmptyValues) {
  EXPECT_EQ(autostart::config_home("/x/cfg", "/home/a"), "/x/cfg");
  EXPECT_EQ(autostart::config_home("", "/home/a"), "/home/a/.config");
  EXPECT_EQ(autostart::config_home("rel/cfg", "/home/a"), "/home/a/.config");
  EXPECT_EQ(autostart::config_home(nullptr, nullptr), "");
}

}  // namespace
}  // namespace kivora
