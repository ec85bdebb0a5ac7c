// The demo's stand-in for a newsletter sender's own unsubscribe page: plain HTML that says what it
// is, so that nobody takes it for the sender's site.
#pragma once

#include <optional>
#include <string>

#include "store.h"

namespace devsvc {

// The whole page; without a page record, the "no such page" answer.
std::string unsub_page_html(const std::optional<Store::UnsubPage>& page);

// What the page may load and where its form may go: nothing but itself.
constexpr const char* kUnsubPagePolicy = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'";

}  // namespace devsvc
