// The action log: what was done to which mail, and undoing a quarantine.
#include "store_internal.h"

namespace devsvc {

// Keeps the log of what was done to mail, lists it page by page and takes a quarantine back. A row
// copies subject, sender, verdict, score and folder out of the message facts, so it still reads
// properly once the mail is gone; an empty verdict is stored as NULL. The folder goes into
// origin_folder, where undo_action finds the way back, so a quarantine has to be logged with facts
// gathered before the move. undo_action marks the old row and adds one of its own through
// log_action.
int64_t Store::Impl::log_action(int64_t cid, const MsgFacts& m, const std::string& action, const std::string& status,
                                const std::string& actor, std::optional<int64_t> undo_until,
                                const std::string& error_detail, int64_t at) {
  db.run("INSERT INTO actions (customer_id, account_id, message_id, action, status, actor, subject_snap, "
         "from_addr_snap, verdict_snap, verdict_score_snap, created_at, undo_until, error_detail, origin_folder) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
         cid, m.account_id, m.id, action, status, actor, m.subject, m.from_addr,
         m.verdict.empty() ? std::optional<std::string>() : std::optional(m.verdict), m.score, at, undo_until,
         error_detail, m.folder);
  return db.last_id();
}

Reply Store::list_actions(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  int64_t per_page = query_int(q, "per_page", 50, 1, 200);
  int64_t page = query_int(q, "page", 1, 1, 1000000);
  Plan p = I.plan(cid);
  // With 30 retention days, rows older than now minus 2,592,000 seconds are left out of the list,
  // not deleted. An unlimited plan gets 0, so no row is too old.
  int64_t since = p.retention_days >= 0 ? I.now - int64_t(p.retention_days) * 86400 : 0;
  // The LEFT JOIN keeps actions whose message row no longer exists. The account is bound twice:
  // NULL in the first place switches the filter off.
  std::string where = " FROM actions a LEFT JOIN messages m ON m.id = a.message_id WHERE a.customer_id = ? "
                      "AND (? IS NULL OR a.account_id = ?) AND a.created_at >= ?";
  int64_t total = db_->scalar("SELECT COUNT(*)" + where, cid, acct, acct, since).value_or(0);
  auto st = db_->prepare(
      "SELECT a.id, a.account_id, a.message_id, a.action, a.status, a.actor, a.subject_snap, a.from_addr_snap, "
      "a.verdict_snap, a.verdict_score_snap, a.created_at, a.undone_at, a.undo_until, a.error_detail, "
      "COALESCE(m.deleted, 1)" + where + " ORDER BY a.created_at DESC, a.id DESC LIMIT ? OFFSET ?");
  // Page 3 at 50 per page skips 100 rows. Sorting by id after created_at keeps pages stable when
  // several actions share a second.
  st.bind(1, cid).bind(2, acct).bind(3, acct).bind(4, since).bind(5, per_page).bind(6, (page - 1) * per_page);
  json items = json::array();
  while (st.step()) {
    // Mirrors the checks in undo_action, with a missing message counted as deleted by the
    // COALESCE. undo_action also compares the message's quarantine_action_id, so its answer is the
    // final one.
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
  // Another customer's action gives the same 404 as one that does not exist.
  if (!st.step()) throw ApiError(404, "not_found");
  if (st.text(0) != "quarantine") throw ApiError(409, "not_undoable");
  if (st.text(1) != "done") throw ApiError(409, "already_undone_or_failed");
  if (st.is_null(2) || st.i64(2) <= I.now) throw ApiError(409, "undo_expired");
  int64_t mid = st.i64(3);
  std::string origin = st.is_null(4) ? "INBOX" : st.text(4);
  // The message must still be held by this very action: if it was deleted, released or quarantined
  // again under another action, moving it now would override the later step.
  if (!db_->scalar("SELECT 1 FROM messages WHERE id = ? AND deleted = 0 AND quarantine_action_id = ?", mid, id))
    throw ApiError(409, "target_uid_unknown");
  // The original row stays in the log; its new status makes a second undo fail with
  // already_undone_or_failed.
  db_->run("UPDATE actions SET status = 'undone', undone_at = ? WHERE id = ?", I.now, id);
  db_->run("UPDATE messages SET quarantine_action_id = NULL, folder = ? WHERE id = ?", origin, mid);
  auto m = I.facts(cid, mid);
  // Without an undo_until, and not being a "quarantine", this row cannot itself be undone. The
  // reply carries its id, not that of the original action.
  int64_t aid = I.log_action(cid, m, "undo_quarantine", "done", "user", std::nullopt, "", I.now);
  return ok({{"action_id", aid}});
}

}  // namespace devsvc
