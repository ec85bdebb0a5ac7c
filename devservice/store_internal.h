// Private to the store's files (store_*.cpp): the helpers they share and the store's inner workings.
// Each resource file defines the Impl members listed under its name here.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "scanner.h"
#include "store.h"
#include "text_util.h"

namespace devsvc {

// Gives the store's resource files their shared helpers and Store::Impl, the working object behind
// a store call. An Impl borrows the store and its database by reference and carries one clock
// value; it holds no customer, so the customer id travels as an argument. Arriving mail goes from
// ingest through scan_stored, which asks deciding_rule first, and may end in quarantine or purge.
// Those two load MsgFacts, try the mailbox connection and write to the action log. Refusals leave
// the mail and rule methods as ApiError.
inline const std::string kDefaultQuarantineFolder = "Kivora-Quarantäne";

// --- shared helpers (store_base.cpp) ------------------------------------------------------------

std::string random_token(const char* prefix);
std::string token_hash(const std::string& token);
std::string hash_password(const std::string& pw, bool fast);
bool check_password(const std::string& hash, const std::string& pw);

std::string trim(const std::string& s);
std::string iso_time(int64_t t);
std::string day_of(int64_t t);
int64_t month_start(int64_t t);
bool valid_email(const std::string& e);
bool valid_host(const std::string& h);

// Request body access: wrong types are refused, never coerced.
const json& need_object(const json& body);
std::optional<std::string> opt_string(const json& body, const char* key);
std::string need_string(const json& body, const char* key);
std::optional<int64_t> opt_int(const json& body, const char* key);
std::optional<bool> opt_bool(const json& body, const char* key);
int64_t query_int(const Query& q, const char* key, int64_t def, int64_t min, int64_t max);
std::string query_str(const Query& q, const char* key);

Reply ok(json body = json::object(), int status = 200);
json parse_or(const std::optional<std::string>& s, json fallback);

// --- rules (store_rules.cpp) --------------------------------------------------------------------

struct RuleRow {
  int64_t id;
  // create_rule admits "whitelist" or "blacklist" as kind, five match types, and "quarantine" or
  // "purge" as action. ingest looks at the action when a blacklist rule has decided a new mail; a
  // whitelist rule carries one too, without effect there.
  std::string kind, match_type, pattern, note, action;
  int64_t created_at;
};
// Takes raw mail fields and folds case itself. sender_rules passes empty strings for name, subject
// and preview, because it has already dropped the rule types that would read them.
bool rule_matches(const RuleRow& r, const std::string& from_addr, const std::string& from_name,
                  const std::string& subject, const std::string& preview);
json rule_json(const RuleRow& r);

// Everything that needs the database and the clock together. Made for one call of the store,
// under its lock.
struct Store::Impl {
  // The store's methods build an Impl by position, as Impl I{*this, *db_, now()}, so the order of
  // these three fields is part of its use.
  Store& s;
  Db& db;
  // Read once when the Impl is made, so that timestamps written during one call agree with each
  // other and with the reply.
  int64_t now;

  // Session and customers (store_session.cpp).
  json customer_json(int64_t cid);
  Plan plan(int64_t cid);
  json session_reply(int64_t cid, const std::string& platform, const std::string& device);
  std::string mail_token(int64_t cid, const std::string& kind, int64_t ttl);
  void send_mail(const std::string& to, const std::string& subject, const std::string& link,
                 const std::string& web_link = "");
  int64_t use_mail_token(const std::string& token, const std::string& kind, const char* invalid,
                         const char* expired);

  // Mailboxes (store_mailboxes.cpp).
  static constexpr const char* kAccountCols =
      "id, label, host, port, encryption, username, status, has_password, folder, quarantine_folder, "
      "auto_quarantine_min_score, last_test_ok, last_test_at, last_test_detail, created_at";
  json account_json(Stmt& st);
  json account(int64_t cid, int64_t id);
  // An empty first string means that the check passed. Otherwise the pair holds an error code and
  // the detail that goes into the log and the reply.
  std::pair<std::string, std::string> imap_check(int64_t cid, int64_t id);
  // list_messages takes an empty result as "all mailboxes" and leaves account_id out of its query.
  std::optional<int64_t> account_filter(int64_t cid, const Query& q);
  static constexpr int kFirstSyncMails = 8;
  std::pair<int, int> fetch_corpus(int64_t cid, int64_t id, int count, int64_t spacing);

  // Messages and scanning (store_messages.cpp).
  static constexpr const char* kMsgCols =
      "id, account_id, from_addr, from_name, subject, received_at, fetched_at, folder, scan_verdict, "
      "scan_score, scan_status, scan_reasons, quarantine_action_id, attachments, body_fingerprint, "
      "body_preview, llm_feedback, sender_suggestion, list_unsub";
  // A copy of one mail joined with its mailbox, independent of the statement that read it. facts
  // fills it by position, so the fields must stay in the order of its SELECT, columns 0 to 17.
  struct MsgFacts {
    int64_t id, account_id;
    std::string from_addr, from_name, subject, body, preview, verdict, folder, acct_status, quarantine_folder;
    // Empty stands for SQL NULL: no score yet, no quarantine action, or no automatic quarantine
    // for this mailbox. A missing verdict, by contrast, arrives as an empty string.
    std::optional<int64_t> score, quarantine_action_id, aq_threshold;
    int attachments;
    bool pdf, list_unsub, gone;
  };
  json message_json(Stmt& st, const std::vector<RuleRow>& rs);
  json message(int64_t cid, int64_t id);
  MsgFacts facts(int64_t cid, int64_t id);
  void require_connection(int64_t cid, const MsgFacts& m, const std::string& action, const std::string& actor,
                          int64_t at);
  // The time is passed in rather than taken from now, because ingest dates its automatic actions
  // by the mail's arrival.
  int64_t quarantine(int64_t cid, int64_t id, const std::string& actor, int64_t at);
  int64_t purge(int64_t cid, int64_t id, const std::string& actor, int64_t at);
  std::optional<RuleRow> scan_stored(int64_t cid, int64_t id);
  // Empty means that this mailbox already has the key and nothing was stored; otherwise the result
  // is the new mail's id, even if a rule has purged it at once.
  std::optional<int64_t> ingest(int64_t cid, int64_t account_id, const CorpusMail& c, const std::string& key,
                                int64_t received_at, bool scan = true);

  // Rules (store_rules.cpp).
  std::vector<RuleRow> rules(int64_t cid);
  std::optional<RuleRow> deciding_rule(int64_t cid, const std::string& from_addr, const std::string& from_name,
                                       const std::string& subject, const std::string& preview);
  // The order is block, then allow. Both can be set at once, as the two kinds are searched
  // separately.
  std::pair<std::optional<int64_t>, std::optional<int64_t>> sender_rules(const std::vector<RuleRow>& rs,
                                                                         const std::string& addr);
  int64_t count_rules(int64_t cid);
  // Throws 402 at the limit and returns nothing otherwise. insert_rule does not check by itself,
  // so this has to run first.
  void check_rule_limit(int64_t cid);
  RuleRow insert_rule(int64_t cid, const std::string& kind, const std::string& mt, const std::string& pattern,
                      const std::string& note, const std::string& action);
  std::optional<int64_t> find_rule(int64_t cid, const std::string& kind, const std::string& mt,
                                   const std::string& pattern);

  // Senders and newsletters (store_senders.cpp).
  std::optional<json> last_unsub(int64_t cid, const std::string& addr_lc);
  void record_unsub(int64_t cid, const std::string& addr_lc, const std::string& status,
                    const std::optional<std::string>& url, bool counted);
  // A fresh unsubscribe page: its path, kept in `unsubs.manual_url` and answered with the
  // service's address in front (the port is known only once the server listens).
  static std::string new_unsub_page();
  struct UnsubPageRow {
    int64_t cid;
    std::string addr_lc;
  };
  std::optional<UnsubPageRow> unsub_page_row(const std::string& token);

  // Demo data beyond the base seed (store_seed.cpp).
  void seed_risky_newsletter(int64_t cid, int64_t account);
  void seed_years_of_mail(int64_t cid, const std::vector<int64_t>& accounts);

  // Action log (store_actions.cpp).
  int64_t log_action(int64_t cid, const MsgFacts& m, const std::string& action, const std::string& status,
                     const std::string& actor, std::optional<int64_t> undo_until, const std::string& error_detail,
                     int64_t at);
};

}  // namespace devsvc
