/*
 * Sorts an address and the way it was reached into a verdict, and what lies under the pointer into
 * menu entries; no state is kept between calls.
 */
#include "lib/page/navigation.h"

#include "lib/page/client_assets.h"
#include "lib/base/url.h"

namespace kivora {

bool is_own_origin(const std::string& uri) {
  auto u = parse_url(uri);
  // An address that does not parse counts as foreign, so a click on one yields OpenExternal. The
  // host must match exactly, and a port or user name makes it foreign too.
  return u && u->scheme == kAppScheme && u->has_authority && u->host == "app" && u->port.empty() &&
         u->username.empty() && u->password.empty();
}

NavigationVerdict decide_navigation(const std::string& uri, NavigationKind kind) {
  const bool own = is_own_origin(uri);
  switch (kind) {
    case NavigationKind::LinkClick:
      return own ? NavigationVerdict::Allow : NavigationVerdict::OpenExternal;
    case NavigationKind::NewWindow:
      // No second view ever; an outside address goes to the user's own programs.
      return own ? NavigationVerdict::Ignore : NavigationVerdict::OpenExternal;
    case NavigationKind::Other:
      return own ? NavigationVerdict::Allow : NavigationVerdict::Ignore;
  }
  // Reached only by a value outside the enumerators, which is dropped.
  return NavigationVerdict::Ignore;
}

std::vector<ContextEntry> context_menu_entries(const ContextUnderPointer& under) {
  std::vector<ContextEntry> out;
  if (under.editable) {
    out = {{EditCommand::cut, "Ausschneiden"}, {EditCommand::copy, "Kopieren"}, {EditCommand::paste, "Einfügen"},
           {EditCommand::select_all, "Alles auswählen"}};
  } else if (under.selection) {
    out = {{EditCommand::copy, "Kopieren"}, {EditCommand::select_all, "Alles auswählen"}};
  }
  // Added after either branch or neither: a link in selected text gives three entries, a link
  // alone one.
  if (under.link) out.push_back({EditCommand::copy_link, "Link kopieren"});
  return out;
}

}  // namespace kivora
