// Messages and scanning: the list, quarantine and purge, rescans and manual scans.
#include "store_internal.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace devsvc {

// Lists, moves, deletes and scans stored mails, and scans a URL or pasted mail on request. The
// Impl methods work on one mail and refuse by throwing ApiError; the Store methods build the Impl,
// open a transaction around grouped writes and shape the reply. A new mail takes the longest path:
// ingest inserts it, scan_stored records a verdict from a customer rule or from scan_mail, and a
// blacklist rule or the mailbox threshold may then purge or quarantine it. Manual scans leave the
// messages table alone and draw on a daily allowance in scan_usage.
json Store::Impl::message_json(Stmt& st, const std::vector<RuleRow>& rs) {
  std::string fp = st.text(14);
  // The join starts from this mail and counts the customer's undeleted mails with the same
  // fingerprint, itself included: three copies of a newsletter show 3 on each. Trashed copies
  // still count. The reply never goes below 1.
  int64_t campaign = db.scalar("SELECT COUNT(*) FROM messages m JOIN messages o ON o.customer_id = m.customer_id "
                               "AND o.body_fingerprint = m.body_fingerprint WHERE m.id = ? AND o.deleted = 0",
                               st.i64(0))
                         .value_or(1);
  json sugg = parse_or(st.opt_text(17), nullptr);
  if (sugg.is_object()) {
    // The suggestion was stored at scan time and a rule may have been added since. It is hidden in
    // the answer only; the column keeps it, so it shows again once no address or domain rule
    // covers the sender.
    auto [block, allow] = sender_rules(rs, st.text(2));
    if (block || allow) sugg = nullptr;  // already decided by a rule
  }
  int attachments = static_cast<int>(st.i64(13));
  // Columns are read by their position in kMsgCols, 0 for id up to 18 for list_unsub, so a change
  // to that list must be carried over here. Null verdicts and scores stay JSON null, which keeps
  // an unscored mail apart from one that scored 0.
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

json Store::Impl::message(int64_t cid, int64_t id) {
  auto st = db.prepare(std::string("SELECT ") + kMsgCols +
                       " FROM messages WHERE id = ? AND customer_id = ? AND deleted = 0 AND trashed = 0");
  st.bind(1, id).bind(2, cid);
  // An unknown id, another customer's mail and a deleted or trashed one give the same 404, so the
  // answer does not tell them apart.
  if (!st.step()) throw ApiError(404, "not_found");
  return message_json(st, rules(cid));
}

Store::Impl::MsgFacts Store::Impl::facts(int64_t cid, int64_t id) {
  auto st = db.prepare(
      "SELECT m.id, m.account_id, m.from_addr, m.from_name, m.subject, m.body, m.body_preview, "
      "COALESCE(m.scan_verdict, ''), m.folder, a.status, a.quarantine_folder, m.scan_score, "
      "m.quarantine_action_id, a.auto_quarantine_min_score, m.attachments, m.pdf, m.list_unsub, "
      "m.gone_on_server FROM messages m JOIN accounts a ON a.id = m.account_id "
      "WHERE m.id = ? AND m.customer_id = ? AND m.deleted = 0 AND m.trashed = 0");
  st.bind(1, id).bind(2, cid);
  // Besides loading data this is the ownership check for the callers: their later updates name the
  // message id alone. A mailbox with status "deleted" still passes here, provided its row exists,
  // and is refused by quarantine and purge.
  if (!st.step()) throw ApiError(404, "not_found");
  // The values fill MsgFacts by position. Neighbouring fields often share a type, so two swapped
  // columns would compile and go unnoticed.
  return {st.i64(0),     st.i64(1),     st.text(2),    st.text(3),     st.text(4),           st.text(5),
          st.text(6),    st.text(7),    st.text(8),    st.text(9),     st.text(10),          st.opt_i64(11),
          st.opt_i64(12), st.opt_i64(13), static_cast<int>(st.i64(14)), st.i64(15) != 0, st.i64(16) != 0,
          st.i64(17) != 0};
}

// Moving or deleting mail needs a working IMAP login on the message's mailbox.
void Store::Impl::require_connection(int64_t cid, const MsgFacts& m, const std::string& action,
                                     const std::string& actor, int64_t at) {
  auto [code, detail] = imap_check(cid, m.account_id);
  if (code.empty()) return;
  // The log row is written before the throw. Callers that want to keep it must catch the error
  // inside their transaction, as quarantine_message does through logged_failure.
  log_action(cid, m, action, "failed", actor, std::nullopt, "Verbindung zum Mail-Server fehlgeschlagen: " + detail, at);
  throw ApiError(502, "connect_failed", {{"detail", detail}});
}

// Moves a mail into quarantine; gives the action id or raises the message-action code.
int64_t Store::Impl::quarantine(int64_t cid, int64_t id, const std::string& actor, int64_t at) {
  MsgFacts m = facts(cid, id);
  // These two refusals come before the server is contacted and leave no log row. Failures after
  // this point are logged first, and logged_failure relies on that split.
  if (m.quarantine_action_id) throw ApiError(409, "already_quarantined");
  if (m.acct_status == "deleted") throw ApiError(409, "account_gone");
  require_connection(cid, m, "quarantine", actor, at);
  // The connection has been checked by now, so a mailbox that cannot be reached reports
  // connect_failed even when the mail is also gone from the server.
  if (m.gone) {
    int64_t aid = log_action(cid, m, "quarantine", "failed", actor, std::nullopt,
                             "Mail nicht mehr auf dem Server (UID unbekannt).", at);
    (void)aid;
    throw ApiError(409, "source_mail_gone");
  }
  // Undo stays open for 86400 seconds, one day, counted from the time of the action and not from
  // now. For an automatic action that is one day after the mail's arrival, plus 5 seconds.
  int64_t aid = log_action(cid, m, "quarantine", "done", actor, at + 86400, "", at);
  // A mailbox without a quarantine folder of its own uses the default. m still holds the previous
  // folder, and that is what log_action was given.
  std::string folder = m.quarantine_folder.empty() ? kDefaultQuarantineFolder : m.quarantine_folder;
  db.run("UPDATE messages SET quarantine_action_id = ?, folder = ? WHERE id = ?", aid, folder, id);
  return aid;
}

int64_t Store::Impl::purge(int64_t cid, int64_t id, const std::string& actor, int64_t at) {
  MsgFacts m = facts(cid, id);
  if (m.acct_status == "deleted") throw ApiError(409, "account_gone");
  require_connection(cid, m, "purge", actor, at);
  int64_t aid = log_action(cid, m, "purge", "done", actor, std::nullopt, "", at);
  // The row stays, marked as deleted, so facts and the list no longer find it while ingest still
  // recognises its key. Clearing quarantine_action_id ends the link to an earlier quarantine;
  // purging a quarantined mail is allowed.
  db.run("UPDATE messages SET deleted = 1, quarantine_action_id = NULL WHERE id = ?", id);
  return aid;
}

// Scans a stored mail (rules first) and records the outcome; gives the deciding rule, if any.
std::optional<RuleRow> Store::Impl::scan_stored(int64_t cid, int64_t id) {
  MsgFacts m = facts(cid, id);
  // A matching rule settles the verdict without calling scan_mail or touching llm_cache. Rules see
  // the stored preview, not the full body that the scanner gets.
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
    // Counts the sender's other clean mails received no later than this one, so rescanning an old
    // mail is not swayed by newer ones. Mails without a verdict do not count, and the address is
    // compared without regard to case.
    in.known_clean_mails = static_cast<int>(
        db.scalar("SELECT COUNT(*) FROM messages WHERE customer_id = ? AND lower(from_addr) = lower(?) "
                  "AND id <> ? AND scan_verdict = 'clean' AND received_at <= (SELECT received_at FROM messages WHERE id = ?)",
                  cid, m.from_addr, id, id)
            .value_or(0));
    std::string fp = body_fingerprint(m.body);
    // The lookup must come before the insert below, or every body would seem cached. The first
    // scan of a text finds nothing and a second one finds the entry; as the query names no
    // customer, the entry may stem from another customer's mail.
    in.llm_cached = db.scalar("SELECT 1 FROM llm_cache WHERE fingerprint = ?", fp).has_value();
    db.run("INSERT OR IGNORE INTO llm_cache (fingerprint) VALUES (?)", fp);
    ScanOutput out = scan_mail(in);
    verdict = out.verdict;
    score = out.score;
    reasons = out.reasons;
    // Spoofing is tested first, so a spoofed sender is never proposed for the whitelist, whatever
    // the verdict. Otherwise a score of 80 proposes a block, 79 does not, and a clean mail needs
    // at least one earlier clean mail before its sender is proposed as safe.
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
  // Replaces the whole earlier result. An empty suggestion is written as NULL, which clears an old
  // one when a rule now decides. Folder and quarantine action stay as they are, so scanning alone
  // never moves a mail.
  db.run("UPDATE messages SET scan_verdict = ?, scan_score = ?, scan_status = 'done', scan_reasons = ?, "
         "sender_suggestion = ? WHERE id = ?",
         verdict, score, reasons.dump(),
         suggestion.is_null() ? std::optional<std::string>() : std::optional(suggestion.dump()), id);
  return rule;
}

// A new mail arrives in a mailbox: store, scan, then let rules and the threshold act on it.
std::optional<int64_t> Store::Impl::ingest(int64_t cid, int64_t account_id, const CorpusMail& c, const std::string& key,
                                           int64_t received_at, bool scan) {
  // Keys are unique per mailbox, not per customer: the same key may arrive in two mailboxes.
  // Deleted rows are found too, so a purged mail does not come back with the next fetch.
  if (db.scalar("SELECT 1 FROM messages WHERE account_id = ? AND message_key = ?", account_id, key)) return std::nullopt;
  // fetched_at is the later of received_at and now - 1, so a mail is never fetched before it was
  // received. With now at 5000, a mail from 1000 gets 4999 and one dated 6000 keeps 6000.
  db.run("INSERT INTO messages (customer_id, account_id, message_key, from_addr, from_name, subject, body, "
         "body_preview, received_at, fetched_at, attachments, pdf, list_unsub, unsub_mode, manual_url, "
         "gone_on_server, body_fingerprint) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         cid, account_id, key, c.from_addr, c.from_name, c.subject, c.body, preview_of(c.body), received_at,
         std::max(received_at, now - 1), c.attachments, c.pdf, c.list_unsub, c.unsub_mode, c.manual_url,
         c.gone_on_server, body_fingerprint(c.body));
  int64_t id = db.last_id();
  // Without a scan neither rules nor the threshold act on the mail, as both depend on the scan's
  // result.
  if (!scan) return id;
  auto rule = scan_stored(cid, id);
  if (rule && rule->kind == "blacklist") {
    if (rule->action == "purge")
      purge(cid, id, "auto", received_at + 5);
    else
      try {
        // quarantine logs a lost connection or a missing mail before it throws, so dropping the
        // error here loses no record. The mail keeps its place and verdict, and its id is still
        // returned.
        quarantine(cid, id, "auto", received_at + 5);
      } catch (const ApiError&) {
      }
    return id;
  }
  // Only a whitelist rule gets this far, and it exempts the mail from the mailbox threshold.
  if (rule) return id;
  // Read again because scan_stored has just written the score. A mailbox without a threshold never
  // quarantines by score; with a threshold of 70, a score of 70 moves the mail and 69 does not.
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

namespace {
// Failures that were logged as a failed action: answered without unwinding the transaction, so
// that the log keeps them.
Reply logged_failure(const ApiError& e) {
  // Other codes, such as not_found or already_quarantined, are thrown before anything is written,
  // so they can go on as ordinary errors.
  if (e.code != "source_mail_gone" && e.code != "connect_failed") throw e;
  json body = {{"ok", false}, {"error", e.code}};
  // Copies the extra fields to the top level, so a failed login answers with ok, error and detail
  // side by side, under the error's own status.
  for (auto& [k, v] : e.extra.items()) body[k] = v;
  return {e.status, body};
}
}  // namespace

Reply Store::list_messages(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  int64_t per_page = query_int(q, "per_page", 25, 1, 100);
  int64_t page = query_int(q, "page", 1, 1, 1000000);
  // Two forms, so that each is answered from its own index, however many mails there are.
  const std::string where = std::string(" FROM messages WHERE customer_id = ? AND deleted = 0 AND trashed = 0") +
                            (acct ? " AND account_id = ?" : "");
  // Uses the same condition as the page query, so total counts exactly the mails that paging can
  // reach.
  int64_t total = (acct ? db_->scalar("SELECT COUNT(*)" + where, cid, *acct) : db_->scalar("SELECT COUNT(*)" + where, cid)).value_or(0);
  // The id settles the order of mails received in the same second. Without it such mails could
  // repeat or go missing between two pages.
  auto st = db_->prepare(std::string("SELECT ") + Impl::kMsgCols + where + " ORDER BY received_at DESC, id DESC LIMIT ? OFFSET ?");
  int i = 1;
  st.bind(i++, cid);
  if (acct) st.bind(i++, *acct);
  st.bind(i, per_page);
  // Pages start at 1: page 3 with 25 per page skips 50 mails. A page past the end gives an empty
  // list, not an error.
  st.bind(i + 1, (page - 1) * per_page);
  // Loaded once for the whole page, as message_json needs the rules for every row that has a
  // suggestion.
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
    // Repeats the limit that quarantine logged. The two agree because I.now was passed as the time
    // of the action; change both together.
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
  // The returned rule is ignored on purpose of the call: a rescan renews verdict, score and
  // suggestion, while quarantining or purging by rule happens in ingest.
  I.scan_stored(cid, id);
  return ok({{"item", I.message(cid, id)}});
}

Reply Store::llm_feedback(int64_t cid, int64_t id, const json& body) {
  need_object(body);
  std::string thumbs = need_string(body, "thumbs");
  if (thumbs != "up" && thumbs != "down") throw ApiError(400, "invalid_thumbs");
  std::string note = opt_string(body, "note").value_or("");
  Impl I{*this, *db_, now()};
  // Called for its 404 alone. The update below names only the message id, so this keeps a customer
  // from writing to someone else's mail.
  I.facts(cid, id);
  json fb = {{"thumbs", thumbs}, {"note", note.substr(0, 1000)}, {"at", I.now}};
  db_->run("UPDATE messages SET llm_feedback = ? WHERE id = ?", fb.dump(), id);
  return ok();
}

// --- manual scans -------------------------------------------------------------------------------

namespace {
struct Quota {
  int64_t used, limit;
};
Quota quota_of(Db& db, int64_t cid, int64_t now, const Plan& p) {
  // No row for the day means nothing used yet, so the allowance renews with the day's key and
  // needs no reset.
  int64_t used = db.scalar("SELECT used FROM scan_usage WHERE customer_id = ? AND day = ?", cid, day_of(now)).value_or(0);
  return {used, p.scans_day};
}
}  // namespace

Reply Store::scan_quota(int64_t cid) {
  Impl I{*this, *db_, now()};
  auto q = quota_of(*db_, cid, I.now, I.plan(cid));
  // Usage can exceed the limit when a plan with fewer scans takes effect during the day: 30 used
  // of 10 gives 0, not -20.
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
  // The first scan of a day creates the row with 1 and later ones add to it. Both callers hold a
  // transaction, which keeps the check above and this count together.
  db.run("INSERT INTO scan_usage (customer_id, day, used) VALUES (?, ?, 1) "
         "ON CONFLICT(customer_id, day) DO UPDATE SET used = used + 1",
         cid, day_of(now));
  // q was read before the increment, hence the extra 1: with a limit of 10 and 3 used before, 6
  // remain.
  return q.limit - q.used - 1;
}
}  // namespace

namespace {
// http(s), something before the first slash, and no white space anywhere.
bool plausible_url(const std::string& url) {
  const std::string head = lower(url.substr(0, 8));
  const size_t start = head.starts_with("http://") ? 7 : head.starts_with("https://") ? 8 : 0;
  if (start == 0 || start >= url.size() || std::string_view("/?#").find(url[start]) != std::string_view::npos)
    return false;
  // The parameter is unsigned char because isspace is undefined for negative values, which bytes
  // of UTF-8 text can be as plain char.
  return std::none_of(url.begin(), url.end(), [](unsigned char c) { return std::isspace(c); });
}
}  // namespace

Reply Store::scan_url(int64_t cid, const json& body) {
  need_object(body);
  std::string url = trim(need_string(body, "url"));
  // Checked before take_scan, so a refused address costs nothing from the allowance.
  if (url.size() > 2048 || !plausible_url(url))
    throw ApiError(400, "invalid_url", {{"detail", "Nur vollständige http(s)-Adressen werden geprüft."}});
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  Plan p = I.plan(cid);
  int64_t remaining = take_scan(*db_, cid, I.now, p);
  // The qualifier is needed: inside this method the plain name finds Store::scan_url and hides the
  // scanner's function.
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
  bool deep = opt_bool(body, "deep").value_or(false);
  // Either part is enough, and one made of white space counts as missing. Trimming serves this
  // test only; the scanner gets the text as sent.
  if (trim(subject).empty() && trim(text).empty()) throw ApiError(400, "empty_input", {{"detail", "Betreff oder Text fehlt."}});
  if (subject.size() + text.size() > 200000) throw ApiError(413, "too_large", {{"detail", "Text zu lang."}});
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  Plan p = I.plan(cid);
  // Refused before the allowance is touched: the user may send the same mail again without it.
  if (deep && !p.deep_scan)
    throw ApiError(403, "deep_scan_not_in_plan", {{"detail", "Deep-Scan ist in deinem Plan nicht enthalten."}});
  int64_t remaining = take_scan(*db_, cid, I.now, p);
  ScanInput in;
  in.from_addr = from;
  in.subject = subject;
  in.body = text;
  in.deep = deep;
  // Only a deep scan reads or fills the cache here. Its fingerprint covers subject and text
  // together, while scan_stored uses the body alone. As there, the lookup precedes the insert.
  if (deep) {
    std::string fp = body_fingerprint(subject + "\n" + text);
    in.llm_cached = db_->scalar("SELECT 1 FROM llm_cache WHERE fingerprint = ?", fp).has_value();
    db_->run("INSERT OR IGNORE INTO llm_cache (fingerprint) VALUES (?)", fp);
  }
  auto out = scan_mail(in);
  return ok({{"result", {{"verdict", out.verdict}, {"score", out.score}, {"reasons", out.reasons}}},
             {"remaining", remaining},
             {"limit", p.scans_day}});
}

}  // namespace devsvc
