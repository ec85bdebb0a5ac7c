/*
 * Checks that notification permission is granted by a request and lost when a document loads, and
 * that mail text is escaped for the notification body.
 */
#include <gtest/gtest.h>

#include "lib/desktop/notify_permission.h"

namespace kivora {
namespace {

TEST(NotifyPermission, GrantedOnlyAfterARequestInTheSameDocument) {
  NotifyPermission p;
  EXPECT_FALSE(p.permission());
  EXPECT_EQ(p.request(), "granted");
  EXPECT_TRUE(p.permission());
  p.document_loaded();  // a reload starts over
  EXPECT_FALSE(p.permission());
  EXPECT_EQ(p.word(), "denied");
}

TEST(NotificationBody, MarkupCharactersOfASubjectStayText) {
  EXPECT_EQ(escape_body_markup("Re: <b>Rechnung</b> & <a href=\"x\">Mahnung</a>"),
            "Re: &lt;b&gt;Rechnung&lt;/b&gt; &amp; &lt;a href=\"x\"&gt;Mahnung&lt;/a&gt;");
  // The ampersand of an existing entity is escaped again, so the reader sees the original
  // characters.
  EXPECT_EQ(escape_body_markup("Grüße &amp; mehr"), "Grüße &amp;amp; mehr");
  EXPECT_EQ(escape_body_markup(""), "");
}

}  // namespace
}  // namespace kivora
