#pragma once
// Where the web view may go. The bridge cannot tell frames or origins apart, so the page must
// never leave the own origin and no other frame or view may come into being.
#include <string>
#include <vector>

namespace kivora {

enum class NavigationKind {
  LinkClick,   // the user followed a link in the main frame
  NewWindow,   // target=_blank, a modified click, or window.open()
  Other,       // script-driven, form, reload, back/forward, subframe …
};

enum class NavigationVerdict {
  Allow,         // stays in the web view
  OpenExternal,  // handed to the external opener, the web view stays
  Ignore,        // dropped
};

// Decides a navigation of the main frame (subframes are always ignored by the caller).
NavigationVerdict decide_navigation(const std::string& uri, NavigationKind kind);

// Whether `uri` is on the program's own origin.
bool is_own_origin(const std::string& uri);

// The page's context menu: none of the engine's (a desktop program offers no "Reload" of itself);
// in a text field, on selected text or on a link only what fits there, in German.
enum class EditCommand { cut, copy, paste, select_all, copy_link };
struct ContextEntry {
  EditCommand command;
  const char* label;
};
struct ContextUnderPointer {
  bool editable = false;
  bool selection = false;
  bool link = false;
};
// Empty: no menu at all.
std::vector<ContextEntry> context_menu_entries(const ContextUnderPointer& under);

}  // namespace kivora
