// Sign-in, tokens, registration, address confirmation and password reset.
#include "store_internal.h"

namespace devsvc {

// A missing customer row answers 401 invalid_token, just like an unknown token. plan_grace_until
// is left out of the object when the column is null.
json Store::Impl::customer_json(int64_t cid) {
  auto st = db.prepare(
      "SELECT id, email, name, email_verified, plan_slug, plan_status, plan_grace_until, created_at, "
      "email_change_pending FROM customers WHERE id = ?");
  st.bind(1, cid);
  if (!st.step()) throw ApiError(401, "invalid_token");
  json c = {{"id", st.i64(0)},
            {"email", st.text(1)},
            {"name", st.text(2)},
            // A changed address waits for its confirmation; the account itself stays usable.
            {"email_verified", st.i64(3) != 0 && st.i64(8) == 0},
            {"plan_slug", st.text(4)},
            {"plan_status", st.text(5)},
            {"imap_quota", plan_for(st.text(4)).mailboxes},
            {"created_at", st.i64(7)}};
  if (!st.is_null(6)) c["plan_grace_until"] = st.text(6);
  return c;
}

Plan Store::Impl::plan(int64_t cid) {
  auto st = db.prepare("SELECT plan_slug FROM customers WHERE id = ?");
  st.bind(1, cid);
  if (!st.step()) throw ApiError(401, "invalid_token");
  return plan_for(st.text(0));
}

// The clear tokens go only into the reply; the table gets their hashes, so a lost token cannot be
// read back from it. Both lifetimes count from the same now, but expires_in gives the access
// token's alone. The texts are stored as passed: login and verify_email cut them to 20 and 100
// bytes first.
json Store::Impl::session_reply(int64_t cid, const std::string& platform, const std::string& device) {
  std::string access = random_token("kva_"), refresh = random_token("kvr_");
  db.run("INSERT INTO tokens (token_hash, customer_id, kind, expires_at, platform, device_name, created_at) "
         "VALUES (?, ?, 'access', ?, ?, ?, ?)",
         token_hash(access), cid, now + s.opts_.access_ttl, platform, device, now);
  db.run("INSERT INTO tokens (token_hash, customer_id, kind, expires_at, platform, device_name, created_at) "
         "VALUES (?, ?, 'refresh', ?, ?, ?, ?)",
         token_hash(refresh), cid, now + s.opts_.refresh_ttl, platform, device, now);
  return {{"ok", true},
          {"access_token", access},
          {"refresh_token", refresh},
          {"token_type", "Bearer"},
          {"expires_in", s.opts_.access_ttl},
          {"customer", customer_json(cid)}};
}

std::string Store::Impl::mail_token(int64_t cid, const std::string& kind, int64_t ttl) {
  std::string t = random_token("");
  // Cut before hashing: the link carries this short text, and use_mail_token finds the row by
  // hashing exactly what comes back.
  t = t.substr(0, 40);
  db.run("INSERT INTO mail_tokens (token_hash, customer_id, kind, expires_at) VALUES (?, ?, ?, ?)",
         token_hash(t), cid, kind, now + ttl);
  return t;
}

// Delivers nothing itself: the message becomes an outbox row, which Store::outbox lists, and a log
// line if a logger is set. An empty web_link is stored as null.
void Store::Impl::send_mail(const std::string& to, const std::string& subject, const std::string& link,
                            const std::string& web_link) {
  db.run("INSERT INTO outbox (to_addr, subject, link, web_link, created_at) VALUES (?, ?, ?, ?, ?)", to,
         subject, link, web_link.empty() ? std::optional<std::string>() : std::optional(web_link), now);
  if (s.opts_.log) s.opts_.log("outbox: to " + to + " · " + subject + " · " + link +
                               (web_link.empty() ? "" : " · " + web_link));
}

// Consumes a verification or reset code; gives the customer or raises the code's error.
int64_t Store::Impl::use_mail_token(const std::string& token, const std::string& kind, const char* invalid,
                                    const char* expired) {
  // The kind is part of the lookup, so a reset code cannot confirm an address, nor a verify code
  // set a password.
  auto st = db.prepare("SELECT customer_id, expires_at, used_at FROM mail_tokens WHERE token_hash = ? AND kind = ?");
  st.bind(1, token_hash(token)).bind(2, kind);
  // Unknown and used codes give the same error. This comes before the expiry test, so a used code
  // that has also run out is invalid, not expired.
  if (!st.step() || !st.is_null(2)) throw ApiError(400, invalid);
  // The last second still counts: a code made at 1000 with ttl 3600 works at 4600 and is refused
  // at 4601.
  if (st.i64(1) < now) throw ApiError(400, expired);
  int64_t cid = st.i64(0);
  // The row stays, and its filled used_at is what makes a second call with the same code fail.
  db.run("UPDATE mail_tokens SET used_at = ? WHERE token_hash = ?", now, token_hash(token));
  return cid;
}

namespace {
// Holds one of the hashing slots while it lives.
class HashSlot {
 public:
  // Blocks until a slot is free. The 64 in the type is only a count the semaphore must be able to
  // hold; the number of slots is set where it is constructed.
  explicit HashSlot(std::counting_semaphore<64>& slots) : slots_(slots) { slots_.acquire(); }
  ~HashSlot() { slots_.release(); }
  // A copy would release the same slot twice and let too many hashes run at once.
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;

 private:
  std::counting_semaphore<64>& slots_;
};
}  // namespace

// The slot is given back on return and on a throw alike. Call this without holding mu_, or the
// wait for a slot holds up everything else that needs mu_.
std::string Store::hash_limited(const std::string& password) {
  HashSlot slot(hashing_);
  return hash_password(password, opts_.fast_hash);
}

bool Store::check_limited(const std::string& hash, const std::string& password) {
  HashSlot slot(hashing_);
  return check_password(hash, password);
}

// Works in three stages: under mu_ the attempt is counted and the stored hash read, the slow check
// runs unlocked, and under mu_ again the row is read afresh before a session is issued.
Reply Store::login(const json& body) {
  need_object(body);
  std::string email = lower(trim(need_string(body, "email")));
  std::string password = need_string(body, "password");
  std::string platform = opt_string(body, "platform").value_or("web");
  std::string device = opt_string(body, "device_name").value_or("");
  const std::string key = "login:" + email;
  const char* kFind = "SELECT id, password_hash, email_verified, suspended FROM customers WHERE email = ?";
  // Stays empty for an unknown address, and dummy_hash_ is then checked instead. The emptiness
  // test in match must stay last: in front, it would skip the check.
  std::string hash;
  {
    std::lock_guard lock(mu_);
    if (rate_limited(key, 5, 15 * 60)) throw ApiError(429, "rate_limited");
    note_event(key);  // counted before the check, so that parallel guesses cannot slip past the limit
    auto st = db_->prepare(kFind);
    st.bind(1, email);
    if (st.step()) hash = st.text(1);
  }
  // An unknown address costs the same check as a known one: the answer time must not tell them apart.
  const bool match = check_limited(hash.empty() ? dummy_hash_ : hash, password) && !hash.empty();
  std::lock_guard lock(mu_);
  auto st = db_->prepare(kFind);
  st.bind(1, email);
  // A password changed during the check leaves the old one refused.
  if (!match || !st.step() || st.text(1) != hash) throw ApiError(401, "invalid_credentials");
  // A right password clears the count even if the account is then refused as suspended or
  // unconfirmed.
  limiter_.erase(key);
  if (st.i64(3)) throw ApiError(403, "account_suspended");
  // Tests the column alone, so a pending address change does not block sign-in, although
  // customer_json then reports email_verified as false.
  if (!st.i64(2)) throw ApiError(403, "email_not_verified");
  int64_t cid = st.i64(0);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  return {200, I.session_reply(cid, platform.substr(0, 20), device.substr(0, 100))};
}

// A refresh token works once: it is marked used and replaced by a new pair that inherits its
// platform and device name. Access tokens issued earlier are not touched and run until their own
// expiry.
Reply Store::refresh(const json& body) {
  need_object(body);
  std::string token = need_string(body, "refresh_token");
  auto st = db_->prepare("SELECT customer_id, expires_at, used_at, platform, device_name FROM tokens "
                         "WHERE token_hash = ? AND kind = 'refresh'");
  st.bind(1, token_hash(token));
  if (!st.step()) throw ApiError(401, "invalid_token");
  if (!st.is_null(2)) throw ApiError(401, "token_reused");
  if (st.i64(1) < now()) throw ApiError(401, "token_expired");
  int64_t cid = st.i64(0);
  std::string platform = st.text(3), device = st.text(4);
  // Through value_or(1), a missing customer row counts as suspended.
  if (db_->scalar("SELECT suspended FROM customers WHERE id = ?", cid).value_or(1)) throw ApiError(403, "account_suspended");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  db_->run("UPDATE tokens SET used_at = ? WHERE token_hash = ?", I.now, token_hash(token));
  return {200, I.session_reply(cid, platform, device)};
}

int64_t Store::authenticate(const std::string& header) {
  static const std::string prefix = "Bearer ";
  // The prefix must match exactly, with at least one character after it; the bare 7 characters
  // count as missing_token.
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
    throw ApiError(401, "missing_token");
  auto st = db_->prepare("SELECT t.customer_id, t.expires_at, c.suspended FROM tokens t JOIN customers c ON c.id = t.customer_id "
                         "WHERE t.token_hash = ? AND t.kind = 'access'");
  st.bind(1, token_hash(header.substr(prefix.size())));
  if (!st.step()) throw ApiError(401, "invalid_token");
  // Stricter by a second than refresh: an access token is already refused at expires_at itself.
  if (st.i64(1) <= now()) throw ApiError(401, "token_expired");
  if (st.i64(2)) throw ApiError(401, "account_suspended");
  return st.i64(0);
}

Reply Store::me(int64_t cid) {
  Impl I{*this, *db_, now()};
  return ok({{"customer", I.customer_json(cid)}});
}

// One row per fcm_token: if customer 3 registers a token and customer 5 sends it later, the row
// passes to 5 with the new platform and label but keeps its first created_at. An overlong token is
// refused, as a cut one would be useless, while the descriptive texts are just shortened.
Reply Store::add_push_device(int64_t cid, const json& body) {
  need_object(body);
  std::string token = need_string(body, "fcm_token");
  if (token.empty() || token.size() > 200) throw ApiError(400, "invalid_fcm_token");
  std::string platform = opt_string(body, "platform").value_or("");
  std::string label = opt_string(body, "device_label").value_or("");
  db_->run("INSERT INTO push_devices (customer_id, fcm_token, platform, device_label, created_at) VALUES (?, ?, ?, ?, ?) "
           "ON CONFLICT(fcm_token) DO UPDATE SET customer_id = excluded.customer_id, platform = excluded.platform, "
           "device_label = excluded.device_label",
           cid, token, platform.substr(0, 20), label.substr(0, 200), now());
  return ok();
}

Reply Store::register_customer(const json& body, const std::string& client) {
  need_object(body);
  std::string email = lower(trim(need_string(body, "email")));
  std::string password = need_string(body, "password");
  {
    std::lock_guard lock(mu_);
    if (rate_limited("register:" + client, 20, 600)) throw ApiError(429, "rate_limited");
    note_event("register:" + client);
    if (!opts_.registration_open) throw ApiError(403, "registration_disabled");
    if (!valid_email(email)) throw ApiError(400, "invalid_email");
    if (password.size() < 10 || lower(password) == email) throw ApiError(400, "weak_password");
    if (db_->scalar("SELECT 1 FROM customers WHERE email = ?", email)) throw ApiError(409, "email_taken");
  }
  // Hashing runs unlocked, so another request may take the address meanwhile; that is why the
  // check is repeated under the second lock.
  std::string hash = hash_limited(password);
  std::lock_guard lock(mu_);
  if (db_->scalar("SELECT 1 FROM customers WHERE email = ?", email)) throw ApiError(409, "email_taken");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  db_->run("INSERT INTO customers (email, password_hash, plan_slug, created_at) VALUES (?, ?, 'free', ?)", email, hash, I.now);
  // Read before mail_token and send_mail insert rows of their own.
  int64_t cid = db_->last_id();
  I.send_mail(email, "Bitte bestätige deine E-Mail-Adresse",
              "kivora://verify?token=" + I.mail_token(cid, "verify", 48 * 3600));
  return ok({{"email", email}}, 201);
}

Reply Store::verify_email(const json& body) {
  need_object(body);
  std::string token = trim(need_string(body, "token"));
  auto platform = opt_string(body, "platform");
  auto device = opt_string(body, "device_name");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  int64_t cid = I.use_mail_token(token, "verify", "invalid_token", "expired");
  db_->run("UPDATE customers SET email_verified = 1, email_change_pending = 0 WHERE id = ?", cid);
  // Only a request that names a platform is signed in at once; otherwise device_name is ignored
  // and the reply holds just the address.
  if (platform) {
    if (db_->scalar("SELECT suspended FROM customers WHERE id = ?", cid).value_or(1)) throw ApiError(403, "account_suspended");
    return {200, I.session_reply(cid, platform->substr(0, 20), device.value_or("").substr(0, 100))};
  }
  auto email = I.customer_json(cid)["email"];
  return ok({{"email", email}});
}

Reply Store::forgot_password(const json& body) {
  need_object(body);
  std::string email = lower(trim(need_string(body, "email")));
  if (rate_limited("forgot:" + email, 5, 3600)) throw ApiError(429, "rate_limited");
  note_event("forgot:" + email);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // The same answer whether or not the address is known.
  if (auto cid = db_->scalar("SELECT id FROM customers WHERE email = ?", email)) {
    // Both links carry the same code, so using either one spends it for the other.
    std::string token = I.mail_token(*cid, "reset", 3600);
    I.send_mail(email, "Passwort zurücksetzen", "kivora://reset?token=" + token,
                opts_.portal_base + "/portal/reset-password?token=" + token);
  }
  return ok();
}

Reply Store::reset_password(const json& body, const std::string& client) {
  need_object(body);
  std::string token = trim(need_string(body, "token"));
  std::string password = need_string(body, "password");
  {
    std::lock_guard lock(mu_);
    // Limited per client and per address the code belongs to: a stranger guessing codes uses up
    // only their own attempts.
    const std::string by_client = "reset-client:" + client;
    if (rate_limited(by_client, 30, 600)) throw ApiError(429, "rate_limited");
    note_event(by_client);
    auto email = db_->prepare("SELECT c.email FROM mail_tokens t JOIN customers c ON c.id = t.customer_id "
                              "WHERE t.token_hash = ? AND t.kind = 'reset'");
    email.bind(1, token_hash(token));
    // A code that matches no row counts against the client alone.
    if (email.step()) {
      const std::string by_address = "reset-address:" + email.text(0);
      if (rate_limited(by_address, 10, 600)) throw ApiError(429, "rate_limited");
      note_event(by_address);
    }
  }
  // Tested before the code is consumed, so a password that is too short does not cost the user the
  // code.
  if (password.size() < 10) throw ApiError(400, "weak_password");
  std::string hash = hash_limited(password);
  std::lock_guard lock(mu_);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // Checked only now, under the lock: of two requests hashing with the same code, the second finds
  // it used.
  int64_t cid = I.use_mail_token(token, "reset", "invalid_token", "token_expired");
  // A new password ends every session, and proves the address works.
  db_->run("UPDATE customers SET password_hash = ?, email_verified = 1 WHERE id = ?", hash, cid);
  db_->run("DELETE FROM tokens WHERE customer_id = ?", cid);
  // Must be the key that login builds, so that someone locked out by wrong guesses can sign in
  // right after the reset.
  limiter_.erase("login:" + I.customer_json(cid)["email"].get<std::string>());
  return ok();
}

}  // namespace devsvc
