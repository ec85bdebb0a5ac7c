// The store's schema, its life cycle and the helpers every resource file shares.
#include "store_internal.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <regex>
#include <thread>

namespace devsvc {

namespace {

// Has no IF NOT EXISTS, so it only runs on an empty database: a fresh file or one cleared by
// kDropAll. A column added here does not reach existing files; the constructor needs an ALTER
// TABLE for it, as for email_change_pending. Customer rows take their dependent rows with them,
// but messages.account_id has no cascade. UNIQUE(account_id, message_key) keeps a mail from being
// stored twice for one account. llm_cache belongs to no customer.
const char* kSchema = R"SQL(
CREATE TABLE customers (
  id INTEGER PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '',
  password_hash TEXT NOT NULL, email_verified INTEGER NOT NULL DEFAULT 0,
  plan_slug TEXT NOT NULL DEFAULT 'free', plan_status TEXT NOT NULL DEFAULT 'active',
  plan_grace_until TEXT, suspended INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL,
  email_change_pending INTEGER NOT NULL DEFAULT 0);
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
CREATE INDEX messages_by_customer ON messages(customer_id, deleted, trashed, received_at);
CREATE INDEX messages_by_fingerprint ON messages(customer_id, body_fingerprint);
CREATE INDEX messages_by_account ON messages(customer_id, account_id, deleted, trashed, received_at);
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

// Foreign keys are off meanwhile, so that dropping a table neither cascades nor fails on rows that
// point to it. SQLite ignores this switch inside a transaction. A table new in kSchema must be
// added here too, or the next reset() fails when it creates it again.
const char* kDropAll = R"SQL(
PRAGMA foreign_keys = OFF;
DROP TABLE IF EXISTS llm_cache; DROP TABLE IF EXISTS scan_usage; DROP TABLE IF EXISTS unsubs;
DROP TABLE IF EXISTS actions; DROP TABLE IF EXISTS rules; DROP TABLE IF EXISTS messages;
DROP TABLE IF EXISTS accounts; DROP TABLE IF EXISTS push_devices; DROP TABLE IF EXISTS outbox;
DROP TABLE IF EXISTS mail_tokens; DROP TABLE IF EXISTS tokens; DROP TABLE IF EXISTS customers;
PRAGMA foreign_keys = ON;
)SQL";

std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // High half first, two characters per byte: 0xaf gives 10 and 15, hence "af".
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
}  // namespace

// 32 bytes from libsodium's generator become 64 hex characters after the prefix.
std::string random_token(const char* prefix) {
  unsigned char b[32];
  randombytes_buf(b, sizeof b);
  return std::string(prefix) + hex(b, sizeof b);
}

// Tokens are kept only as hashes: a copy of the database gives no usable session.
std::string token_hash(const std::string& token) {
  unsigned char out[32];
  // No key and no salt, so the same token always gives the same hash and can be found through the
  // primary key. A fast hash is enough for tokens from random_token, as 256 random bits cannot be
  // tried out.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return hex(out, sizeof out);
}

// libsodium puts a random salt and the cost parameters into the result, so the same password gives
// a different string each time, and check_password needs no flag for hashes made with `fast`.
std::string hash_password(const std::string& pw, bool fast) {
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, pw.data(), pw.size(),
                        fast ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        fast ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("password hashing ran out of memory");
  return out;
}

// Takes salt and cost from the stored hash, so a check costs as much as the hashing did. A
// malformed hash counts as a wrong password.
bool check_password(const std::string& hash, const std::string& pw) {
  return crypto_pwhash_str_verify(hash.c_str(), pw.data(), pw.size()) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of nothing but blanks ends here, so the search from the back always finds a character.
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Always UTC, whatever the machine's time zone: 86400 gives "1970-01-02T00:00:00Z". gmtime_r
// writes to a buffer of its own, so calls on several threads do not disturb each other.
std::string iso_time(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Relies on iso_time putting the date in the first ten characters. The day changes at midnight
// UTC.
std::string day_of(int64_t t) { return iso_time(t).substr(0, 10); }

// First second of the month in UTC: 3000000 lies on 4 February 1970 and gives 2678400, 1 February.
// timegm is the counterpart of gmtime_r; mktime would read the fields as local time.
int64_t month_start(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  tm.tm_mday = 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  return static_cast<int64_t>(timegm(&tm));
}

// The length checks come first: std::regex recurses once per character it repeats, so it only
// ever sees short text.
bool valid_email(const std::string& e) {
  static const std::regex re(R"(^[^@\s]+@[^@\s]+\.[^@\s.]+$)");
  return e.size() <= 254 && std::regex_match(e, re);
}

bool valid_host(const std::string& h) {
  static const std::regex re(R"(^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$)");
  return h.size() <= 253 && std::regex_match(h, re);
}

// --- request body access: wrong types are refused, never coerced ---------------------------

const json& need_object(const json& body) {
  // Without this check an array as body would look like an object with no fields, since find() on
  // it reports nothing found.
  if (!body.is_object()) throw ApiError(400, "invalid_body");
  return body;
}

// A missing key and null both mean "not given"; an empty string is a value. The key becomes part
// of the error code, so a wrong type under "label" gives invalid_label.
std::optional<std::string> opt_string(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw ApiError(400, std::string("invalid_") + key);
  return it->get<std::string>();
}

// Refuses only a missing or null value. An empty string passes, so callers that need text must
// check for it.
std::string need_string(const json& body, const char* key) {
  auto v = opt_string(body, key);
  if (!v) throw ApiError(400, std::string("missing_") + key);
  return *v;
}

std::optional<int64_t> opt_int(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer() || it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    // Lets through whole numbers written with a fraction: 5.0 is taken as 5, while 5.5 is cut to
    // 5, no longer equals itself and is refused.
    if (d == static_cast<double>(static_cast<int64_t>(d))) return static_cast<int64_t>(d);
  }
  throw ApiError(400, std::string("invalid_") + key);
}

// Three outcomes, so that a caller can tell "not sent" from false. Numbers and strings such as 1
// or "true" are refused.
std::optional<bool> opt_bool(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw ApiError(400, std::string("invalid_") + key);
  return it->get<bool>();
}

// The two limits act differently: a value below `min` is refused, one above `max` is lowered to
// it. With 1 and 100, "0" gives a 400 and "500" gives 100. The default is returned without a check
// against the limits.
int64_t query_int(const Query& q, const char* key, int64_t def, int64_t min, int64_t max) {
  auto it = q.find(key);
  if (it == q.end() || it->second.empty()) return def;
  const std::string& s = it->second;
  const size_t sign = s[0] == '-' ? 1 : 0;
  // At most 12 digits, so std::stoll below cannot overflow. A lone "-" and a leading "+" are
  // refused.
  if (s.size() - sign < 1 || s.size() - sign > 12 ||
      !std::all_of(s.begin() + sign, s.end(), [](unsigned char c) { return std::isdigit(c); }))
    throw ApiError(400, std::string("invalid_") + key);
  int64_t v = std::stoll(s);
  if (v < min) throw ApiError(400, std::string("invalid_") + key);
  return std::min(v, max);
}

std::string query_str(const Query& q, const char* key) {
  auto it = q.find(key);
  return it == q.end() ? "" : it->second;
}

// `body` must be an object or null, which turns into one; on an array or a string the access by
// key throws. An "ok" already set is overwritten.
Reply ok(json body, int status) {
  body["ok"] = true;
  return {status, std::move(body)};
}

json parse_or(const std::optional<std::string>& s, json fallback) {
  if (!s) return fallback;
  // The last argument turns exceptions off, so broken text comes back as a discarded value. The
  // text "null" is valid JSON and gives null, not the fallback.
  auto j = json::parse(*s, nullptr, false);
  return j.is_discarded() ? fallback : j;
}

const Plan& plan_for(const std::string& slug) {
  // The numbers follow the field order of Plan: free has 1 mailbox, 10 rules, 5 unsubscriptions a
  // month, 10 scans a day, 30 days of retention and no deep scan. It must stay first, because an
  // unknown slug falls back to the front entry.
  static const std::vector<Plan> plans = {
      {"free", 1, 10, 5, 10, 30, false},   {"trial", 1, -1, -1, 25, -1, true}, {"solo", 1, -1, -1, 50, -1, true},
      {"plus", 5, -1, -1, 100, -1, true},  {"pro", 25, -1, -1, 500, -1, true}, {"test", 25, -1, -1, 1000, -1, true},
  };
  for (const auto& p : plans)
    if (p.slug == slug) return p;
  return plans.front();
}

namespace {
// hardware_concurrency may give 0 when the count is unknown, which becomes 2; 16 cores become 8.
// The result has to stay within the 64 that the semaphore allows.
int hash_slots() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)); }
}  // namespace

Store::Store(StoreOptions opts) : opts_(std::move(opts)), hashing_(hash_slots()) {
  // Has to come before the first random token and hash. A second Store is fine: libsodium then
  // returns 1, and only a negative value is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  // Made with the same cost setting as real hashes, since otherwise checking against it would take
  // a different time. The password behind it is random and not kept.
  dummy_hash_ = hash_password(random_token(""), opts_.fast_hash);
  db_ = std::make_unique<Db>(opts_.db_path);
  // The customers table stands for the whole schema: if it is there, the file is kept with its
  // data and not seeded again.
  bool fresh = !db_->scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'customers'");
  if (fresh) {
    create_schema();
    seed();
  } else if (!db_->scalar("SELECT 1 FROM pragma_table_info('customers') WHERE name = 'email_change_pending'")) {
    // A database file from before pending address changes existed.
    db_->exec("ALTER TABLE customers ADD COLUMN email_change_pending INTEGER NOT NULL DEFAULT 0");
  }
}

Store::~Store() = default;

// rate_limited and note_event read the time here, so advance_clock() also lets their windows run
// out.
int64_t Store::now() const { return static_cast<int64_t>(std::time(nullptr)) + clock_offset_; }

void Store::create_schema() { db_->exec(kSchema); }

// Takes no lock itself. The limiter is emptied along with the clock: times noted while the clock
// was a day ahead would otherwise lie in the future and block their keys for that long. Both
// happen before seed(), so the seed starts from the real time.
void Store::reset() {
  db_->exec(kDropAll);
  create_schema();
  limiter_.clear();
  clock_offset_ = 0;
  seed();
}

// Sliding window that only asks; the event itself is counted by note_event. With max 3, window 60
// and events at 100, 130 and 150, a call at 160 drops the 100, as it is exactly 60 old, and two
// remain, so it is not limited. Dropped events are gone for good, so a key should be used with one
// window length.
bool Store::rate_limited(const std::string& key, int max, int64_t window) {
  auto& q = limiter_[key];
  int64_t t = now();
  while (!q.empty() && q.front() <= t - window) q.pop_front();
  return static_cast<int>(q.size()) >= max;
}

// Appending keeps the times in order while the clock does not go back, which lets rate_limited
// remove old ones from the front alone.
void Store::note_event(const std::string& key) { limiter_[key].push_back(now()); }

}  // namespace devsvc
