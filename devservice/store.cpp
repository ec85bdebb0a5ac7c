/*
 * Runs the state of a mail-protection service on one SQLite database and answers its API calls:
 * customers, sessions, mailboxes, fetched mail, rules, actions, unsubscribes and scan quotas. A
 * typical request checks its body, opens a transaction and builds an Impl, which carries the
 * database and one clock reading through the helpers. Mail is drawn from a built-in corpus, judged
 * by the customer's rules and otherwise by the scanner, and may be quarantined or purged in the
 * same step. Refusals travel as ApiError and undo the transaction, so failures that must stay
 * recorded are returned as replies instead.
 */
#include "store.h"

#include <sodium.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <set>

#include "corpus.h"
#include "scanner.h"

namespace devsvc {

namespace {

// Times are Unix seconds, except plan_grace_until and scan_usage.day, which hold UTC day text.
// Mailboxes and mails are removed by flag (status 'deleted', deleted, trashed), so queries must
// filter on these. scan_reasons, sender_suggestion and llm_feedback hold JSON text. actions keeps
// its own copies of subject, sender and verdict and has no foreign key to messages. llm_cache has
// no customer column, so it is shared by all customers.
const char* kSchema = R"SQL(
CREATE TABLE customers (
  id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL, email_verified INTEGER NOT NULL DEFAULT 0,
  plan_slug TEXT NOT NULL DEFAULT 'free', plan_status TEXT NOT NULL DEFAULT 'active',
  plan_grace_until TEXT, suspended INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
CREATE TABLE tokens (
  token_hash TEXT PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, expires_at INTEGER NOT NULL, used_at INTEGER, platform TEXT, device_name TEXT,
  created_at INTEGER NOT NULL);
CREATE TABLE mail_tokens (
  token_hash TEXT PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, expires_at INTEGER NOT NULL, used_at INTEGER);
CREATE TABLE outbox (
  id INTEGER PRIMARY KEY, to_addr TEXT NOT NULL, subject TEXT NOT NULL, link TEXT NOT NULL,
  web_link TEXT, created_at INTEGER NOT NULL);
CREATE TABLE push_devices (
  id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  fcm_token TEXT NOT NULL UNIQUE, platform TEXT NOT NULL, device_label TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE accounts (
  id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  label TEXT, host TEXT NOT NULL, port INTEGER NOT NULL, encryption TEXT NOT NULL, username TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'active', has_password INTEGER NOT NULL DEFAULT 0,
  password_rejected INTEGER NOT NULL DEFAULT 0, folder TEXT NOT NULL DEFAULT 'INBOX',
  quarantine_folder TEXT NOT NULL DEFAULT '', auto_quarantine_min_score INTEGER,
  last_test_ok INTEGER, last_test_at INTEGER, last_test_detail TEXT NOT NULL DEFAULT '',
  created_at INTEGER NOT NULL, corpus_cursor INTEGER NOT NULL DEFAULT 0);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  account_id INTEGER NOT NULL REFERENCES accounts(id), message_key TEXT NOT NULL,
  from_addr TEXT NOT NULL, from_name TEXT NOT NULL, subject TEXT NOT NULL, body TEXT NOT NULL,
  body_preview TEXT NOT NULL, received_at INTEGER NOT NULL, fetched_at INTEGER NOT NULL,
  folder TEXT NOT NULL DEFAULT 'INBOX', attachments INTEGER NOT NULL DEFAULT 0, pdf INTEGER NOT NULL DEFAULT 0,
  list_unsub INTEGER NOT NULL DEFAULT 0, unsub_mode TEXT NOT NULL DEFAULT '', manual_url TEXT NOT NULL DEFAULT '',
  gone_on_server INTEGER NOT NULL DEFAULT 0,
  scan_verdict TEXT, scan_score INTEGER, scan_status TEXT NOT NULL DEFAULT 'pending',
  scan_reasons TEXT NOT NULL DEFAULT '[]', sender_suggestion TEXT, body_fingerprint TEXT NOT NULL,
  quarantine_action_id INTEGER, llm_feedback TEXT, trashed INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0, UNIQUE(account_id, message_key));
CREATE INDEX messages_by_customer ON messages(customer_id, deleted, received_at);
CREATE INDEX messages_by_fingerprint ON messages(customer_id, body_fingerprint);
CREATE TABLE rules (
  id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  kind TEXT NOT NULL, match_type TEXT NOT NULL, pattern TEXT NOT NULL, note TEXT NOT NULL DEFAULT '',
  action TEXT NOT NULL, created_at INTEGER NOT NULL);
CREATE TABLE actions (
  id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  account_id INTEGER, message_id INTEGER, action TEXT NOT NULL, status TEXT NOT NULL, actor TEXT NOT NULL,
  subject_snap TEXT NOT NULL, from_addr_snap TEXT NOT NULL, verdict_snap TEXT, verdict_score_snap INTEGER,
  created_at INTEGER NOT NULL, undone_at INTEGER, undo_until INTEGER, error_detail TEXT NOT NULL DEFAULT '',
  origin_folder TEXT);
CREATE TABLE unsubs (
  id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE,
  from_addr_lc TEXT NOT NULL, api_status TEXT NOT NULL, manual_url TEXT, counted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE scan_usage (
  customer_id INTEGER NOT NULL REFERENCES customers(id) ON DELETE CASCADE, day TEXT NOT NULL,
  used INTEGER NOT NULL, PRIMARY KEY (customer_id, day));
CREATE TABLE llm_cache (fingerprint TEXT PRIMARY KEY);
)SQL";

const char* kDropAll = R"SQL(
PRAGMA foreign_keys = OFF;
DROP TABLE IF EXISTS llm_cache; DROP TABLE IF EXISTS scan_usage; DROP TABLE IF EXISTS unsubs;
DROP TABLE IF EXISTS actions; DROP TABLE IF EXISTS rules; DROP TABLE IF EXISTS messages;
DROP TABLE IF EXISTS accounts; DROP TABLE IF EXISTS push_devices; DROP TABLE IF EXISTS outbox;
DROP TABLE IF EXISTS mail_tokens; DROP TABLE IF EXISTS tokens; DROP TABLE IF EXISTS customers;
PRAGMA foreign_keys = ON;
)SQL";

// Used when a mailbox names no quarantine folder of its own. The choice is made at the moment of
// the move and written to the mail, so a later change of the setting does not affect mails moved
// before.
const std::string kDefaultQuarantineFolder = "Kivora-Quarantäne";

// Writes two lowercase digits per byte, high half first, so byte 0x3f becomes "3f" and n bytes
// give 2n characters. Stored token hashes have this form and are compared as text, so a change of
// case or order would invalidate them.
std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// 32 random bytes become 64 hex digits after the prefix. The result is the plain token for the
// client; it has to go through token_hash before it is stored or looked up.
std::string random_token(const char* prefix) {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  return std::string(prefix) + hex(b, sizeof b);
}

// Tokens are kept only as hashes: a copy of the database gives no usable session.
std::string token_hash(const std::string& token) {
  // No key and no salt are used, because the lookup needs the same token to give the same hash
  // every time. That makes token_hash usable as a primary key.
  unsigned char out[32];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return hex(out, sizeof out);
}

// The returned string holds the salt and the cost settings along with the hash. A hash made with
// the fast setting therefore still verifies after the option changes, and check_password needs no
// such flag.
std::string hash_password(const std::string& pw, bool fast) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, pw.data(), pw.size(),
                        fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

// Salt and cost are read from the stored hash, so a check takes about as long as making that hash
// did. A malformed hash counts as a mismatch.
bool check_password(const std::string& hash, const std::string& pw) {
  return crypto_pwhash_str_verify(hash.c_str(), pw.data(), pw.size()) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Blank or empty input has to leave here: with npos as the start, substr would throw.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Always UTC, whatever the time zone of the machine: 0 gives "1970-01-01T00:00:00Z".
std::string iso_time(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The first ten characters of the ISO text are the date, so 86400 gives "1970-01-02". As the day
// is a UTC day, daily scan quotas roll over at midnight UTC.
std::string day_of(int64_t t) { return iso_time(t).substr(0, 10); }

// Breaks the time into UTC fields, sets the first day at 00:00:00 and converts back with timegm,
// the UTC counterpart of gmtime_r. Any moment of 15 March gives 1 March, 00:00:00 UTC. The monthly
// unsubscribe allowance counts from here.
int64_t month_start(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return static_cast<int64_t>(timegm(&tm));
}

bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s.]+$)");
  return e.size() <= 254 && std::regex_match(e, re);
}

// At least two labels are needed, and none may start or end with a hyphen: "imap.web.de" passes,
// "localhost" and "-a.de" do not. A mailbox can be saved with a host that fails this; imap_check
// then reports it as unreachable.
bool valid_host(const std::string& h) {
  static const std::regex re(R"(^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$)");
  return h.size() <= 253 && std::regex_match(h, re);
}

// --- request body access: wrong types are refused, never coerced ---------------------------

const json& need_object(const json& body) {
  // Arrays, strings and null are refused before any key is looked up. The body is handed back by
  // reference, so the result lives no longer than the argument; callers here use only the check.
  if (!body.is_object()) throw ApiError(400, "invalid_body");
  return body;
}

// A missing key and an explicit null both give nullopt, while an empty string counts as a value.
// Callers that must tell null from missing, such as patch_account, ask contains() first. The error
// code is built from the key, so a number under "label" gives "invalid_label".
std::optional<std::string> opt_string(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ApiError(400, std::string("invalid_") + key);
  return it->get<std::string>();
}

// Only missing and null are refused. An empty string gets through, so callers that need content
// test for it themselves.
std::string need_string(const json& body, const char* key) {
  auto v = opt_string(body, key);
  if (!v) throw ApiError(400, std::string("missing_") + key);
  return *v;
}

// Whole numbers written as floats are accepted: 993.0 gives 993, while 993.5 does not survive the
// round trip through an integer and is refused. Number text such as "993" is refused as well.
std::optional<int64_t> opt_int(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  throw ApiError(400, std::string("invalid_") + key);
}

// Only JSON true and false count; 0, 1 and "true" are refused.
std::optional<bool> opt_bool(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw ApiError(400, std::string("invalid_") + key);
  return it->get<bool>();
}

// The two bounds act differently: a value below min is an error, one above max is cut down. With a
// range of 1 to 100, "500" gives 100 and "0" gives a 400. A missing or empty parameter gives the
// default, which is not checked against the range.
int64_t query_int(const Query& q, const char* key, int64_t def, int64_t min, int64_t max) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return def;
  const std::string& s = it->second;
  // At most twelve digits are let through, so the stoll below can neither overflow nor meet text
  // that is no number.
  static const std::regex re(R"(^-?\d{1,12}$)");
  if (!std::regex_match(s, re)) throw ApiError(400, std::string("invalid_") + key);
  int64_t v = std::stoll(s);
  if (v < min) throw ApiError(400, std::string("invalid_") + key);
  return std::min(v, max);
}

std::string query_str(const Query& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? "" : it->second;
}

// Takes the body by value and adds "ok" to it, so callers list only their own fields. Replies that
// report a failure without throwing are built by hand, because this would mark them as successful.
Reply ok(json body = json::object(), int status = 200) {
  body["ok"] = true;
  return {status, std::move(body)};
}

json parse_or(const std::optional<std::string>& s, json fallback) {
  if (!s) return fallback;
  // With exceptions switched off, malformed text yields a discarded value, which is turned into
  // the fallback. One bad JSON column therefore does not make a whole list fail.
  auto j = json::parse(*s, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

// The field order is a contract: Impl::rules fills it by position from its SELECT, and insert_rule
// does the same from its arguments. Most fields are strings, so swapping two of them would compile
// and mix up the data.
struct RuleRow {
  int64_t id;
  std::string kind, match_type, pattern, note, action;
  int64_t created_at;
};

// A smaller number is more specific: address 0, domain 1, and the three text searches share 2, so
// among those only kind and age decide.
int specificity(const std::string& mt) {
  if (mt == "from_addr") return 0;
  if (mt == "from_domain") return 1;
  return 2;
}

// Matches the domain itself and its subdomains. For "mail.bank.de" and "bank.de" the sizes are 12
// and 7, so index 4 must be a dot, and it is; "mybank.de" has a "y" in that place and fails. The
// size test comes first because the subtractions would wrap around for a shorter domain.
bool domain_matches(const std::string& dom, const std::string& pattern) {
  return dom == pattern || (dom.size() > pattern.size() &&
                            dom.compare(dom.size() - pattern.size(), pattern.size(), pattern) == 0 &&
                            dom[dom.size() - pattern.size() - 1] == '.');
}

// Compares without regard to case by lowering both sides, so text patterns may be stored as the
// customer typed them. An unknown match type matches nothing.
bool rule_matches(const RuleRow& r, const std::string& from_addr, const std::string& from_name,
                  const std::string& subject, const std::string& preview) {
  const std::string p = lower(r.pattern);
  if (r.match_type == "from_addr") return lower(trim(from_addr)) == p;
  if (r.match_type == "from_domain") return domain_matches(domain_of(from_addr), p);
  if (r.match_type == "from_name_contains") return lower(from_name).find(p) != std::string::npos;
  if (r.match_type == "subject_contains") return lower(subject).find(p) != std::string::npos;
  // Searches the stored preview, not the full body, so text beyond the cut of preview_of cannot
  // trigger a rule.
  if (r.match_type == "body_contains") return lower(preview).find(p) != std::string::npos;
  return false;
}

// created_at goes out as ISO text here, while messages, actions and mailboxes report their times
// as Unix seconds.
json rule_json(const RuleRow& r) {
  return {{"id", r.id},         {"kind", r.kind},     {"match_type", r.match_type},
          {"pattern", r.pattern}, {"note", r.note},   {"action", r.action},
          {"created_at", iso_time(r.created_at)}};
}

}  // namespace

// The result refers to a static table and stays valid for the life of the program. Where a limit
// is tested with ">= 0" (rules, unsubs_month, retention_days), a negative number means no limit.
const Plan& plan_for(const std::string& slug) {
  static const std::vector<Plan> plans = {
      {"free", 1, 10, 5, 10, 30},     {"trial", 1, -1, -1, 25, -1}, {"solo", 1, -1, -1, 50, -1},
      {"plus", 5, -1, -1, 100, -1},   {"pro", 25, -1, -1, 500, -1}, {"test", 25, -1, -1, 1000, -1},
  };
  for (const auto& p : plans)
    if (p.slug == slug) return p;
  // An unknown slug gets the first entry, so "free" has to stay at the front of the table.
  return plans.front();
}

// Everything that needs the database and the clock together.
struct Store::Impl {
  // Both references are borrowed: an Impl is built on the stack for one request and must not
  // outlive the store. It is filled by position as {store, db, now}, so the order of these three
  // fields matters.
  Store& s;
  Db& db;
  // Read once per request, so the timestamps, expiries and windows worked out within it agree with
  // each other even if the clock moves on meanwhile.
  int64_t now;

  // Newest rule first. deciding_rule and sender_rules replace a match only for a better one, so
  // this order makes the newest rule win a tie.
  std::vector<RuleRow> rules(int64_t cid) {
    auto st = db.prepare(
        "SELECT id, kind, match_type, pattern, note, action, created_at FROM rules WHERE customer_id = ? "
        "ORDER BY id DESC");
    st.bind(1, cid);
    std::vector<RuleRow> out;
    while (st.step())
      out.push_back({st.i64(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.i64(6)});
    return out;
  }

  // The rule deciding a mail: the most specific match, a blacklist before a whitelist.
  std::optional<RuleRow> deciding_rule(int64_t cid, const std::string& from_addr, const std::string& from_name,
                                       const std::string& subject, const std::string& preview) {
    // Held as a copy, because the vector returned by rules() is gone once the loop ends.
    std::optional<RuleRow> best;
    for (auto& r : rules(cid)) {
      if (!rule_matches(r, from_addr, from_name, subject, preview)) continue;
      if (!best) {
        best = r;
        continue;
      }
      int a = specificity(r.match_type), b = specificity(best->match_type);
      // Specificity is compared before kind. A whitelist for one address beats a blacklist for its
      // domain, but a blacklist for the domain beats a whitelist for the same domain. If both are
      // equal, the rule found first stays, which is the newest.
      if (a < b || (a == b && r.kind == "blacklist" && best->kind != "blacklist")) best = r;
    }
    return best;
  }

  // Rule ids that block or allow a sender address as such (address or domain rules).
  std::pair<std::optional<int64_t>, std::optional<int64_t>> sender_rules(const std::vector<RuleRow>& rs,
                                                                         const std::string& addr) {
    std::optional<int64_t> block, allow;
    // 9 lies above every value of specificity, so the first match is taken. After that the strict
    // "<" lets only a more specific rule replace it. Block and allow are tracked apart, so a
    // sender can have both.
    int block_spec = 9, allow_spec = 9;
    const std::string a = lower(trim(addr));
    for (const auto& r : rs) {
      if (r.match_type != "from_addr" && r.match_type != "from_domain") continue;
      // The empty strings stand for name, subject and preview. The filter above leaves only
      // address and domain rules, which do not look at them.
      if (!rule_matches(r, a, "", "", "")) continue;
      int sp = specificity(r.match_type);
      if (r.kind == "blacklist" && sp < block_spec) block = r.id, block_spec = sp;
      if (r.kind == "whitelist" && sp < allow_spec) allow = r.id, allow_spec = sp;
    }
    return {block, allow};
  }

  // imap_quota is worked out from the plan and not stored, so it follows a change of plan_slug at
  // once. plan_grace_until is left out when unset instead of being sent as null.
  json customer_json(int64_t cid) {
    auto st = db.prepare(
        "SELECT id, email, name, email_verified, plan_slug, plan_status, plan_grace_until, created_at "
        "FROM customers WHERE id = ?");
    st.bind(1, cid);
    // The id normally comes from a token, so a missing row is answered like a bad token and not
    // with a 404.
    if (!st.step()) throw ApiError(401, "invalid_token");
    json c = {{"id", st.i64(0)},
              {"email", st.text(1)},
              {"name", st.text(2)},
              {"email_verified", st.i64(3) != 0},
              {"plan_slug", st.text(4)},
              {"plan_status", st.text(5)},
              {"imap_quota", plan_for(st.text(4)).mailboxes},
              {"created_at", st.i64(7)}};
    if (!st.is_null(6)) c["plan_grace_until"] = st.text(6);
    return c;
  }

  Plan plan(int64_t cid) {
    auto st = db.prepare("SELECT plan_slug FROM customers WHERE id = ?");
    st.bind(1, cid);
    if (!st.step()) throw ApiError(401, "invalid_token");
    return plan_for(st.text(0));
  }

  // Issues an access and a refresh token that share platform and device. Only their hashes are
  // stored, so this reply is the one chance to hand out the plain values. Callers hold a
  // transaction, so a failure cannot leave half a pair behind.
  json session_reply(int64_t cid, const std::string& platform, const std::string& device) {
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

  // Makes a one-time code that lives for ttl seconds. The kind is stored with it and asked for
  // again in use_mail_token, so a "verify" code cannot be used to reset a password.
  std::string mail_token(int64_t cid, const std::string& kind, int64_t ttl) {
    std::string t = random_token("");
    // Shortens the 64 hex digits to 40, which is 20 random bytes, for a shorter link. The cut has
    // to come before hashing, since the hash must be that of the code the customer receives.
    t = t.substr(0, 40);
    db.run("INSERT INTO mail_tokens (token_hash, customer_id, kind, expires_at) VALUES (?, ?, ?, ?)",
           token_hash(t), cid, kind, now + ttl);
    return t;
  }

  // Nothing leaves the service: the mail becomes an outbox row and, if a logger is set, a log line
  // with the link. An empty web_link is stored as NULL, which outbox() later takes as a sign to
  // omit the field.
  void send_mail(const std::string& to, const std::string& subject, const std::string& link,
                 const std::string& web_link = "") {
    db.run("INSERT INTO outbox (to_addr, subject, link, web_link, created_at) VALUES (?, ?, ?, ?, ?)", to,
           subject, link, web_link.empty() ? std::optional<std::string>() : std::optional(web_link), now);
    if (s.opts_.log) s.opts_.log("outbox: to " + to + " · " + subject + " · " + link +
                                 (web_link.empty() ? "" : " · " + web_link));
  }

  // Consumes a verification or reset code; gives the customer or raises the code's error.
  int64_t use_mail_token(const std::string& token, const std::string& kind, const char* invalid,
                         const char* expired) {
    auto st = db.prepare("SELECT customer_id, expires_at, used_at FROM mail_tokens WHERE token_hash = ? AND kind = ?");
    st.bind(1, token_hash(token)).bind(2, kind);
    // An unknown code, a code of the other kind and a used code all get the same answer. The use
    // is tested before the expiry, so a code that is both used and too old is reported as invalid.
    if (!st.step() || !st.is_null(2)) throw ApiError(400, invalid);
    if (st.i64(1) < now) throw ApiError(400, expired);
    int64_t cid = st.i64(0);
    // Marks the code inside the caller's transaction. If a later step of the request throws, the
    // mark is undone too and the code can be used again.
    db.run("UPDATE mail_tokens SET used_at = ? WHERE token_hash = ?", now, token_hash(token));
    return cid;
  }

  // --- accounts --------------------------------------------------------------------------

  json account_json(Stmt& st) {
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
  // account_json reads these columns by position. A new column goes at the end, together with its
  // index there; inserting one in the middle shifts every later field.
  static constexpr const char* kAccountCols =
      "id, label, host, port, encryption, username, status, has_password, folder, quarantine_folder, "
      "auto_quarantine_min_score, last_test_ok, last_test_at, last_test_detail, created_at";

  // A mailbox of another customer gives the same 404 as one that does not exist. Disconnected
  // mailboxes are still found, so callers that change something have to look at status themselves.
  json account(int64_t cid, int64_t id) {
    auto st = db.prepare(std::string("SELECT ") + kAccountCols + " FROM accounts WHERE id = ? AND customer_id = ?");
    st.bind(1, id).bind(2, cid);
    if (!st.step()) throw ApiError(404, "not_found");
    return account_json(st);
  }

  // Outcome of logging in to the mailbox with its stored settings: empty when it works.
  std::pair<std::string, std::string> imap_check(int64_t cid, int64_t id) {
    // No network is involved; the outcome follows from the stored settings alone, so the same
    // mailbox gives the same result until it is edited. The first part is an error code, empty on
    // success; the second is a text for the customer in either case.
    auto st = db.prepare(
        "SELECT host, port, has_password, password_rejected, status, folder FROM accounts WHERE id = ? AND customer_id = ?");
    st.bind(1, id).bind(2, cid);
    if (!st.step()) throw ApiError(404, "not_found");
    if (st.text(4) == "deleted") throw ApiError(409, "account_gone");
    std::string host = st.text(0);
    int64_t port = st.i64(1);
    // Reachability is judged before the password, as in a real login, so a mailbox with a bad host
    // and a bad password reports the host. Hosts under .invalid and .test give a dependable way to
    // provoke a connection failure.
    if (!valid_host(host) || host.ends_with(".invalid") || host.ends_with(".test"))
      return {"connect_failed", "Server " + host + ":" + std::to_string(port) + " nicht erreichbar."};
    if (!st.i64(2)) return {"auth_failed", "Kein Passwort hinterlegt."};
    // password_rejected was set from the password when it was saved, since the password itself is
    // not stored.
    if (st.i64(3)) return {"auth_failed", "LOGIN fehlgeschlagen: Benutzername oder Passwort falsch."};
    return {"", "Verbindung ok: Anmeldung an " + host + " erfolgreich, Ordner " + st.text(5) + " gefunden."};
  }

  // --- messages --------------------------------------------------------------------------

  static constexpr const char* kMsgCols =
      "id, account_id, from_addr, from_name, subject, received_at, fetched_at, folder, scan_verdict, "
      "scan_score, scan_status, scan_reasons, quarantine_action_id, attachments, body_fingerprint, "
      "body_preview, llm_feedback, sender_suggestion, list_unsub";

  // Reads the columns of kMsgCols by position. The rules are passed in so that a list loads them
  // once instead of once per row.
  json message_json(Stmt& st, const std::vector<RuleRow>& rs) {
    int64_t cid_dummy = 0;
    (void)cid_dummy;
    std::string fp = st.text(14);
    // Counts the customer's mails with the same fingerprint, over all mailboxes and including this
    // one, so three copies each report 3. Purged mails do not count, but trashed ones do.
    int64_t campaign = db.scalar("SELECT COUNT(*) FROM messages m JOIN messages o ON o.customer_id = m.customer_id "
                                 "AND o.body_fingerprint = m.body_fingerprint WHERE m.id = ? AND o.deleted = 0",
                                 st.i64(0))
                           .value_or(1);
    json sugg = parse_or(st.opt_text(17), nullptr);
    if (sugg.is_object()) {
      // The suggestion is hidden only in the reply and stays in the row. If the customer deletes
      // the rule later, it shows up again.
      auto [block, allow] = sender_rules(rs, st.text(2));
      if (block || allow) sugg = nullptr;  // already decided by a rule
    }
    int attachments = static_cast<int>(st.i64(13));
    // date_hdr is received_at less seven seconds, written as UTC text, while the other times stay
    // in seconds. A mail without a verdict sends null for verdict and score, which differs from a
    // score of 0.
    json m = {{"id", st.i64(0)},
              {"account_id", st.i64(1)},
              {"from_addr", st.text(2)},
              {"from_name", st.text(3)},
              {"subject", st.text(4)},
              {"received_at", st.i64(5)},
              {"date_hdr", iso_time(st.i64(5) - 7)},
              {"fetched_at", st.i64(6)},
              {"folder", st.text(7)},
              {"scan_verdict", st.is_null(8) ? json(nullptr) : json(st.text(8))},
              {"scan_score", st.is_null(9) ? json(nullptr) : json(st.i64(9))},
              {"scan_status", st.text(10)},
              {"scan_reasons", parse_or(st.text(11), json::array())},
              {"quarantine_action_id", st.is_null(12) ? json(nullptr) : json(st.i64(12))},
              {"has_attachments", attachments > 0},
              {"attachment_count", attachments},
              {"campaign_count", std::max<int64_t>(campaign, 1)},
              {"body_fingerprint", fp},
              {"body_preview", st.text(15)},
              {"llm_feedback", parse_or(st.opt_text(16), nullptr)},
              {"sender_suggestion", sugg},
              {"has_unsub", st.i64(18) != 0}};
    return m;
  }

  // Purged and trashed mails are answered as not found, just like mails of other customers.
  json message(int64_t cid, int64_t id) {
    auto st = db.prepare(std::string("SELECT ") + kMsgCols +
                         " FROM messages WHERE id = ? AND customer_id = ? AND deleted = 0 AND trashed = 0");
    st.bind(1, id).bind(2, cid);
    if (!st.step()) throw ApiError(404, "not_found");
    return message_json(st, rules(cid));
  }

  // A snapshot of a mail and the mailbox settings that decide what may be done to it. It does not
  // follow later updates, which lets log_action still see the folder from before a move. An empty
  // verdict means not scanned yet; no aq_threshold means automatic quarantine is off.
  struct MsgFacts {
    int64_t id, account_id;
    std::string from_addr, from_name, subject, body, preview, verdict, folder, acct_status, quarantine_folder;
    std::optional<int64_t> score, quarantine_action_id, aq_threshold;
    int attachments;
    bool pdf, list_unsub, gone;
  };

  // The SELECT list has to keep the order of the MsgFacts fields, because the result is filled by
  // position. Some callers use this only for its 404, to make sure that the mail exists and
  // belongs to the customer.
  MsgFacts facts(int64_t cid, int64_t id) {
    auto st = db.prepare(
        "SELECT m.id, m.account_id, m.from_addr, m.from_name, m.subject, m.body, m.body_preview, "
        "COALESCE(m.scan_verdict, ''), m.folder, a.status, a.quarantine_folder, m.scan_score, "
        "m.quarantine_action_id, a.auto_quarantine_min_score, m.attachments, m.pdf, m.list_unsub, "
        "m.gone_on_server FROM messages m JOIN accounts a ON a.id = m.account_id "
        "WHERE m.id = ? AND m.customer_id = ? AND m.deleted = 0 AND m.trashed = 0");
    st.bind(1, id).bind(2, cid);
    if (!st.step()) throw ApiError(404, "not_found");
    return {st.i64(0),     st.i64(1),     st.text(2),    st.text(3),     st.text(4),           st.text(5),
            st.text(6),    st.text(7),    st.text(8),    st.text(9),     st.text(10),          st.opt_i64(11),
            st.opt_i64(12), st.opt_i64(13), static_cast<int>(st.i64(14)), st.i64(15) != 0, st.i64(16) != 0,
            st.i64(17) != 0};
  }

  // Moving or deleting mail needs a working IMAP login on the message's mailbox.
  void require_connection(int64_t cid, const MsgFacts& m, const std::string& action, const std::string& actor,
                          int64_t at) {
    auto [code, detail] = imap_check(cid, m.account_id);
    if (code.empty()) return;
    // The failed attempt is logged just before the throw. The entry survives only if the exception
    // is caught before it leaves the transaction, as logged_failure and the catch blocks in ingest
    // and seed arrange.
    log_action(cid, m, action, "failed", actor, std::nullopt, "Verbindung zum Mail-Server fehlgeschlagen: " + detail, at);
    throw ApiError(502, "connect_failed", {{"detail", detail}});
  }

  // Copies subject, sender and verdict into the entry, so the history stays readable when the mail
  // changes or goes. origin_folder takes the folder from m, so m has to be read before the mail is
  // moved; undo_action puts the mail back there.
  int64_t log_action(int64_t cid, const MsgFacts& m, const std::string& action, const std::string& status,
                     const std::string& actor, std::optional<int64_t> undo_until, const std::string& error_detail,
                     int64_t at) {
    db.run("INSERT INTO actions (customer_id, account_id, message_id, action, status, actor, subject_snap, "
           "from_addr_snap, verdict_snap, verdict_score_snap, created_at, undo_until, error_detail, origin_folder) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           cid, m.account_id, m.id, action, status, actor, m.subject, m.from_addr,
           m.verdict.empty() ? std::optional<std::string>() : std::optional(m.verdict), m.score, at, undo_until,
           error_detail, m.folder);
    return db.last_id();
  }

  // Moves a mail into quarantine; gives the action id or raises the message-action code.
  int64_t quarantine(int64_t cid, int64_t id, const std::string& actor, int64_t at) {
    // The state is checked before the connection: a mail already in quarantine or a removed
    // mailbox is refused without leaving a failed action in the log.
    MsgFacts m = facts(cid, id);
    if (m.quarantine_action_id) throw ApiError(409, "already_quarantined");
    if (m.acct_status == "deleted") throw ApiError(409, "account_gone");
    require_connection(cid, m, "quarantine", actor, at);
    if (m.gone) {
      int64_t aid = log_action(cid, m, "quarantine", "failed", actor, std::nullopt,
                               "Mail nicht mehr auf dem Server (UID unbekannt).", at);
      (void)aid;
      throw ApiError(409, "source_mail_gone");
    }
    // The undo window is 86400 seconds, one day, counted from the given time and not from the
    // clock. An action seeded as three days old is thus past its window from the start. The entry
    // is written first because its id goes into the mail below, and while m still holds the old
    // folder.
    int64_t aid = log_action(cid, m, "quarantine", "done", actor, at + 86400, "", at);
    std::string folder = m.quarantine_folder.empty() ? kDefaultQuarantineFolder : m.quarantine_folder;
    db.run("UPDATE messages SET quarantine_action_id = ?, folder = ? WHERE id = ?", aid, folder, id);
    return aid;
  }

  // Has no undo window. The row is only flagged, so its message_key still tells ingest that the
  // mail is known, and a later pull does not bring it back.
  int64_t purge(int64_t cid, int64_t id, const std::string& actor, int64_t at) {
    MsgFacts m = facts(cid, id);
    if (m.acct_status == "deleted") throw ApiError(409, "account_gone");
    require_connection(cid, m, "purge", actor, at);
    int64_t aid = log_action(cid, m, "purge", "done", actor, std::nullopt, "", at);
    // Clearing the quarantine link also ends the undo of an earlier quarantine, since undo_action
    // looks for a mail that still points to it.
    db.run("UPDATE messages SET deleted = 1, quarantine_action_id = NULL WHERE id = ?", id);
    return aid;
  }

  // Scans a stored mail (rules first) and records the outcome; gives the deciding rule, if any.
  std::optional<RuleRow> scan_stored(int64_t cid, int64_t id) {
    MsgFacts m = facts(cid, id);
    // A matching rule settles the mail alone: the scanner does not run, the AI cache is not
    // touched and no suggestion is made. The reasons then name the rule by number, so the customer
    // can find it.
    auto rule = deciding_rule(cid, m.from_addr, m.from_name, m.subject, m.preview);
    std::string verdict;
    int score = 0;
    json reasons = json::array();
    json suggestion = nullptr;
    if (rule && rule->kind == "whitelist") {
      verdict = "clean";
      reasons.push_back({{"rule", "customer_whitelist"},
                         {"description", "Deine Whitelist-Regel #" + std::to_string(rule->id) + " (" +
                                             rule->match_type + ": " + rule->pattern + ") lässt die Mail durch."},
                         {"score", 0}});
    } else if (rule) {
      verdict = "dangerous";
      score = 100;
      reasons.push_back({{"rule", "customer_blacklist"},
                         {"description", "Deine Blacklist-Regel #" + std::to_string(rule->id) + " (" +
                                             rule->match_type + ": " + rule->pattern + ") trifft zu."},
                         {"score", 100}});
    } else {
      ScanInput in;
      in.from_addr = m.from_addr;
      in.from_name = m.from_name;
      in.subject = m.subject;
      in.body = m.body;
      in.attachments = m.attachments;
      in.pdf = m.pdf;
      in.list_unsub = m.list_unsub;
      // Counts the sender's other clean mails in all mailboxes of the customer, purged ones
      // included. Only mails received no later than this one count, so rescanning an old mail is
      // not swayed by what came after it.
      in.known_clean_mails = static_cast<int>(
          db.scalar("SELECT COUNT(*) FROM messages WHERE customer_id = ? AND lower(from_addr) = lower(?) "
                    "AND id <> ? AND scan_verdict = 'clean' AND received_at <= (SELECT received_at FROM messages WHERE id = ?)",
                    cid, m.from_addr, id, id)
              .value_or(0));
      std::string fp = body_fingerprint(m.body);
      // Has to be asked before the insert below, or each mail would find its own entry and seem to
      // be cached. On a rescan the entry from the first scan is there, so llm_cached is true.
      in.llm_cached = db.scalar("SELECT 1 FROM llm_cache WHERE fingerprint = ?", fp).has_value();
      db.run("INSERT OR IGNORE INTO llm_cache (fingerprint) VALUES (?)", fp);
      ScanOutput out = scan_mail(in);
      verdict = out.verdict;
      score = out.score;
      reasons = out.reasons;
      // Proposes a block for a faked sender at any score, or for a score of 80 and more. A
      // whitelist entry is proposed for a clean mail with at least one earlier clean mail. In all
      // other cases, such as a suspicious mail with 60 points and no faked sender, nothing is
      // proposed.
      if (out.spoof || score >= 80) {
        suggestion = {{"kind", "blacklist"},
                      {"from_addr", lower(trim(m.from_addr))},
                      {"reason_text", out.spoof ? "Der Absender gibt sich als jemand anderes aus. Künftige Mails "
                                                  "von dieser Adresse direkt blockieren?"
                                                : "Diese Mail ist eindeutig gefährlich. Künftige Mails von "
                                                  "dieser Adresse direkt blockieren?"}};
      } else if (verdict == "clean" && in.known_clean_mails >= 1) {
        suggestion = {{"kind", "whitelist"},
                      {"from_addr", lower(trim(m.from_addr))},
                      {"reason_text", "Von diesem Absender kommen regelmäßig unauffällige Mails. Als sicher merken?"}};
      }
    }
    // Overwrites the whole earlier result. With no suggestion the column becomes NULL, so a rescan
    // also removes an outdated one.
    db.run("UPDATE messages SET scan_verdict = ?, scan_score = ?, scan_status = 'done', scan_reasons = ?, "
           "sender_suggestion = ? WHERE id = ?",
           verdict, score, reasons.dump(),
           suggestion.is_null() ? std::optional<std::string>() : std::optional(suggestion.dump()), id);
    return rule;
  }

  // A new mail arrives in a mailbox: store, scan, then let rules and the threshold act on it.
  std::optional<int64_t> ingest(int64_t cid, int64_t account_id, const CorpusMail& c, const std::string& key,
                                int64_t received_at, bool scan = true) {
    // Gives nullopt for a mail this mailbox already has, which pull_account counts as a duplicate.
    // Purged and trashed rows count as known too. Without this test the insert would break the
    // UNIQUE constraint.
    if (db.scalar("SELECT 1 FROM messages WHERE account_id = ? AND message_key = ?", account_id, key)) return std::nullopt;
    // fetched_at is at least received_at, so a mail never appears to be fetched before it arrived.
    db.run("INSERT INTO messages (customer_id, account_id, message_key, from_addr, from_name, subject, body, "
           "body_preview, received_at, fetched_at, attachments, pdf, list_unsub, unsub_mode, manual_url, "
           "gone_on_server, body_fingerprint) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
           cid, account_id, key, c.from_addr, c.from_name, c.subject, c.body, preview_of(c.body), received_at,
           std::max(received_at, now - 1), c.attachments, c.pdf, c.list_unsub, c.unsub_mode, c.manual_url,
           c.gone_on_server, body_fingerprint(c.body));
    int64_t id = db.last_id();
    // Without a scan the mail keeps the status 'pending' and has no verdict. Rules and the
    // threshold do not act on it either.
    if (!scan) return id;
    auto rule = scan_stored(cid, id);
    if (rule && rule->kind == "blacklist") {
      if (rule->action == "purge")
        purge(cid, id, "auto", received_at + 5);
      else
        try {
          // The automatic action is dated five seconds after arrival, so mails seeded with old
          // dates get matching old entries. If the move is refused, the mail stays stored with its
          // verdict.
          quarantine(cid, id, "auto", received_at + 5);
        } catch (const ApiError&) {
        }
      return id;
    }
    // A whitelist match ends here, before the threshold is looked at. This matters for a threshold
    // of 0: a whitelisted mail scores 0, and 0 >= 0 would send it to quarantine.
    if (rule) return id;
    // Read again because scan_stored has just written the score. The threshold itself counts, so a
    // score of 80 with a threshold of 80 is moved.
    auto f = facts(cid, id);
    if (f.aq_threshold && f.score && *f.score >= *f.aq_threshold) {
      try {
        quarantine(cid, id, "auto", received_at + 5);
      } catch (const ApiError&) {
        // A mail the server no longer has stays where it is; the failed action is logged.
      }
    }
    return id;
  }

  int64_t count_rules(int64_t cid) { return db.scalar("SELECT COUNT(*) FROM rules WHERE customer_id = ?", cid).value_or(0); }

  // Refuses when the number of rules has reached the limit: with a limit of 10 the tenth rule
  // still goes in and the eleventh gets a 402. insert_rule makes no such test, so this has to run
  // before it, in the same transaction.
  void check_rule_limit(int64_t cid) {
    Plan p = plan(cid);
    int64_t used = count_rules(cid);
    if (p.rules >= 0 && used >= p.rules)
      throw ApiError(402, "plan_limit_reached", {{"used", used}, {"limit", p.rules}});
  }

  // Stores what it is given, with no check for duplicates, limits or case. Address patterns must
  // arrive trimmed and in lower case, or find_rule will miss them later.
  RuleRow insert_rule(int64_t cid, const std::string& kind, const std::string& mt, const std::string& pattern,
                      const std::string& note, const std::string& action) {
    db.run("INSERT INTO rules (customer_id, kind, match_type, pattern, note, action, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
           cid, kind, mt, pattern, note, action, now);
    return {db.last_id(), kind, mt, pattern, note, action, now};
  }

  // Compares the pattern exactly, including case, which works because create_rule and block_sender
  // store addresses in lower case. Note and action are ignored, so a purge rule for an address
  // also counts as an existing block.
  std::optional<int64_t> find_rule(int64_t cid, const std::string& kind, const std::string& mt, const std::string& pattern) {
    return db.scalar("SELECT id FROM rules WHERE customer_id = ? AND kind = ? AND match_type = ? AND pattern = ?", cid,
                     kind, mt, pattern);
  }

  // Each attempt is a row of its own, and the one with the highest id is the current state. The
  // address must be trimmed and in lower case, the form in which rows are written.
  std::optional<json> last_unsub(int64_t cid, const std::string& addr_lc) {
    auto st = db.prepare("SELECT api_status, manual_url, created_at FROM unsubs WHERE customer_id = ? AND from_addr_lc = ? "
                         "ORDER BY id DESC LIMIT 1");
    st.bind(1, cid).bind(2, addr_lc);
    if (!st.step()) return std::nullopt;
    return json{{"api_status", st.text(0)},
                {"manual_url", st.is_null(1) ? json(nullptr) : json(st.text(1))},
                {"at", st.i64(2)}};
  }

  // counted marks the attempts that use up the monthly allowance. Rows are only added, so the
  // history of a sender stays and last_unsub picks the newest.
  void record_unsub(int64_t cid, const std::string& addr_lc, const std::string& status,
                    const std::optional<std::string>& url, bool counted) {
    db.run("INSERT INTO unsubs (customer_id, from_addr_lc, api_status, manual_url, counted, created_at) VALUES (?, ?, ?, ?, ?, ?)",
           cid, addr_lc, status, url, counted, now);
  }

  // A missing or empty account_id and 0 all mean every mailbox. Checking the owner here turns a
  // foreign mailbox into a 404 instead of an empty list. Disconnected mailboxes are accepted,
  // since their mail is kept.
  std::optional<int64_t> account_filter(int64_t cid, const Query& q) {
    int64_t id = query_int(q, "account_id", 0, 0, INT64_MAX);
    if (id == 0) return std::nullopt;
    if (!db.scalar("SELECT 1 FROM accounts WHERE id = ? AND customer_id = ?", id, cid))
      throw ApiError(404, "account_not_found");
    return id;
  }
};

// ============================================================================================

Store::Store(StoreOptions opts) : opts_(std::move(opts)) {
  // Must come before the hashing and random functions, which seed() already needs. A second store
  // in the same process gets 1 for "already initialised", so only negative values are failures.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  db_ = std::make_unique<Db>(opts_.db_path);
  // The presence of the customers table decides. An existing database keeps its data and is not
  // seeded again, whatever the seed option says now.
  bool fresh = !db_->scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'customers'");
  if (fresh) {
    create_schema();
    seed();
  }
}

Store::~Store() = default;

// All expiries, quotas and rate windows take their time from here, so changing clock_offset_ moves
// them together.
int64_t Store::now() const { return static_cast<int64_t>(std::time(nullptr)) + clock_offset_; }

void Store::create_schema() { db_->exec(kSchema); }

// Brings the store back to its starting state. The clock offset is cleared before seeding, so the
// ages of the demo data are counted from the real time and not from a shifted one.
void Store::reset() {
  db_->exec(kDropAll);
  create_schema();
  limiter_.clear();
  clock_offset_ = 0;
  seed();
}

// A sliding window that only asks; note_event does the counting, so each caller decides what is an
// event. Entries are in order of time, hence dropping old ones from the front is enough. With max
// 5 and a window of 900 seconds, a sixth try is refused until the oldest of five events is 900
// seconds old. The counters live in memory and do not survive a restart.
bool Store::rate_limited(const std::string& key, int max, int64_t window) {
  auto& q = limiter_[key];
  int64_t t = now();
  while (!q.empty() && q.front() <= t - window) q.pop_front();
  return static_cast<int>(q.size()) >= max;
}

void Store::note_event(const std::string& key) { limiter_[key].push_back(now()); }

// Expects empty tables, since the demo addresses are unique and a second run would fail.
// Everything happens in one transaction, so a failure leaves no half-filled demo behind.
void Store::seed() {
  if (opts_.seed != "demo") return;
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  const int64_t t = I.now;
  // One hash for every seeded customer: hashing is deliberately slow, and resets happen often in tests.
  static std::map<std::string, std::string> cache;
  // A reference into the cache, so the hash made below is stored there. An empty entry means that
  // this password has not been hashed in this process yet.
  auto& pw = cache[opts_.demo_password];
  if (pw.empty()) pw = hash_password(opts_.demo_password, opts_.fast_hash);

  auto customer = [&](const char* email, const char* name, const char* plan, bool verified, bool suspended) {
    db_->run("INSERT INTO customers (email, name, password_hash, email_verified, plan_slug, suspended, created_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             email, name, pw, verified, plan, suspended, t - 200 * 86400);
    return db_->last_id();
  };
  int64_t demo = customer("demo@kivora.example", "Mara Demo", "plus", true, false);
  customer("neu@kivora.example", "", "free", true, false);
  int64_t open = customer("offen@kivora.example", "", "free", false, false);
  customer("gesperrt@kivora.example", "Gesperrtes Konto", "free", true, true);
  int64_t canceled = customer("gekuendigt@kivora.example", "Kai Gekündigt", "solo", true, false);
  // The grace date is stored as day text without a time, two weeks ahead of the seeding.
  db_->run("UPDATE customers SET plan_status = 'canceled', plan_grace_until = ? WHERE id = ?", day_of(t + 14 * 86400), canceled);
  I.send_mail("offen@kivora.example", "Bitte bestätige deine E-Mail-Adresse",
              "kivora://verify?token=" + I.mail_token(open, "verify", 48 * 3600));

  // All demo mailboxes belong to the first demo customer. The corpus cursor starts at
  // seed_count(), so the first pull delivers mail that the seeding has not placed yet. A
  // disconnected mailbox gets no password, as after delete_account.
  auto account = [&](const char* label, const char* host, int port, const char* enc, const char* user,
                     std::optional<int64_t> aq, const char* status) {
    db_->run("INSERT INTO accounts (customer_id, label, host, port, encryption, username, status, has_password, "
             "auto_quarantine_min_score, last_test_ok, last_test_at, last_test_detail, created_at, corpus_cursor) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 'Verbindung ok.', ?, ?)",
             demo, label, host, port, enc, user, status, std::string(status) != "deleted", aq, t - 3600,
             t - 120 * 86400, static_cast<int64_t>(seed_count()));
    return db_->last_id();
  };
  int64_t privat = account("Privat", "imap.web.de", 993, "ssl", "mara.demo@web.de", std::nullopt, "active");
  // Only this mailbox has a threshold, so seeded mails with a score of 80 or more that land here
  // are quarantined without a user action.
  int64_t arbeit = account("Arbeit", "imap.firma-beispiel.de", 143, "tls", "m.demo@firma-beispiel.de", 80, "active");
  account("Altes Konto", "imap.gmx.net", 993, "ssl", "mara.alt@gmx.de", std::nullopt, "deleted");

  // Rules first, so that they act on the seeded mail as they would on new mail.
  auto rule = [&](const char* kind, const char* mt, const char* pattern, const char* note, const char* action,
                  int64_t age) {
    db_->run("INSERT INTO rules (customer_id, kind, match_type, pattern, note, action, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
             demo, kind, mt, pattern, note, action, t - age);
  };
  // Whitelist rules carry an action because the column demands one, but ingest acts on it only for
  // blacklists.
  rule("whitelist", "from_domain", "firma-beispiel.de", "Arbeitgeber", "quarantine", 90 * 86400);
  rule("whitelist", "from_addr", "gerda.hoffmann@web.de", "Oma", "quarantine", 60 * 86400);
  rule("blacklist", "from_addr", "deals@mega-deals-24.top", "Gewinnspiel-Spam", "quarantine", 20 * 86400);
  rule("blacklist", "from_domain", "m1crosoft-office365.xyz", "Gefälschtes Microsoft", "purge", 10 * 86400);

  static const std::set<std::string> work = {"work-meeting", "cold-seo", "invoice-fake", "phish-ceo",
                                             "cold-agency", "phish-microsoft", "service-github"};
  // These mails are stored without a scan, so the demo also shows the pending state.
  static const std::set<std::string> pending = {"personal-kita", "nl-ikea"};
  const auto& all = corpus();
  // Oldest first, so that "known sender" and cache effects build up as they would over time.
  for (size_t i = seed_count(); i-- > 0;) {
    const auto& c = all[i];
    // Index 0 is 17 minutes old. Index 10 is 50 hours, 17 minutes and (70 % 50) = 20 minutes old,
    // 50 hours 37 minutes in all. The uneven part stays below 50 minutes and the step is 5 hours,
    // so a higher index is always older.
    int64_t age = static_cast<int64_t>(i) * 5 * 3600 + 17 * 60 + static_cast<int64_t>(i * 7) % 50 * 60;
    int64_t acct = work.count(c.key) ? arbeit : privat;
    I.ingest(demo, acct, c, c.key, t - age, !pending.count(c.key));
    // The same mail reaches the second mailbox ten minutes later. Both copies share a fingerprint,
    // so the demo has a campaign that spans two mailboxes.
    if (c.key == "phish-sparkasse") I.ingest(demo, arbeit, c, c.key, t - age + 600);
  }

  // History: a user quarantine still undoable, one whose window closed, one undone, one failed.
  auto msg_id = [&](const char* key) {
    // A key can exist once per mailbox; the lowest id is the copy that was stored first.
    return db_->scalar("SELECT id FROM messages WHERE message_key = ? AND customer_id = ? ORDER BY id LIMIT 1", key, demo);
  };
  // Two hours old, so 22 hours of the undo window remain at the time of seeding.
  if (auto id = msg_id("phish-paypal")) I.quarantine(demo, *id, "user", t - 2 * 3600);
  if (auto id = msg_id("phish-dhl")) I.quarantine(demo, *id, "user", t - 3 * 86400);
  if (auto id = msg_id("invoice-fake")) {
    try {
      // Written as history by hand, because undo_action would stamp the current time: moved 26
      // hours ago, undone an hour later. The mail may already have been moved by the threshold of
      // its mailbox; quarantine then refuses, and the catch lets the seeding go on.
      int64_t aid = I.quarantine(demo, *id, "user", t - 26 * 3600);
      db_->run("UPDATE actions SET status = 'undone', undone_at = ? WHERE id = ?", t - 25 * 3600, aid);
      db_->run("UPDATE messages SET quarantine_action_id = NULL, folder = 'INBOX' WHERE id = ?", *id);
      // The facts are read again after the update, so the entry records the mail as it is after
      // the undo, back in INBOX.
      I.log_action(demo, I.facts(demo, *id), "undo_quarantine", "done", "user", std::nullopt, "", t - 25 * 3600);
    } catch (const ApiError&) {
    }
  }
  if (auto id = msg_id("phish-apple")) {
    try {
      // If the mail is no longer on its server, the failed action is logged before the exception.
      // Catching it here keeps the transaction going, so the entry stays in the history.
      I.quarantine(demo, *id, "user", t - 5 * 3600);
    } catch (const ApiError&) {
    }
  }

  // Newsletter outcomes, so that every unsubscribe state shows up.
  auto unsub = [&](const char* addr, const char* status, const char* url, int64_t age) {
    // All seeded attempts are marked as counted, so those that fall in the current month use up
    // allowance.
    db_->run("INSERT INTO unsubs (customer_id, from_addr_lc, api_status, manual_url, counted, created_at) VALUES (?, ?, ?, ?, 1, ?)",
             demo, addr, status, url ? std::optional<std::string>(url) : std::nullopt, t - age);
  };
  unsub("newsletter@news.zalando.de", "unsubscribed", nullptr, 40 * 86400);
  unsub("newsletter@heise.de", "needs_manual", "https://www.heise.de/newsletter/manage", 9 * 86400);
  unsub("deals@mega-deals-24.top", "blocked", nullptr, 20 * 86400);
  unsub("noreply@medium.com", "failed", nullptr, 4 * 86400);
  unsub("news@ikea.com", "unknown", nullptr, 2 * 86400);
  unsub("newsletter@bahn.de", "smtp_not_configured", nullptr, 86400);
  db_->run("INSERT INTO scan_usage (customer_id, day, used) VALUES (?, ?, 3)", demo, day_of(t));
}

// --- session ---------------------------------------------------------------------------------

Reply Store::login(const json& body) {
  need_object(body);
  // Trimmed and put in lower case exactly as at registration, because the query below compares the
  // address as it stands.
  std::string email = lower(trim(need_string(body, "email")));
  std::string password = need_string(body, "password");
  std::string platform = opt_string(body, "platform").value_or("web");
  std::string device = opt_string(body, "device_name").value_or("");
  std::string key = "login:" + email;
  // Asked before the password is checked, so after five failures in 15 minutes the right password
  // is refused too, and no slow hash is computed.
  if (rate_limited(key, 5, 15 * 60)) throw ApiError(429, "rate_limited");
  auto st = db_->prepare("SELECT id, password_hash, email_verified, suspended FROM customers WHERE email = ?");
  st.bind(1, email);
  // An unknown address and a wrong password give the same code and both count as failures. The
  // order matters: the hash may only be read once step() has found a row.
  if (!st.step() || !check_password(st.text(1), password)) {
    note_event(key);
    throw ApiError(401, "invalid_credentials");
  }
  // A right password clears the failures even if the login is refused below. The reasons
  // "suspended" and "not verified" are given only to someone who knows the password.
  limiter_.erase(key);
  if (st.i64(3)) throw ApiError(403, "account_suspended");
  if (!st.i64(2)) throw ApiError(403, "email_not_verified");
  int64_t cid = st.i64(0);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  return {200, I.session_reply(cid, platform.substr(0, 20), device.substr(0, 100))};
}

Reply Store::refresh(const json& body) {
  need_object(body);
  std::string token = need_string(body, "refresh_token");
  auto st = db_->prepare("SELECT customer_id, expires_at, used_at, platform, device_name FROM tokens "
                         "WHERE token_hash = ? AND kind = 'refresh'");
  st.bind(1, token_hash(token));
  if (!st.step()) throw ApiError(401, "invalid_token");
  // A refresh token works once. Its row is kept after use, so a second use can be told apart from
  // an unknown token, and this is tested before the expiry.
  if (!st.is_null(2)) throw ApiError(401, "token_reused");
  if (st.i64(1) < now()) throw ApiError(401, "token_expired");
  int64_t cid = st.i64(0);
  std::string platform = st.text(3), device = st.text(4);
  // A missing customer row counts as suspended.
  if (db_->scalar("SELECT suspended FROM customers WHERE id = ?", cid).value_or(1)) throw ApiError(403, "account_suspended");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // The old token is used up and the new pair created in one transaction. If issuing fails, the
  // client can still use the token it has. The earlier access token is left to run out by itself.
  db_->run("UPDATE tokens SET used_at = ? WHERE token_hash = ?", I.now, token_hash(token));
  return {200, I.session_reply(cid, platform, device)};
}

// Turns the Authorization header into a customer id. The scheme is compared exactly, with its case
// and one space, and a header that holds only the scheme counts as missing.
int64_t Store::authenticate(const std::string& header) {
  static const std::string prefix = "Bearer ";
  if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
    throw ApiError(401, "missing_token");
  auto st = db_->prepare("SELECT t.customer_id, t.expires_at, c.suspended FROM tokens t JOIN customers c ON c.id = t.customer_id "
                         "WHERE t.token_hash = ? AND t.kind = 'access'");
  st.bind(1, token_hash(header.substr(prefix.size())));
  if (!st.step()) throw ApiError(401, "invalid_token");
  // The token is already invalid in the second of its expiry, whereas a refresh token still works
  // in that second.
  if (st.i64(1) <= now()) throw ApiError(401, "token_expired");
  // Suspension is looked up on each request, so it ends running sessions at once.
  if (st.i64(2)) throw ApiError(401, "account_suspended");
  return st.i64(0);
}

// Refresh tokens are left alone, so clients get "token_expired" and can renew their session.
void Store::expire_access_tokens() { db_->run("UPDATE tokens SET expires_at = 0 WHERE kind = 'access'"); }

Reply Store::me(int64_t cid) {
  Impl I{*this, *db_, now()};
  return ok({{"customer", I.customer_json(cid)}});
}

Reply Store::add_push_device(int64_t cid, const json& body) {
  need_object(body);
  std::string token = need_string(body, "fcm_token");
  if (token.empty() || token.size() > 200) throw ApiError(400, "invalid_fcm_token");
  std::string platform = opt_string(body, "platform").value_or("");
  std::string label = opt_string(body, "device_label").value_or("");
  // The device token is unique over all customers. If someone else signs in on the same device,
  // the row moves to that customer, so the former one no longer gets its messages. created_at
  // keeps the time of the first registration.
  db_->run("INSERT INTO push_devices (customer_id, fcm_token, platform, device_label, created_at) VALUES (?, ?, ?, ?, ?) "
           "ON CONFLICT(fcm_token) DO UPDATE SET customer_id = excluded.customer_id, platform = excluded.platform, "
           "device_label = excluded.device_label",
           cid, token, platform.substr(0, 20), label.substr(0, 200), now());
  return ok();
}

// Not limited to one customer: lists every registered device with the address of its owner.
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
    if (!st.is_null(4)) e["web_link"] = st.text(4);
    items.push_back(e);
  }
  return {{"ok", true}, {"items", items}};
}

Reply Store::register_customer(const json& body, const std::string& client) {
  need_object(body);
  std::string email = lower(trim(need_string(body, "email")));
  std::string password = need_string(body, "password");
  if (rate_limited("register:" + client, 20, 600)) throw ApiError(429, "rate_limited");
  // Each attempt counts, refused ones included, so a client has 20 tries in ten minutes whatever
  // their outcome.
  note_event("register:" + client);
  if (!opts_.registration_open) throw ApiError(403, "registration_disabled");
  if (!valid_email(email)) throw ApiError(400, "invalid_email");
  // The length is counted in bytes, so letters such as "ä" count as two in UTF-8. The comparison
  // ignores case, so the address with other capitals is refused as well.
  if (password.size() < 10 || lower(password) == email) throw ApiError(400, "weak_password");
  if (db_->scalar("SELECT 1 FROM customers WHERE email = ?", email)) throw ApiError(409, "email_taken");
  // Done before the transaction opens, because hashing is slow and would otherwise hold the
  // transaction open.
  std::string hash = hash_password(password, opts_.fast_hash);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // email_verified keeps its default of 0, so login refuses until the code mailed below, valid for
  // 48 hours, has been used.
  db_->run("INSERT INTO customers (email, password_hash, plan_slug, created_at) VALUES (?, ?, 'free', ?)", email, hash, I.now);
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
  db_->run("UPDATE customers SET email_verified = 1 WHERE id = ?", cid);
  // The platform decides the kind of answer: a client that names one is logged in at once, any
  // other gets only the address back.
  if (platform) {
    // The exception also undoes the two writes above, so the code stays unused and the address
    // unverified.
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
  // Counted per address, known or not, so the limit does not reveal which addresses have an
  // account.
  note_event("forgot:" + email);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // The same answer whether or not the address is known.
  if (auto cid = db_->scalar("SELECT id FROM customers WHERE email = ?", email)) {
    // Valid for one hour. Earlier reset codes are not withdrawn, so each works until it is used or
    // runs out.
    std::string token = I.mail_token(*cid, "reset", 3600);
    I.send_mail(email, "Passwort zurücksetzen", "kivora://reset?token=" + token,
                opts_.portal_base + "/portal/reset-password?token=" + token);
  }
  return ok();
}

Reply Store::reset_password(const json& body) {
  need_object(body);
  std::string token = trim(need_string(body, "token"));
  std::string password = need_string(body, "password");
  // One counter for all callers, unlike the limits kept per address or client: 30 attempts in ten
  // minutes altogether. It is asked before the password is hashed.
  if (rate_limited("reset", 30, 600)) throw ApiError(429, "rate_limited");
  note_event("reset");
  if (password.size() < 10) throw ApiError(400, "weak_password");
  std::string hash = hash_password(password, opts_.fast_hash);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  int64_t cid = I.use_mail_token(token, "reset", "invalid_token", "token_expired");
  // A new password ends every session, and proves the address works.
  db_->run("UPDATE customers SET password_hash = ?, email_verified = 1 WHERE id = ?", hash, cid);
  // Removes access and refresh tokens alike, so every device has to log in with the new password.
  db_->run("DELETE FROM tokens WHERE customer_id = ?", cid);
  // Clears the failed logins, so a customer locked out by wrong passwords can log in right after
  // the reset.
  limiter_.erase("login:" + I.customer_json(cid)["email"].get<std::string>());
  return ok();
}

// --- mailboxes ---------------------------------------------------------------------------------

Reply Store::discover(const Query& q, const std::string& client) {
  if (rate_limited("discover:" + client, 30, 60)) throw ApiError(429, "rate_limited");
  note_event("discover:" + client);
  std::string email = lower(trim(query_str(q, "email")));
  if (!valid_email(email)) throw ApiError(400, "invalid_email");
  struct P {
    const char* domain;
    const char* host;
    int port;
    const char* enc;
    const char* source;
  };
  // Looked up by exact domain, so a subdomain of a listed provider is not found. The source tells
  // the client whether the settings come from this list or count as found by autoconfig.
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
  };
  std::string dom = domain_of(email);
  for (const auto& p : providers) {
    if (dom != p.domain) continue;
    return ok({{"found", true},
               {"email", email},
               {"config", {{"imap", {{"host", p.host}, {"port", p.port}, {"encryption", p.enc}}}, {"source", p.source}}}});
  }
  // An unknown provider is a normal answer with status 200, not an error; the client then has to
  // ask for the settings.
  return ok({{"found", false}, {"email", email}});
}

Reply Store::list_accounts(int64_t cid) {
  Impl I{*this, *db_, now()};
  // Disconnected mailboxes are listed too, with the status 'deleted', because their mail is still
  // there.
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
// Stands in for the answer of a real mail server: a password containing "falsch" or "wrong" in any
// case is treated as rejected, so "Wrong123" provokes a login failure. The result is stored as a
// flag when the password is set, and imap_check reads it.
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
  // Port 0 and an empty encryption are treated like missing fields and get the defaults 993 and
  // "ssl". A negative port is not, and fails in check_port.
  if (port == 0) port = 993;
  std::string enc = opt_string(body, "encryption").value_or("ssl");
  if (enc.empty()) enc = "ssl";
  auto label = opt_string(body, "label");
  if (label) label = trim(*label);
  // A blank label becomes NULL, so there is a single form for "no label".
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
  // Disconnected mailboxes do not count, so deleting one frees its place in the plan.
  int64_t used = db_->scalar("SELECT COUNT(*) FROM accounts WHERE customer_id = ? AND status <> 'deleted'", cid).value_or(0);
  if (used >= p.mailboxes) throw ApiError(402, "plan_limit_reached", {{"used", used}, {"limit", p.mailboxes}});
  // The same login on the same host counts as the same mailbox, whatever the case of the user
  // name. Deleted ones are skipped, so a mailbox can be connected again as a new row.
  if (db_->scalar("SELECT 1 FROM accounts WHERE customer_id = ? AND lower(username) = lower(?) AND host = ? AND status <> 'deleted'",
                  cid, username, host))
    throw ApiError(409, "account_exists", {{"detail", "Dieses Postfach ist bereits verbunden."}});
  // The password is not stored, only that there is one and whether it counts as rejected. No login
  // is tried here; a rejected password shows up at the first test or pull.
  db_->run("INSERT INTO accounts (customer_id, label, host, port, encryption, username, has_password, password_rejected, "
           "folder, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, ?, ?)",
           cid, label, host, port, enc, username, rejected_password(password), folder, I.now);
  return ok({{"item", I.account(cid, db_->last_id())}}, 201);
}

Reply Store::patch_account(int64_t cid, int64_t id, const json& body) {
  need_object(body);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  json cur = I.account(cid, id);
  if (cur["status"] == "deleted") throw ApiError(409, "account_gone");
  // The unchanged name is accepted, so a client may send back the whole item it received.
  if (body.contains("username") && !body["username"].is_null() && body["username"] != cur["username"])
    throw ApiError(400, "username_immutable");
  // contains() tells null from missing: an explicit null or a blank text clears the label, while a
  // missing key leaves it alone. For host, port and encryption, null means no change.
  if (body.contains("label")) {
    auto label = opt_string(body, "label");
    if (label) label = trim(*label);
    if (label && label->empty()) label.reset();
    db_->run("UPDATE accounts SET label = ? WHERE id = ?", label, id);
  }
  if (auto host = opt_string(body, "host")) {
    std::string h = lower(trim(*host));
    if (h.empty()) throw ApiError(400, "missing_host");
    // Each field is written as soon as it is checked. If a later one is invalid, the exception
    // undoes the earlier writes, so a patch applies as a whole or not at all.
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
    if (aq && (*aq < 0 || *aq > 100)) throw ApiError(400, "invalid_auto_quarantine_min_score");
    // Null is stored as NULL and turns automatic quarantine off, whereas 0 moves every scanned
    // mail that no rule covers. The new value acts on mail that arrives from now on.
    db_->run("UPDATE accounts SET auto_quarantine_min_score = ? WHERE id = ?", aq, id);
  }
  if (body.contains("quarantine_folder")) {
    std::string qf = trim(opt_string(body, "quarantine_folder").value_or(""));
    db_->run("UPDATE accounts SET quarantine_folder = ? WHERE id = ?", qf, id);
  }
  if (auto folder = opt_string(body, "folder")) {
    std::string f = trim(*folder);
    db_->run("UPDATE accounts SET folder = ? WHERE id = ?", f.empty() ? "INBOX" : f, id);
  }
  // An empty password means "keep the old one", as sent by a form that was left blank.
  if (auto pw = opt_string(body, "password"); pw && !pw->empty())
    db_->run("UPDATE accounts SET has_password = 1, password_rejected = ? WHERE id = ?", rejected_password(*pw), id);
  return ok({{"item", I.account(cid, id)}});
}

Reply Store::delete_account(int64_t cid, int64_t id) {
  Impl I{*this, *db_, now()};
  // Raises the 404 for a foreign or unknown mailbox, which the update below would not notice
  // because it looks at the id alone. Deleting twice does no harm.
  json cur = I.account(cid, id);
  // The credentials go; the mail already fetched stays with the service.
  db_->run("UPDATE accounts SET status = 'deleted', has_password = 0, password_rejected = 0 WHERE id = ?", id);
  return ok();
}

Reply Store::test_account(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto [code, detail] = I.imap_check(cid, id);
  // A paused mailbox stays paused whatever the test says; any other becomes 'active' or 'error'.
  // The outcome and its time are stored in both cases.
  db_->run("UPDATE accounts SET last_test_ok = ?, last_test_at = ?, last_test_detail = ?, "
           "status = CASE WHEN status = 'paused' THEN status ELSE ? END WHERE id = ?",
           code.empty() ? 1 : 0, I.now, detail, code.empty() ? "active" : "error", id);
  if (!code.empty()) {
    // Committed on the way out: the failed test is recorded too.
    return {422, {{"ok", false}, {"error", code}, {"detail", detail}}};
  }
  return ok({{"detail", detail}});
}

Reply Store::pull_account(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto [code, detail] = I.imap_check(cid, id);
  if (!code.empty()) {
    db_->run("UPDATE accounts SET status = 'error' WHERE id = ? AND status <> 'paused'", id);
    // Returned and not thrown, so that the status 'error' set above is kept.
    return {422, {{"ok", false}, {"error", code}, {"detail", detail}}};
  }
  int64_t cursor = db_->scalar("SELECT corpus_cursor FROM accounts WHERE id = ?", id).value_or(0);
  const auto& all = corpus();
  int fetched = 0, scanned = 0, duplicates = 0;
  // The server hands back the newest known mail again, as IMAP syncs often do.
  if (auto last = db_->scalar("SELECT MAX(id) FROM messages WHERE account_id = ?", id)) {
    (void)last;
    duplicates = 1;
  }
  for (int k = 0; k < 3; ++k, ++cursor) {
    // The cursor runs on without end and wraps around the corpus. With 40 mails, cursor 83 gives
    // index 3 in round 2, and the key gets the ending "#2". Without that ending, mails of the
    // second round would be taken for duplicates.
    size_t idx = static_cast<size_t>(cursor) % all.size();
    int64_t round = cursor / static_cast<int64_t>(all.size());
    std::string key = all[idx].key + (round ? "#" + std::to_string(round) : "");
    // The three mails are dated two minutes ago, one minute ago and now, so the last one is the
    // newest in the list.
    if (I.ingest(cid, id, all[idx], key, I.now - (2 - k) * 60)) {
      ++fetched;
      ++scanned;
    } else {
      ++duplicates;
    }
  }
  db_->run("UPDATE accounts SET corpus_cursor = ?, status = 'active' WHERE id = ?", cursor, id);
  return ok({{"fetched", fetched}, {"scanned", scanned}, {"duplicates", duplicates}});
}

// --- messages ---------------------------------------------------------------------------------

namespace {
// Failures that were logged as a failed action: answered without unwinding the transaction, so
// that the log keeps them.
Reply logged_failure(const ApiError& e) {
  // Other errors are thrown on and undo the transaction. Only these two codes come with a log
  // entry that has to be kept.
  if (e.code != "source_mail_gone" && e.code != "connect_failed") throw e;
  json body = {{"ok", false}, {"error", e.code}};
  for (auto& [k, v] : e.extra.items()) body[k] = v;
  return {e.status, body};
}
}  // namespace

Reply Store::list_messages(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  int64_t per_page = query_int(q, "per_page", 25, 1, 100);
  int64_t page = query_int(q, "page", 1, 1, 1000000);
  // Used for the count and for the page, so the total fits the list. The mailbox is bound twice:
  // if it is NULL, the first test is true and the filter falls away.
  std::string where = " FROM messages WHERE customer_id = ? AND deleted = 0 AND trashed = 0 AND (? IS NULL OR account_id = ?)";
  int64_t total = db_->scalar("SELECT COUNT(*)" + where, cid, acct, acct).value_or(0);
  // The id settles the order of mails with the same time. Without it, such mails could change
  // places between two pages and be shown twice or missed.
  auto st = db_->prepare(std::string("SELECT ") + Impl::kMsgCols + where +
                         " ORDER BY received_at DESC, id DESC LIMIT ? OFFSET ?");
  // With 25 per page, page 3 starts at offset (3 - 1) * 25 = 50.
  st.bind(1, cid).bind(2, acct).bind(3, acct).bind(4, per_page).bind(5, (page - 1) * per_page);
  auto rs = I.rules(cid);
  json items = json::array();
  while (st.step()) items.push_back(I.message_json(st, rs));
  return ok({{"items", items}, {"total", total}, {"page", page}, {"per_page", per_page}});
}

Reply Store::get_message(int64_t cid, int64_t id) {
  Impl I{*this, *db_, now()};
  return ok({{"item", I.message(cid, id)}});
}

Reply Store::quarantine_message(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  try {
    int64_t aid = I.quarantine(cid, id, "user", I.now);
    // Has to match the window that Impl::quarantine writes into the log, which is one day from the
    // time passed in.
    return ok({{"action_id", aid}, {"undo_until", I.now + 86400}});
  } catch (const ApiError& e) {
    return logged_failure(e);
  }
}

Reply Store::purge_message(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  try {
    int64_t aid = I.purge(cid, id, "user", I.now);
    return ok({{"action_id", aid}});
  } catch (const ApiError& e) {
    return logged_failure(e);
  }
}

Reply Store::rescan_message(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  I.facts(cid, id);
  // The deciding rule is ignored here: a rescan renews verdict, reasons and suggestion, but
  // neither moves nor purges the mail, even if a blacklist now matches.
  I.scan_stored(cid, id);
  return ok({{"item", I.message(cid, id)}});
}

Reply Store::llm_feedback(int64_t cid, int64_t id, const json& body) {
  need_object(body);
  std::string thumbs = need_string(body, "thumbs");
  if (thumbs != "up" && thumbs != "down") throw ApiError(400, "invalid_thumbs");
  std::string note = opt_string(body, "note").value_or("");
  Impl I{*this, *db_, now()};
  I.facts(cid, id);
  // Replaces earlier feedback on the same mail and leaves verdict and score as they are. The note
  // is cut to 1000 bytes.
  json fb = {{"thumbs", thumbs}, {"note", note.substr(0, 1000)}, {"at", I.now}};
  db_->run("UPDATE messages SET llm_feedback = ? WHERE id = ?", fb.dump(), id);
  return ok();
}

// --- senders and newsletters --------------------------------------------------------------------

namespace {
// All visible mails of one sender in one record. Name, subject and time come from the newest mail.
// The counters cover all mails that were read for the sender, not just those matching a search.
struct SenderAgg {
  std::string from_addr, from_name, subject, addr_lc;
  int64_t latest_at = 0, count = 0, dangerous = 0, suspicious = 0, clean = 0, pending = 0;
  bool has_unsub = false, text_hit = false;
  std::string unsub_mode, manual_url;
};

bool icontains(const std::string& hay, const std::string& needle) {
  return lower(hay).find(lower(needle)) != std::string::npos;
}
}  // namespace

static std::vector<SenderAgg> aggregate(Db& db, int64_t cid, std::optional<int64_t> acct, const std::string& q,
                                        bool newsletters_only) {
  // Rows come newest first. The first row of a sender therefore supplies the "latest" fields, and
  // the result is ordered by each sender's newest mail.
  auto st = db.prepare(
      "SELECT from_addr, from_name, subject, received_at, COALESCE(scan_verdict, ''), scan_status, list_unsub, "
      "unsub_mode, manual_url FROM messages WHERE customer_id = ? AND deleted = 0 AND trashed = 0 "
      "AND (? IS NULL OR account_id = ?) ORDER BY received_at DESC, id DESC");
  st.bind(1, cid).bind(2, acct).bind(3, acct);
  std::map<std::string, size_t> index;
  std::vector<SenderAgg> out;
  while (st.step()) {
    if (newsletters_only && !st.i64(6)) continue;
    std::string addr = st.text(0);
    std::string lc = lower(trim(addr));
    // The map keeps positions in out and not pointers, because the vector moves its elements when
    // it grows. If the sender is known, emplace changes nothing and gives the old position.
    auto [it, fresh] = index.emplace(lc, out.size());
    if (fresh) {
      SenderAgg a;
      a.from_addr = addr;
      a.addr_lc = lc;
      a.from_name = st.text(1);
      a.subject = st.text(2);
      a.latest_at = st.i64(3);
      out.push_back(a);
    }
    auto& a = out[it->second];
    ++a.count;
    std::string v = st.text(4), status = st.text(5);
    // Anything without a final verdict counts as pending, so a mail that is being scanned again
    // does not count under its old verdict.
    if (v.empty() || status == "pending" || status == "scanning") ++a.pending;
    else if (v == "dangerous") ++a.dangerous;
    else if (v == "suspicious") ++a.suspicious;
    else if (v == "clean") ++a.clean;
    if (st.i64(6)) {
      a.has_unsub = true;
      // Takes the unsubscribe way of the newest mail that names one; older mails do not override
      // it.
      if (a.unsub_mode.empty()) a.unsub_mode = st.text(7), a.manual_url = st.text(8);
    }
    // One matching mail is enough to mark the sender, even if its newest subject, the one shown in
    // the list, does not contain the text.
    if (!q.empty() && (icontains(st.text(2), q) || icontains(addr, q) || icontains(st.text(1), q))) a.text_hit = true;
  }
  return out;
}

Reply Store::list_senders(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  int64_t per_page = query_int(q, "per_page", 100, 1, 500);
  int64_t page = query_int(q, "page", 1, 1, 1000000);
  std::string verdict = query_str(q, "verdict");
  static const std::set<std::string> verdicts = {"", "clean", "suspicious", "dangerous", "risky", "unscanned"};
  if (!verdicts.count(verdict)) throw ApiError(400, "invalid_verdict");
  std::string unsub_only = query_str(q, "unsub_only");
  if (!unsub_only.empty() && unsub_only != "0" && unsub_only != "1") throw ApiError(400, "invalid_unsub_only");
  std::string text = query_str(q, "q");
  auto rs = I.rules(cid);
  json items = json::array();
  int64_t total = 0;
  for (auto& a : aggregate(*db_, cid, acct, text, false)) {
    if (unsub_only == "1" && !a.has_unsub) continue;
    if (!text.empty() && !a.text_hit) continue;
    // A sender passes if at least one of its mails has the verdict, so one with clean and
    // dangerous mails appears under both filters. "risky" means suspicious or dangerous.
    if (verdict == "clean" && !a.clean) continue;
    if (verdict == "suspicious" && !a.suspicious) continue;
    if (verdict == "dangerous" && !a.dangerous) continue;
    if (verdict == "risky" && !a.suspicious && !a.dangerous) continue;
    if (verdict == "unscanned" && !a.pending) continue;
    ++total;
    // Total goes on counting past the page, so it covers all senders that pass the filters. With
    // 100 per page, page 2 shows numbers 101 to 200. The lookups for rules and unsubscribes follow
    // after this, so they run only for senders on the page.
    if (total <= (page - 1) * per_page || total > page * per_page) continue;
    auto [block, allow] = I.sender_rules(rs, a.from_addr);
    auto last = I.last_unsub(cid, a.addr_lc);
    items.push_back({{"from_addr", a.from_addr},
                     {"from_addr_lc", a.addr_lc},
                     {"latest_from_name", a.from_name},
                     {"latest_subject", a.subject},
                     {"latest_at", a.latest_at},
                     {"msg_count", a.count},
                     {"dangerous_count", a.dangerous},
                     {"suspicious_count", a.suspicious},
                     {"pending_count", a.pending},
                     {"sender_blocked", block.has_value()},
                     {"sender_whitelisted", allow.has_value()},
                     {"sender_unsubscribed", last && (*last)["api_status"] == "unsubscribed"},
                     {"has_unsub", a.has_unsub},
                     {"block_rule_id", block ? json(*block) : json(nullptr)},
                     {"whitelist_rule_id", allow ? json(*allow) : json(nullptr)}});
  }
  return ok({{"items", items}, {"total", total}});
}

Reply Store::block_sender(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty() || addr.find('@') == std::string::npos) throw ApiError(400, "invalid_from_addr");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // Blocking twice is a success that returns the existing rule. This comes before the limit check,
  // so it also works when the plan has no room for another rule.
  if (auto id = I.find_rule(cid, "blacklist", "from_addr", addr)) return ok({{"existed", true}, {"rule_id", *id}});
  I.check_rule_limit(cid);
  auto r = I.insert_rule(cid, "blacklist", "from_addr", addr, "Absender blockiert", "quarantine");
  auto last = I.last_unsub(cid, addr);
  bool newsletter = db_->scalar("SELECT 1 FROM messages WHERE customer_id = ? AND lower(from_addr) = ? AND list_unsub = 1", cid, addr).has_value();
  // A blocked newsletter shows up as "blocked" in the list of subscriptions, unless it was already
  // unsubscribed, which is the stronger state. It does not use up the monthly allowance. Mails
  // already in the mailbox are not moved; the rule acts on new ones.
  if (newsletter && !(last && (*last)["api_status"] == "unsubscribed")) I.record_unsub(cid, addr, "blocked", std::nullopt, false);
  return ok({{"existed", false}, {"rule_id", r.id}, {"item", rule_json(r)}});
}

Reply Store::purge_sender(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty()) throw ApiError(400, "invalid_from_addr");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto st = db_->prepare("SELECT m.id, a.status FROM messages m JOIN accounts a ON a.id = m.account_id "
                         "WHERE m.customer_id = ? AND lower(m.from_addr) = ? AND m.deleted = 0 AND m.trashed = 0");
  st.bind(1, cid).bind(2, addr);
  // The ids are collected before the first purge, because purge changes the very rows that the
  // query is reading.
  std::vector<std::pair<int64_t, std::string>> ids;
  while (st.step()) ids.emplace_back(st.i64(0), st.text(1));
  int deleted = 0, skipped = 0;
  for (auto& [id, status] : ids) {
    if (status == "deleted") {
      ++skipped;  // the mailbox is no longer connected: nothing to expunge there
      continue;
    }
    I.purge(cid, id, "user", I.now);
    ++deleted;
  }
  return ok({{"deleted", deleted}, {"skipped", skipped}, {"failed", 0}});
}

Reply Store::list_subscriptions(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  json items = json::array();
  // Only mails with an unsubscribe header are read, so msg_count can be lower here than in the
  // list of senders.
  for (auto& a : aggregate(*db_, cid, acct, "", true)) {
    auto last = I.last_unsub(cid, a.addr_lc);
    json lu = nullptr;
    if (last) lu = {{"api_status", (*last)["api_status"]}, {"manual_url", (*last)["manual_url"]}, {"at", (*last)["at"]}};
    items.push_back({{"from_addr", a.from_addr},
                     {"from_name", a.from_name},
                     {"msg_count", a.count},
                     {"latest_at", a.latest_at},
                     {"last_unsub", lu}});
  }
  return ok({{"items", items}, {"total", items.size()}});
}

Reply Store::unsubscribe(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty()) throw ApiError(400, "invalid_from_addr");
  if (rate_limited("unsub:" + std::to_string(cid), 20, 60)) throw ApiError(429, "rate_limited");
  note_event("unsub:" + std::to_string(cid));
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // The newest newsletter mail of the sender decides how to unsubscribe. Purged and trashed mails
  // count too, so a customer can still unsubscribe after clearing them away.
  auto st = db_->prepare("SELECT unsub_mode, manual_url FROM messages WHERE customer_id = ? AND lower(from_addr) = ? "
                         "AND list_unsub = 1 ORDER BY received_at DESC LIMIT 1");
  st.bind(1, cid).bind(2, addr);
  if (!st.step()) {
    // Tells a sender that offers no way to unsubscribe (422) from one the customer has no mail
    // from (404).
    if (db_->scalar("SELECT 1 FROM messages WHERE customer_id = ? AND lower(from_addr) = ?", cid, addr))
      throw ApiError(422, "no_unsub_header");
    throw ApiError(404, "not_found");
  }
  std::string mode = st.text(0), url = st.text(1);
  auto last = I.last_unsub(cid, addr);
  // Comes before the allowance check, so a repeat costs nothing and works even when the month is
  // used up.
  if (last && (*last)["api_status"] == "unsubscribed") return ok({{"already", true}});
  Plan p = I.plan(cid);
  int64_t used = db_->scalar("SELECT COUNT(*) FROM unsubs WHERE customer_id = ? AND counted = 1 AND created_at >= ?", cid,
                             month_start(I.now)).value_or(0);
  if (p.unsubs_month >= 0 && used >= p.unsubs_month)
    throw ApiError(402, "plan_limit_reached", {{"used", used}, {"limit", p.unsubs_month}});
  if (mode == "smtp") {
    // Failed tries are recorded but do not count toward the allowance. They are answered by a
    // reply and not by an exception, which would undo the record.
    I.record_unsub(cid, addr, "smtp_not_configured", std::nullopt, false);
    return {422, {{"ok", false}, {"error", "smtp_not_configured"}, {"api", {{"status", "smtp_not_configured"}}}}};
  }
  if (mode == "dead") {
    I.record_unsub(cid, addr, "failed", std::nullopt, false);
    return {422, {{"ok", false}, {"reason", "endpoints_dead"}, {"api", {{"status", "failed"}}}}};
  }
  if (mode == "manual" || mode == "manual_api") {
    // Counts toward the allowance, although the customer still has to open the page. The two
    // manual modes differ only in whether the link is repeated at the top level of the reply.
    I.record_unsub(cid, addr, "needs_manual", url, true);
    json r = {{"ok", false}, {"needs_manual", true}, {"api", {{"status", "needs_manual"}, {"manual_url", url}}}};
    if (mode == "manual") r["manual_url"] = url;
    return {200, r};
  }
  I.record_unsub(cid, addr, "unsubscribed", std::nullopt, true);
  return ok({{"already", false}, {"api", {{"status", "unsubscribed"}, {"method", "one_click"}}}});
}

Reply Store::purge_subscription(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty()) throw ApiError(400, "invalid_from_addr");
  bool auto_rule = opt_bool(body, "auto_rule").value_or(false);
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto st = db_->prepare("SELECT m.id, m.quarantine_action_id IS NOT NULL, a.status, m.gone_on_server FROM messages m "
                         "JOIN accounts a ON a.id = m.account_id WHERE m.customer_id = ? AND lower(m.from_addr) = ? "
                         "AND m.deleted = 0 AND m.trashed = 0");
  st.bind(1, cid).bind(2, addr);
  int moved = 0, skipped = 0, failed = 0;
  std::vector<int64_t> to_move;
  while (st.step()) {
    // Each mail falls into exactly one group: skipped, failed because the server no longer has it,
    // or to be moved. The query is read to its end before the rows are changed.
    if (st.i64(1) || st.text(2) == "deleted") ++skipped;  // in quarantine or in a disconnected mailbox
    else if (st.i64(3)) ++failed;
    else to_move.push_back(st.i64(0));
  }
  for (int64_t id : to_move) {
    // Sets trashed and not deleted: the mail leaves the lists but stays a separate case from a
    // purged one. No action is logged, so this does not appear in the history.
    db_->run("UPDATE messages SET trashed = 1 WHERE id = ?", id);
    ++moved;
  }
  json r = {{"moved", moved}, {"skipped", skipped}, {"failed", failed}};
  if (auto_rule) {
    if (auto id = I.find_rule(cid, "blacklist", "from_addr", addr)) {
      r["rule_id"] = *id;
    } else {
      Plan p = I.plan(cid);
      // Tests the limit by hand instead of calling check_rule_limit, whose exception would undo
      // the moves above. A full plan is only reported in rule_error, next to the counts.
      if (p.rules < 0 || I.count_rules(cid) < p.rules)
        r["rule_id"] = I.insert_rule(cid, "blacklist", "from_addr", addr, "Auto-Regel aus Newsletter-Löschung", "quarantine").id;
      else
        r["rule_error"] = "plan_limit_reached";
    }
  }
  return ok(r);
}

// --- rules --------------------------------------------------------------------------------------

Reply Store::list_rules(int64_t cid) {
  Impl I{*this, *db_, now()};
  json items = json::array();
  for (auto& r : I.rules(cid)) items.push_back(rule_json(r));
  return ok({{"items", items}, {"total", items.size()}});
}

Reply Store::create_rule(int64_t cid, const json& body) {
  need_object(body);
  std::string kind = need_string(body, "kind");
  std::string mt = need_string(body, "match_type");
  std::string pattern = trim(opt_string(body, "pattern").value_or(""));
  std::string note = trim(opt_string(body, "note").value_or(""));
  std::string action = opt_string(body, "action").value_or("quarantine");
  if (kind != "whitelist" && kind != "blacklist") throw ApiError(400, "invalid_kind");
  static const std::set<std::string> types = {"from_addr", "from_domain", "from_name_contains", "subject_contains",
                                              "body_contains"};
  if (!types.count(mt)) throw ApiError(400, "invalid_match_type");
  if (action.empty()) action = "quarantine";
  if (action != "quarantine" && action != "purge") throw ApiError(400, "invalid_action");
  // Address and domain patterns are stored in lower case, which find_rule depends on. Text
  // patterns keep their spelling for display, as rule_matches ignores case anyway.
  if (mt == "from_addr" || mt == "from_domain") pattern = lower(pattern);
  if (mt == "from_domain") {
    // "*@shop.de" and "@shop.de" both become "shop.de"; with the sign left in, the pattern could
    // not equal any domain.
    if (pattern.rfind("*@", 0) == 0) pattern = pattern.substr(2);
    else if (pattern.rfind("@", 0) == 0) pattern = pattern.substr(1);
  }
  // Tested after the prefix is removed, so a lone "@" is refused too. An empty text pattern would
  // be found in every mail.
  if (pattern.empty()) throw ApiError(400, "empty_pattern");
  if (pattern.size() > 500 || note.size() > 1000) throw ApiError(400, "too_long");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  I.check_rule_limit(cid);
  auto r = I.insert_rule(cid, kind, mt, pattern, note, action);
  return ok({{"item", rule_json(r)}}, 201);
}

Reply Store::delete_rule(int64_t cid, int64_t id) {
  // The customer id in the condition makes a foreign rule look like a missing one. Mails that the
  // rule has already moved stay where they are.
  db_->run("DELETE FROM rules WHERE id = ? AND customer_id = ?", id, cid);
  if (db_->changes() == 0) throw ApiError(404, "not_found");
  return ok();
}

// --- manual scans -------------------------------------------------------------------------------

namespace {
struct Quota {
  int64_t used, limit;
};
// Usage is stored per UTC day, so a new day simply has no row yet and counts as 0; nothing needs
// to be reset at midnight.
Quota quota_of(Db& db, int64_t cid, int64_t now, const Plan& p) {
  int64_t used = db.scalar("SELECT used FROM scan_usage WHERE customer_id = ? AND day = ?", cid, day_of(now)).value_or(0);
  return {used, p.scans_day};
}
}  // namespace

Reply Store::scan_quota(int64_t cid) {
  Impl I{*this, *db_, now()};
  auto q = quota_of(*db_, cid, I.now, I.plan(cid));
  // Used can exceed the limit after a change to a smaller plan; the floor of 0 keeps the remainder
  // from going negative.
  return ok({{"used", q.used}, {"limit", q.limit}, {"remaining", std::max<int64_t>(0, q.limit - q.used)}});
}

namespace {
// Takes one scan from today's allowance, or refuses with 429.
int64_t take_scan(Db& db, int64_t cid, int64_t now, const Plan& p) {
  auto q = quota_of(db, cid, now, p);
  if (q.used >= q.limit)
    throw ApiError(429, "quota_exhausted",
                   {{"detail", "Tageslimit von " + std::to_string(q.limit) + " Scans erreicht."}, {"remaining", 0},
                    {"limit", q.limit}});
  // Creates the row on the first scan of the day and adds one afterwards. It runs in the caller's
  // transaction, so a scan that fails with an exception is not charged.
  db.run("INSERT INTO scan_usage (customer_id, day, used) VALUES (?, ?, 1) "
         "ON CONFLICT(customer_id, day) DO UPDATE SET used = used + 1",
         cid, day_of(now));
  // q was read before the update, hence the extra 1: with a limit of 10 and 3 used before, 6
  // remain.
  return q.limit - q.used - 1;
}
}  // namespace

Reply Store::scan_url(int64_t cid, const json& body) {
  need_object(body);
  std::string url = trim(need_string(body, "url"));
  static const std::regex re(R"(^https?://[^\s/?#]+\S*$)", std::regex::icase);
  if (url.size() > 2048 || !std::regex_match(url, re))
    throw ApiError(400, "invalid_url", {{"detail", "Nur vollständige http(s)-Adressen werden geprüft."}});
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  Plan p = I.plan(cid);
  int64_t remaining = take_scan(*db_, cid, I.now, p);
  // The namespace is needed because the member function of the same name hides the scanner's.
  auto out = devsvc::scan_url(url);
  return ok({{"result", {{"verdict", out.verdict}, {"score", out.score}, {"reasons", out.reasons}}},
             {"remaining", remaining},
             {"limit", p.scans_day}});
}

Reply Store::scan_email(int64_t cid, const json& body) {
  need_object(body);
  std::string subject = opt_string(body, "subject").value_or("");
  std::string text = opt_string(body, "body").value_or("");
  std::string from = trim(opt_string(body, "from_addr").value_or(""));
  // Off unless asked for, whereas ScanInput has it on by default. The value therefore has to be
  // passed on explicitly below.
  bool deep = opt_bool(body, "deep").value_or(false);
  if (trim(subject).empty() && trim(text).empty()) throw ApiError(400, "empty_input", {{"detail", "Betreff oder Text fehlt."}});
  if (subject.size() + text.size() > 200000) throw ApiError(413, "too_large", {{"detail", "Text zu lang."}});
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  Plan p = I.plan(cid);
  int64_t remaining = take_scan(*db_, cid, I.now, p);
  // Attachments, header and sender history keep their defaults, since pasted text has none.
  // Customer rules are not applied here either, and no mail is stored.
  ScanInput in;
  in.from_addr = from;
  in.subject = subject;
  in.body = text;
  in.deep = deep;
  if (deep) {
    // Covers subject and text together, while stored mails are fingerprinted by body alone. The
    // cache is used only for deep scans, since the others do not ask the AI.
    std::string fp = body_fingerprint(subject + "\n" + text);
    in.llm_cached = db_->scalar("SELECT 1 FROM llm_cache WHERE fingerprint = ?", fp).has_value();
    db_->run("INSERT OR IGNORE INTO llm_cache (fingerprint) VALUES (?)", fp);
  }
  auto out = scan_mail(in);
  return ok({{"result", {{"verdict", out.verdict}, {"score", out.score}, {"reasons", out.reasons}}},
             {"remaining", remaining},
             {"limit", p.scans_day}});
}

// --- actions ------------------------------------------------------------------------------------

Reply Store::list_actions(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  int64_t per_page = query_int(q, "per_page", 50, 1, 200);
  int64_t page = query_int(q, "page", 1, 1, 1000000);
  Plan p = I.plan(cid);
  // Older entries are hidden, not deleted: 30 days give now - 2592000. With no limit the start is
  // 0, which lets everything through, so a change to a larger plan brings old entries back.
  int64_t since = p.retention_days >= 0 ? I.now - int64_t(p.retention_days) * 86400 : 0;
  // The LEFT JOIN keeps entries that have no mail row. COALESCE in the query then treats such a
  // mail as deleted, so no undo is offered for it.
  std::string where = " FROM actions a LEFT JOIN messages m ON m.id = a.message_id WHERE a.customer_id = ? "
                      "AND (? IS NULL OR a.account_id = ?) AND a.created_at >= ?";
  int64_t total = db_->scalar("SELECT COUNT(*)" + where, cid, acct, acct, since).value_or(0);
  auto st = db_->prepare(
      "SELECT a.id, a.account_id, a.message_id, a.action, a.status, a.actor, a.subject_snap, a.from_addr_snap, "
      "a.verdict_snap, a.verdict_score_snap, a.created_at, a.undone_at, a.undo_until, a.error_detail, "
      "COALESCE(m.deleted, 1)" + where + " ORDER BY a.created_at DESC, a.id DESC LIMIT ? OFFSET ?");
  st.bind(1, cid).bind(2, acct).bind(3, acct).bind(4, since).bind(5, per_page).bind(6, (page - 1) * per_page);
  json items = json::array();
  while (st.step()) {
    // Mirrors the main conditions of undo_action, so the client offers the button only where it
    // has a chance. The two have to be changed together.
    bool undoable = st.text(3) == "quarantine" && st.text(4) == "done" && st.is_null(11) && !st.is_null(12) &&
                    st.i64(12) > I.now && st.i64(14) == 0;
    items.push_back({{"id", st.i64(0)},
                     {"account_id", st.is_null(1) ? json(nullptr) : json(st.i64(1))},
                     {"message_id", st.is_null(2) ? json(nullptr) : json(st.i64(2))},
                     {"action", st.text(3)},
                     {"status", st.text(4)},
                     {"actor", st.text(5)},
                     {"subject_snap", st.text(6)},
                     {"from_addr_snap", st.text(7)},
                     {"verdict_snap", st.is_null(8) ? json(nullptr) : json(st.text(8))},
                     {"verdict_score_snap", st.is_null(9) ? json(nullptr) : json(st.i64(9))},
                     {"created_at", st.i64(10)},
                     {"undone_at", st.is_null(11) ? json(nullptr) : json(st.i64(11))},
                     {"undo_until", st.is_null(12) ? json(nullptr) : json(st.i64(12))},
                     {"undo_available", undoable},
                     {"error_detail", st.text(13)}});
  }
  return ok({{"items", items},
             {"total", total},
             {"retention_days", p.retention_days >= 0 ? json(p.retention_days) : json(nullptr)}});
}

Reply Store::undo_action(int64_t cid, int64_t id) {
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto st = db_->prepare("SELECT action, status, undo_until, message_id, origin_folder FROM actions WHERE id = ? AND customer_id = ?");
  st.bind(1, id).bind(2, cid);
  if (!st.step()) throw ApiError(404, "not_found");
  if (st.text(0) != "quarantine") throw ApiError(409, "not_undoable");
  // Covers both a failed quarantine and one already undone, as neither has the status 'done'.
  if (st.text(1) != "done") throw ApiError(409, "already_undone_or_failed");
  if (st.is_null(2) || st.i64(2) <= I.now) throw ApiError(409, "undo_expired");
  int64_t mid = st.i64(3);
  std::string origin = st.is_null(4) ? "INBOX" : st.text(4);
  // The mail must still point to this very action. A purge clears the link and a later quarantine
  // replaces it, so an old entry cannot move a mail that has since gone elsewhere.
  if (!db_->scalar("SELECT 1 FROM messages WHERE id = ? AND deleted = 0 AND quarantine_action_id = ?", mid, id))
    throw ApiError(409, "target_uid_unknown");
  db_->run("UPDATE actions SET status = 'undone', undone_at = ? WHERE id = ?", I.now, id);
  db_->run("UPDATE messages SET quarantine_action_id = NULL, folder = ? WHERE id = ?", origin, mid);
  // Read after the move, so the new entry records the restored folder. The undo is logged as an
  // action of its own with no undo window, so it cannot be undone in turn.
  auto m = I.facts(cid, mid);
  int64_t aid = I.log_action(cid, m, "undo_quarantine", "done", "user", std::nullopt, "", I.now);
  return ok({{"action_id", aid}});
}

}  // namespace devsvc
