/*
 * Checks two decisions about the page: which context menu entries are offered for what lies under
 * the pointer, and whether a navigation is allowed, ignored or opened outside. Both are plain
 * calls from input to result, so the tests are tables without shared state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/page/navigation.h"

namespace kivora {
namespace {

TEST(Navigation, TheContextMenuOffersOnlyWhatFitsAndNothingElsewhere) {
  // Reduces the entries to their labels in order, so the comparisons below also fix the sequence
  // of the menu.
  const auto labels = [](ContextUnderPointer under) {
    std::vector<std::string> out;
    for (const auto& e : context_menu_entries(under)) out.push_back(e.label);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(labels({}), V{}) << "no Reload, Back or Forward anywhere";
  EXPECT_EQ(labels({true, false, false}), (V{"Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"}));
  // With the first flag set, the second one changes nothing: the editing entries already include
  // copy and select all.
  EXPECT_EQ(labels({true, true, false}), (V{"Ausschneiden", "Kopieren", "Einfügen", "Alles auswählen"}));
  EXPECT_EQ(labels({false, true, false}), (V{"Kopieren", "Alles auswählen"}));
  EXPECT_EQ(labels({false, false, true}), (V{"Link kopieren"}));
  EXPECT_EQ(labels({false, true, true}), (V{"Kopieren", "Alles auswählen", "Link kopieren"}));
}

TEST(Navigation, ThePageNeverLeavesItsOrigin) {
  using K = NavigationKind;
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    K kind;
    V verdict;
  };
  // The verdict depends on address and kind together. The same https address opens outside after a
  // link click or for a new window but is ignored as Other, while the page's own address is
  // allowed except for a new window.
  const Case cases[] = {
      {"kivora-app://app/index.html", K::Other, V::Allow},
      {"kivora-app://app/index.html#/inbox", K::LinkClick, V::Allow},
      {"KIVORA-APP://app/index.html", K::Other, V::Allow},
      {"kivora-app://APP/index.html", K::Other, V::Ignore},  // hosts of custom schemes keep their case
      {"kivora-app://app/index.html", K::NewWindow, V::Ignore},  // no second view, not even our own
      {"https://app.kivora.example/portal/", K::LinkClick, V::OpenExternal},
      {"mailto:a@b.example", K::LinkClick, V::OpenExternal},  // the opener decides what it accepts
      {"https://app.kivora.example/portal/", K::NewWindow, V::OpenExternal},
      {"https://evil.example/", K::Other, V::Ignore},  // script-driven: never leaves, never opens
      {"about:blank", K::Other, V::Ignore},
      {"data:text/html,<p>x", K::Other, V::Ignore},
      {"kivora://verify?token=1", K::Other, V::Ignore},
      {"kivora-app://other/index.html", K::Other, V::Ignore},
      {"kivora-app://app.evil/index.html", K::Other, V::Ignore},
      {"kivora-app://app:1/index.html", K::Other, V::Ignore},
      {"kivora-app://user@app/index.html", K::Other, V::Ignore},
      {"", K::Other, V::Ignore},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(decide_navigation(c.uri, c.kind), c.verdict);
  }
}

}  // namespace
}  // namespace kivora
