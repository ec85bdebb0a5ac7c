// What the /dev/ paths show and do: the outbox, push devices, token expiry.
#include "store_internal.h"

namespace devsvc {

// An expiry of 0 makes authenticate answer token_expired rather than invalid_token. Refresh tokens
// keep their expiry, so a client can still renew its session.
void Store::expire_access_tokens() { db_->run("UPDATE tokens SET expires_at = 0 WHERE kind = 'access'"); }

// Ordered by row id, so a token that add_push_device hands to another customer keeps its place in
// the list.
json Store::push_devices() {
  auto st = db_->prepare("SELECT c.email, p.fcm_token, p.platform, p.device_label, p.created_at FROM push_devices p "
                         "JOIN customers c ON c.id = p.customer_id ORDER BY p.id");
  json items = json::array();
  while (st.step())
    items.push_back({{"email", st.text(0)}, {"fcm_token", st.text(1)}, {"platform", st.text(2)},
                     {"device_label", st.text(3)}, {"created_at", st.i64(4)}});
  return {{"ok", true}, {"items", items}};
}

json Store::outbox() {
  auto st = db_->prepare("SELECT id, to_addr, subject, link, web_link, created_at FROM outbox ORDER BY id");
  json items = json::array();
  while (st.step()) {
    json e = {{"id", st.i64(0)}, {"to", st.text(1)}, {"subject", st.text(2)}, {"link", st.text(3)}, {"created_at", st.i64(5)}};
    // The key is absent for mails without a web link, such as the one register_customer sends.
    if (!st.is_null(4)) e["web_link"] = st.text(4);
    items.push_back(e);
  }
  return {{"ok", true}, {"items", items}};
}

}  // namespace devsvc
