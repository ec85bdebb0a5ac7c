// Mailboxes: discovery, settings, connection test and pulling new mail.
#include "store_internal.h"

namespace devsvc {

// Manages a customer's mailboxes as rows of the accounts table, from suggesting server settings
// through creating and changing them to pulling mail. imap_check judges a login from the stored
// row, and test_account and pull_account act on its answer. After a good check fetch_corpus hands
// corpus mails to ingest, and accounts.corpus_cursor remembers where the next fetch goes on.
// Create, patch, get and list all answer through account_json, so a mailbox has the same shape
// everywhere. A deleted mailbox keeps its row with status 'deleted', so code that must not touch
// it has to test for that.
json Store::Impl::account_json(Stmt& st) {
  // Column order of kAccountCols.
  json a = {{"id", st.i64(0)},
            {"label", st.is_null(1) ? json(nullptr) : json(st.text(1))},
            {"host", st.text(2)},
            {"port", st.i64(3)},
            {"encryption", st.text(4)},
            {"username", st.text(5)},
            {"status", st.text(6)},
            {"auth_type", "basic"},
            {"oauth_connected", false},
            {"has_password", st.i64(7) != 0},
            {"folder", st.text(8)},
            {"quarantine_folder", st.text(9)},
            {"auto_quarantine_min_score", st.is_null(10) ? json(nullptr) : json(st.i64(10))},
            {"last_test_ok", st.is_null(11) ? json(nullptr) : json(st.i64(11))},
            {"last_test_at", st.is_null(12) ? json(nullptr) : json(st.i64(12))},
            {"last_test_detail", st.text(13)},
            {"created_at", st.i64(14)}};
  return a;
}

json Store::Impl::account(int64_t cid, int64_t id) {
  // Matching the customer in the same query makes another customer's id look just like a missing
  // one: both answer 404. Deleted mailboxes are still found, which is why patch_account tests the
  // status itself.
  auto st = db.prepare(std::string("SELECT ") + kAccountCols + " FROM accounts WHERE id = ? AND customer_id = ?");
  st.bind(1, id).bind(2, cid);
  if (!st.step()) throw ApiError(404, "not_found");
  return account_json(st);
}

// Outcome of logging in to the mailbox with its stored settings: empty when it works.
std::pair<std::string, std::string> Store::Impl::imap_check(int64_t cid, int64_t id) {
  auto st = db.prepare(
      "SELECT host, port, has_password, password_rejected, status, folder FROM accounts WHERE id = ? AND customer_id = ?");
  st.bind(1, id).bind(2, cid);
  if (!st.step()) throw ApiError(404, "not_found");
  // Answers 409 and not 404, since the row still exists: delete_account only changes its columns.
  if (st.text(4) == "deleted") throw ApiError(409, "account_gone");
  std::string host = st.text(0);
  int64_t port = st.i64(1);
  // The host is judged before the password, so a mailbox with both problems reports
  // connect_failed. The endings .invalid and .test are reserved names that belong to no real
  // server.
  if (!valid_host(host) || host.ends_with(".invalid") || host.ends_with(".test"))
    return {"connect_failed", "Server " + host + ":" + std::to_string(port) + " nicht erreichbar."};
  if (!st.i64(2)) return {"auth_failed", "Kein Passwort hinterlegt."};
  // The flag was set by rejected_password when the password came in. The password itself is not
  // written to the row, so the flag is all there is to judge the login by.
  if (st.i64(3)) return {"auth_failed", "LOGIN fehlgeschlagen: Benutzername oder Passwort falsch."};
  return {"", "Verbindung ok: Anmeldung an " + host + " erfolgreich, Ordner " + st.text(5) + " gefunden."};
}

std::optional<int64_t> Store::Impl::account_filter(int64_t cid, const Query& q) {
  // 0 means no filter, whether it was sent or filled in as the default; list_messages then shows
  // the mail of all the customer's mailboxes.
  int64_t id = query_int(q, "account_id", 0, 0, INT64_MAX);
  if (id == 0) return std::nullopt;
  // Checked here so that an unknown mailbox, or one of another customer, gives 404 instead of an
  // empty list.
  if (!db.scalar("SELECT 1 FROM accounts WHERE id = ? AND customer_id = ?", id, cid))
    throw ApiError(404, "account_not_found");
  return id;
}

// The next `count` mails of the corpus arrive in the mailbox, the newest now and each earlier one
// `spacing` seconds before it; once the corpus is used up it comes round again as new mail.
// Gives the new mails and the ones the mailbox already had.
std::pair<int, int> Store::Impl::fetch_corpus(int64_t cid, int64_t id, int count, int64_t spacing) {
  int64_t cursor = db.scalar("SELECT corpus_cursor FROM accounts WHERE id = ?", id).value_or(0);
  const auto& all = corpus();
  int fetched = 0, known = 0;
  for (int k = 0; k < count; ++k, ++cursor) {
    // The cursor keeps counting up, and both position and round are derived from it. With 40
    // corpus mails, cursor 83 gives idx 83 % 40 = 3 and round 83 / 40 = 2. The corpus must hold at
    // least one mail, as its size is the divisor.
    size_t idx = static_cast<size_t>(cursor) % all.size();
    int64_t round = cursor / static_cast<int64_t>(all.size());
    // Round 0 uses the plain key, later rounds add a suffix such as #2. Without it ingest would
    // find the key in the mailbox and count the repeated mail as known.
    std::string key = all[idx].key + (round ? "#" + std::to_string(round) : "");
    // Mails go in oldest first: count 3 with spacing 60 gives now - 120, now - 60 and now. The
    // order matters to the scan, which counts the sender's clean mails stored so far.
    if (ingest(cid, id, all[idx], key, now - (count - 1 - k) * spacing))
      ++fetched;
    else
      ++known;
  }
  // The cursor has moved past known mails as well as new ones, so the next call goes on behind
  // them.
  db.run("UPDATE accounts SET corpus_cursor = ? WHERE id = ?", cursor, id);
  return {fetched, known};
}

Reply Store::discover(const Query& q, const std::string& client) {
  // The limit is tested before the request is noted, so a refused request does not add to the
  // count. Noting comes before the address is checked, so a request with an invalid address does
  // count.
  if (rate_limited("discover:" + client, 30, 60)) throw ApiError(429, "rate_limited");
  note_event("discover:" + client);
  // Lower case lets the table below be searched by plain equality: a domain typed as GMX.de is
  // looked up as gmx.de and gives imap.gmx.net on port 993.
  std::string email = lower(trim(query_str(q, "email")));
  if (!valid_email(email)) throw ApiError(400, "invalid_email");
  struct P {
    const char* domain;
    const char* host;
    int port;
    const char* enc;
    const char* source;
  };
  static const P providers[] = {
      {"gmail.com", "imap.gmail.com", 993, "ssl", "builtin"},
      {"googlemail.com", "imap.gmail.com", 993, "ssl", "builtin"},
      {"outlook.com", "outlook.office365.com", 993, "ssl", "builtin"},
      {"hotmail.com", "outlook.office365.com", 993, "ssl", "builtin"},
      {"live.com", "outlook.office365.com", 993, "ssl", "builtin"},
      {"web.de", "imap.web.de", 993, "ssl", "builtin"},
      {"gmx.de", "imap.gmx.net", 993, "ssl", "builtin"},
      {"gmx.net", "imap.gmx.net", 993, "ssl", "builtin"},
      {"t-online.de", "secureimap.t-online.de", 993, "ssl", "builtin"},
      {"posteo.de", "posteo.de", 993, "ssl", "builtin"},
      {"icloud.com", "imap.mail.me.com", 993, "ssl", "builtin"},
      {"me.com", "imap.mail.me.com", 993, "ssl", "builtin"},
      {"mailbox.org", "imap.mailbox.org", 993, "ssl", "builtin"},
      {"yahoo.com", "imap.mail.yahoo.com", 993, "ssl", "builtin"},
      {"firma-beispiel.de", "imap.firma-beispiel.de", 143, "tls", "autoconfig"},
      // The demo customers' own domain, so that the first-mailbox road of the demo is found too.
      {"kivora.example", "imap.kivora.example", 993, "ssl", "autoconfig"},
  };
  std::string dom = domain_of(email);
  for (const auto& p : providers) {
    // Whole domains are compared, so a subdomain of web.de is not taken for web.de itself.
    if (dom != p.domain) continue;
    return ok({{"found", true},
               {"email", email},
               {"config", {{"imap", {{"host", p.host}, {"port", p.port}, {"encryption", p.enc}}}, {"source", p.source}}}});
  }
  // An unknown domain is an ordinary answer with status 200, not an error.
  return ok({{"found", false}, {"email", email}});
}

Reply Store::list_accounts(int64_t cid) {
  Impl I{*this, *db_, now()};
  auto st = db_->prepare(std::string("SELECT ") + Impl::kAccountCols + " FROM accounts WHERE customer_id = ? ORDER BY id");
  st.bind(1, cid);
  json items = json::array();
  while (st.step()) items.push_back(I.account_json(st));
  return ok({{"items", items}, {"total", items.size()}});
}

Reply Store::get_account(int64_t cid, int64_t id) {
  Impl I{*this, *db_, now()};
  return ok({{"item", I.account(cid, id)}});
}

namespace {
void check_encryption(const std::string& e) {
  if (e != "ssl" && e != "tls" && e != "none") throw ApiError(400, "invalid_encryption");
}
void check_port(int64_t p) {
  if (p < 1 || p > 65535) throw ApiError(400, "invalid_port");
}
// Simulates the mail server's verdict on a password: one that contains "falsch" or "wrong" in any
// mix of cases is marked as rejected, and imap_check then reports auth_failed.
bool rejected_password(const std::string& pw) {
  std::string l = lower(pw);
  return l.find("falsch") != std::string::npos || l.find("wrong") != std::string::npos;
}
}  // namespace

Reply Store::create_account(int64_t cid, const json& body) {
  need_object(body);
  std::string host = lower(trim(need_string(body, "host")));
  std::string username = trim(need_string(body, "username"));
  std::string password = need_string(body, "password");
  int64_t port = opt_int(body, "port").value_or(993);
  // A port of 0 counts as not given and has to be replaced before check_port, which refuses it.
  // patch_account has no such default and answers 0 with invalid_port.
  if (port == 0) port = 993;
  std::string enc = opt_string(body, "encryption").value_or("ssl");
  if (enc.empty()) enc = "ssl";
  auto label = opt_string(body, "label");
  if (label) label = trim(*label);
  // A label made up of blanks is stored as NULL, which account_json gives back as null.
  if (label && label->empty()) label.reset();
  std::string folder = opt_string(body, "folder").value_or("INBOX");
  if (trim(folder).empty()) folder = "INBOX";
  if (host.empty()) throw ApiError(400, "missing_host");
  if (username.empty()) throw ApiError(400, "missing_username");
  if (password.empty()) throw ApiError(400, "missing_password");
  check_port(port);
  check_encryption(enc);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  Plan p = I.plan(cid);
  // Deleted mailboxes free their place in the plan: with a limit of 3, two live mailboxes and one
  // deleted one give used = 2, and the new one is accepted.
  int64_t used = db_->scalar("SELECT COUNT(*) FROM accounts WHERE customer_id = ? AND status <> 'deleted'", cid).value_or(0);
  if (used >= p.mailboxes) throw ApiError(402, "plan_limit_reached", {{"used", used}, {"limit", p.mailboxes}});
  // The same user name on another host is a different mailbox, and a deleted mailbox does not stop
  // the customer from connecting it again. The host needs no lower() here, as it was lowered on
  // input.
  if (db_->scalar("SELECT 1 FROM accounts WHERE customer_id = ? AND lower(username) = lower(?) AND host = ? AND status <> 'deleted'",
                  cid, username, host))
    throw ApiError(409, "account_exists", {{"detail", "Dieses Postfach ist bereits verbunden."}});
  db_->run("INSERT INTO accounts (customer_id, label, host, port, encryption, username, has_password, password_rejected, "
           "folder, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?)",
           cid, label, host, port, enc, username, rejected_password(password), folder, I.now);
  return ok({{"item", I.account(cid, db_->last_id())}}, 201);
}

Reply Store::patch_account(int64_t cid, int64_t id, const json& body) {
  need_object(body);
  // Fields are written one by one as they are checked. The transaction takes the earlier ones back
  // when a later one is refused: a good host sent together with port 70000 changes nothing.
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  json cur = I.account(cid, id);
  if (cur["status"] == "deleted") throw ApiError(409, "account_gone");
  // Sending the unchanged user name, or null, is accepted; a different value is refused.
  if (body.contains("username") && !body["username"].is_null() && body["username"] != cur["username"])
    throw ApiError(400, "username_immutable");
  // contains() tells a label that was not sent, which stays as it is, from one sent empty, which
  // is cleared to NULL.
  if (body.contains("label")) {
    auto label = opt_string(body, "label");
    if (label) label = trim(*label);
    if (label && label->empty()) label.reset();
    db_->run("UPDATE accounts SET label = ? WHERE id = ?", label, id);
  }
  if (auto host = opt_string(body, "host")) {
    std::string h = lower(trim(*host));
    if (h.empty()) throw ApiError(400, "missing_host");
    db_->run("UPDATE accounts SET host = ? WHERE id = ?", h, id);
  }
  if (auto port = opt_int(body, "port")) {
    check_port(*port);
    db_->run("UPDATE accounts SET port = ? WHERE id = ?", *port, id);
  }
  if (auto enc = opt_string(body, "encryption")) {
    check_encryption(*enc);
    db_->run("UPDATE accounts SET encryption = ? WHERE id = ?", *enc, id);
  }
  if (body.contains("auto_quarantine_min_score")) {
    auto aq = opt_int(body, "auto_quarantine_min_score");
    // 0 is a real threshold that a score of 0 already reaches, while an empty value stores NULL
    // and switches quarantine by score off.
    if (aq && (*aq < 0 || *aq > 100)) throw ApiError(400, "invalid_auto_quarantine_min_score");
    db_->run("UPDATE accounts SET auto_quarantine_min_score = ? WHERE id = ?", aq, id);
  }
  if (body.contains("quarantine_folder")) {
    // An empty name may be stored; quarantine() then uses kDefaultQuarantineFolder.
    std::string qf = trim(opt_string(body, "quarantine_folder").value_or(""));
    db_->run("UPDATE accounts SET quarantine_folder = ? WHERE id = ?", qf, id);
  }
  if (auto folder = opt_string(body, "folder")) {
    std::string f = trim(*folder);
    db_->run("UPDATE accounts SET folder = ? WHERE id = ?", f.empty() ? "INBOX" : f, id);
  }
  // An empty password changes nothing, so the stored password flags survive an edit of the other
  // fields. A new one also replaces the former rejection.
  if (auto pw = opt_string(body, "password"); pw && !pw->empty())
    db_->run("UPDATE accounts SET has_password = 1, password_rejected = ? WHERE id = ?", rejected_password(*pw), id);
  return ok({{"item", I.account(cid, id)}});
}

Reply Store::delete_account(int64_t cid, int64_t id) {
  Impl I{*this, *db_, now()};
  json cur = I.account(cid, id);
  // The credentials go; the mail already fetched stays with the service.
  db_->run("UPDATE accounts SET status = 'deleted', has_password = 0, password_rejected = 0 WHERE id = ?", id);
  return ok();
}

Reply Store::test_account(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto [code, detail] = I.imap_check(cid, id);
  // A paused mailbox keeps its status whatever the test says, and the result still goes into the
  // last_test columns. Any other status follows the test, to active or to error.
  db_->run("UPDATE accounts SET last_test_ok = ?, last_test_at = ?, last_test_detail = ?, "
           "status = CASE WHEN status = 'paused' THEN status ELSE ? END WHERE id = ?",
           code.empty() ? 1 : 0, I.now, detail, code.empty() ? "active" : "error", id);
  if (!code.empty()) {
    // Committed on the way out: the failed test is recorded too.
    return {422, {{"ok", false}, {"error", code}, {"detail", detail}}};
  }
  // The service starts reading a mailbox as soon as it can log in: a newly connected mailbox
  // brings the mail of its last days with the first good test, so the new customer lands in an
  // inbox with mail instead of an empty one.
  if (db_->scalar("SELECT corpus_cursor FROM accounts WHERE id = ?", id).value_or(0) == 0 &&
      !db_->scalar("SELECT 1 FROM messages WHERE account_id = ?", id))
    I.fetch_corpus(cid, id, Impl::kFirstSyncMails, 7 * 3600);
  return ok({{"detail", detail}});
}

Reply Store::pull_account(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto [code, detail] = I.imap_check(cid, id);
  if (!code.empty()) {
    // The reply below is returned and not thrown, so this change of status is kept.
    db_->run("UPDATE accounts SET status = 'error' WHERE id = ? AND status <> 'paused'", id);
    return {422, {{"ok", false}, {"error", code}, {"detail", detail}}};
  }
  // The server hands back the newest known mail again, as IMAP syncs often do.
  int duplicates = db_->scalar("SELECT 1 FROM messages WHERE account_id = ?", id) ? 1 : 0;
  auto [fetched, known] = I.fetch_corpus(cid, id, 3, 60);
  db_->run("UPDATE accounts SET status = 'active' WHERE id = ?", id);
  // scanned equals fetched because ingest scans each mail it stores unless it is told not to.
  return ok({{"fetched", fetched}, {"scanned", fetched}, {"duplicates", duplicates + known}});
}

}  // namespace devsvc
