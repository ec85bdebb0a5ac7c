#pragma once
// How the program ends: on request (tray "Beenden", Ctrl+Q, the end of the session) or with a
// restart into the same or an updated program.
#include <string>

namespace kivora::gtk {

// Writes what is pending and ends the loop with `code`. UI thread.
void request_exit(int code);
// The one restart: the loop ends (pending state written), then `program` (this program file when
// empty) starts with the restart arguments of links.h. UI thread.
void request_relaunch(const std::string& program);
// After the loop has ended and the application is gone: starts the program a restart asked for.
void relaunch_if_requested();
// The program file to start again: the running one's path or, when a package update has replaced
// it meanwhile, the file this process runs.
std::string own_program();
// Where the running program is installed, for launchers and the autostart entry: the path it was
// started from, also after a package upgrade replaced the file (whose link then reads
// "… (deleted)").
std::string installed_program();

}  // namespace kivora::gtk
