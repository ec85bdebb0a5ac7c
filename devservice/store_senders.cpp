// Senders and newsletters: the per-sender view, blocking, unsubscribing and clean-up.
#include "store_internal.h"

#include <map>
#include <memory>
#include <tuple>
#include <set>

namespace devsvc {

namespace {
// The leading slash matters: last_unsub takes a stored URL that starts with one as a path inside
// the portal and puts portal_base before it. unsub_page_row builds the same path again from a
// token, so both sides must use this constant.
const std::string kUnsubPagePath = "/demo/abmelden/";
}

// Reads the row with the highest id, not the latest created_at, so the state of a sender is
// whatever was inserted last. Older rows stay as history. Gives nullopt when there has been no
// attempt for this address, which must already be lower-cased.
std::optional<json> Store::Impl::last_unsub(int64_t cid, const std::string& addr_lc) {
  auto st = db.prepare("SELECT api_status, manual_url, created_at FROM unsubs WHERE customer_id = ? AND from_addr_lc = ? "
                       "ORDER BY id DESC LIMIT 1");
  st.bind(1, cid).bind(2, addr_lc);
  if (!st.step()) return std::nullopt;
  json url = nullptr;
  if (!st.is_null(1)) {
    std::string u = st.text(1);
    // A path such as /demo/abmelden/abc becomes portal_base + /demo/abmelden/abc, while a full URL
    // passes unchanged. A null column stays JSON null, which unsubscribe tests with is_string
    // before it reuses the page.
    url = u.rfind('/', 0) == 0 ? s.opts_.portal_base + u : u;
  }
  return json{{"api_status", st.text(0)}, {"manual_url", url}, {"at", st.i64(2)}};
}

// Returns a path without the host. It has to be stored in this form, because unsub_page_row
// compares manual_url with the path plus token exactly and would not find a row that holds the
// full URL.
std::string Store::Impl::new_unsub_page() { return kUnsubPagePath + random_token(""); }

// The token alone identifies customer and sender, with no customer id in the query. Confirming
// adds a new row with a null manual_url and leaves the needs_manual row in place, so a token still
// resolves after the confirmation.
std::optional<Store::Impl::UnsubPageRow> Store::Impl::unsub_page_row(const std::string& token) {
  auto st = db.prepare("SELECT customer_id, from_addr_lc FROM unsubs WHERE manual_url = ? ORDER BY id DESC LIMIT 1");
  st.bind(1, kUnsubPagePath + token);
  if (!st.step()) return std::nullopt;
  return UnsubPageRow{st.i64(0), st.text(1)};
}

// Appends a row and never updates one, so the new status becomes what last_unsub reports.
// `counted` decides whether the row uses up the monthly allowance that unsubscribe checks. A
// manual attempt that is later confirmed leaves two rows, of which one is counted.
void Store::Impl::record_unsub(int64_t cid, const std::string& addr_lc, const std::string& status,
                               const std::optional<std::string>& url, bool counted) {
  db.run("INSERT INTO unsubs (customer_id, from_addr_lc, api_status, manual_url, counted, created_at) VALUES (?, ?, ?, ?, ?, ?)",
         cid, addr_lc, status, url, counted, now);
}

namespace {
// One sender's mail folded together by aggregate. The address, name, subject and time come from
// the newest mail, the counts from all the mail that was read. `count` can exceed the sum of the
// four rating counts, because a mail with an unknown verdict adds to `count` alone.
struct SenderAgg {
  std::string from_addr, from_name, subject, addr_lc;
  int64_t latest_at = 0, count = 0, dangerous = 0, suspicious = 0, clean = 0, pending = 0;
  bool has_unsub = false;
  std::string unsub_mode, manual_url;
  std::string haystack;  // lower-cased address, names and subjects of the sender's mail, for the search
};

// What a clean-up does with one mail of the sender. The purge itself and the counts the lists
// announce before it both ask these, so a dialog never names fewer mails than go.
enum class Fate { act, skip, fail };

// Destroying a sender's mail: everything in a mailbox that is still connected.
Fate sender_purge_fate(const std::string& mailbox_status) {
  return mailbox_status == "deleted" ? Fate::skip : Fate::act;
}

// Moving a newsletter sender's mail to the trash: not what is in quarantine or in a disconnected
// mailbox, and it fails for mail already gone from the server.
Fate newsletter_purge_fate(bool quarantined, const std::string& mailbox_status, bool gone_on_server) {
  // The order of the tests decides overlaps: a quarantined mail that is also gone from the server
  // is skipped, not reported as failed.
  if (quarantined || mailbox_status == "deleted") return Fate::skip;
  return gone_on_server ? Fate::fail : Fate::act;
}

// How many mails a clean-up of each sender acts on, over all of the customer's mailboxes, and how
// many of those lie outside the mailbox the list shows.
struct PurgeCount {
  // With 5 mails in the listed mailbox and 2 in another, total is 7 and elsewhere is 2. Without a
  // mailbox filter elsewhere stays 0.
  int64_t total = 0, elsewhere = 0;
};

enum class PurgeKind { sender, newsletter };

// Counts for all senders in one pass instead of one query per list entry. The mailbox filter is
// deliberately absent from the SQL, since a clean-up reaches across mailboxes; `acct` serves just
// to split off `elsewhere`. Senders with nothing to act on get no entry, which put_purge_count
// turns into zeros.
std::map<std::string, PurgeCount> purge_counts(Db& db, int64_t cid, std::optional<int64_t> acct, PurgeKind kind) {
  auto st = db.prepare("SELECT lower(trim(m.from_addr)), m.account_id, m.quarantine_action_id IS NOT NULL, a.status, "
                       "m.gone_on_server FROM messages m JOIN accounts a ON a.id = m.account_id "
                       "WHERE m.customer_id = ? AND m.deleted = 0 AND m.trashed = 0");
  st.bind(1, cid);
  std::map<std::string, PurgeCount> out;
  while (st.step()) {
    Fate f = kind == PurgeKind::sender ? sender_purge_fate(st.text(3))
                                       : newsletter_purge_fate(st.i64(2) != 0, st.text(3), st.i64(4) != 0);
    if (f != Fate::act) continue;
    auto& c = out[st.text(0)];
    ++c.total;
    if (acct && st.i64(1) != *acct) ++c.elsewhere;
  }
  return out;
}

void put_purge_count(json& item, const std::map<std::string, PurgeCount>& counts, const std::string& addr_lc) {
  auto it = counts.find(addr_lc);
  PurgeCount c = it == counts.end() ? PurgeCount{} : it->second;
  item["purge_total"] = c.total;
  item["purge_elsewhere"] = c.elsewhere;
}
}  // namespace

namespace {
// Groups the mail by trimmed, lower-cased address in a single pass. Rows arrive newest first, so
// the first row of an address supplies its latest name, subject and time, and the result is
// ordered by each sender's newest mail. The lists rely on that order and do not sort again.
std::vector<SenderAgg> aggregate(Db& db, int64_t cid, std::optional<int64_t> acct, bool newsletters_only) {
  auto st = db.prepare(
      "SELECT from_addr, from_name, subject, received_at, COALESCE(scan_verdict, ''), scan_status, list_unsub, "
      "unsub_mode, manual_url FROM messages WHERE customer_id = ? AND deleted = 0 AND trashed = 0 "
      "AND (? IS NULL OR account_id = ?) ORDER BY received_at DESC, id DESC");
  // The mailbox is bound twice: when it is unset, the IS NULL test holds and mail from all of the
  // customer's mailboxes is read.
  st.bind(1, cid).bind(2, acct).bind(3, acct);
  std::map<std::string, size_t> index;
  std::vector<SenderAgg> out;
  while (st.step()) {
    if (newsletters_only && !st.i64(6)) continue;
    std::string addr = st.text(0);
    std::string lc = lower(trim(addr));
    // `index` maps an address to its position in `out`, not to a pointer, because push_back may
    // move the elements. The position out.size() is right for a new address since the push follows
    // at once; for a known address emplace changes nothing and returns the old position.
    auto [it, fresh] = index.emplace(lc, out.size());
    if (fresh) {
      SenderAgg a;
      a.from_addr = addr;
      a.addr_lc = lc;
      a.from_name = st.text(1);
      a.subject = st.text(2);
      a.latest_at = st.i64(3);
      a.haystack = lower(addr);
      out.push_back(a);
    }
    auto& a = out[it->second];
    ++a.count;
    std::string v = st.text(4), status = st.text(5);
    // The scan status outranks a verdict already present: a mail rated clean that is being scanned
    // again counts as pending, not as clean.
    if (v.empty() || status == "pending" || status == "scanning") ++a.pending;
    else if (v == "dangerous") ++a.dangerous;
    else if (v == "suspicious") ++a.suspicious;
    else if (v == "clean") ++a.clean;
    if (st.i64(6)) {
      a.has_unsub = true;
      if (a.unsub_mode.empty()) a.unsub_mode = st.text(7), a.manual_url = st.text(8);
    }
    // The line breaks keep the fields apart, so a search text without a line break cannot match
    // across the end of a name and the start of a subject.
    a.haystack += '\n' + lower(st.text(1)) + '\n' + lower(st.text(2));
  }
  return out;
}

// `q_lower` must already be lower-cased, as the haystack is. It is a plain substring search, and
// an empty text matches every sender.
bool text_hit(const SenderAgg& a, const std::string& q_lower) {
  return q_lower.empty() || a.haystack.find(q_lower) != std::string::npos;
}

// What the per-sender lists read is read once and kept while the database stays as it was: a
// mailbox of years has tens of thousands of mails, and every keystroke of the sender search asks.
struct SenderCache {
  int64_t changes = -1;
  std::map<std::tuple<int64_t, std::optional<int64_t>, bool>, std::vector<SenderAgg>> aggregates;
  std::map<std::tuple<int64_t, std::optional<int64_t>, int>, std::map<std::string, PurgeCount>> purges;
  std::map<int64_t, std::map<std::string, json>> unsubs;
  std::map<std::pair<int64_t, std::optional<int64_t>>, std::shared_ptr<const std::string>> subscriptions;
  std::map<std::pair<int64_t, std::string>, std::shared_ptr<const std::string>> sender_pages;  // by the query's values
};

// The slot is a shared_ptr<void>, so its holder need not know this file's type; make_shared still
// records the right destructor. If the change count differs, all maps are dropped together, which
// also ends references taken from them earlier. Call this once at the start of a request and
// before taking any such reference.
SenderCache& cache_of(std::shared_ptr<void>& slot, Db& db) {
  if (!slot) slot = std::make_shared<SenderCache>();
  auto& c = *static_cast<SenderCache*>(slot.get());
  if (c.changes != db.changes_so_far()) c = SenderCache{db.changes_so_far(), {}, {}, {}, {}, {}};
  return c;
}

// The returned reference stays good while other entries are added, because std::map does not move
// its elements. It ends when cache_of resets the cache.
const std::vector<SenderAgg>& senders_of(SenderCache& c, Db& db, int64_t cid, std::optional<int64_t> acct, bool newsletters) {
  auto key = std::make_tuple(cid, acct, newsletters);
  auto it = c.aggregates.find(key);
  if (it == c.aggregates.end()) it = c.aggregates.emplace(key, aggregate(db, cid, acct, newsletters)).first;
  return it->second;
}

const std::map<std::string, PurgeCount>& purges_of(SenderCache& c, Db& db, int64_t cid, std::optional<int64_t> acct, PurgeKind kind) {
  auto key = std::make_tuple(cid, acct, static_cast<int>(kind));
  auto it = c.purges.find(key);
  if (it == c.purges.end()) it = c.purges.emplace(key, purge_counts(db, cid, acct, kind)).first;
  return it->second;
}

// The newest unsubscription of each of the customer's senders, as Impl::last_unsub gives one.
template <typename LastUnsub>
const std::map<std::string, json>& unsubs_of(SenderCache& c, Db& db, int64_t cid, LastUnsub last_unsub) {
  // A customer without unsubscriptions gets an empty map stored too, so the next request does not
  // ask the database again. Otherwise last_unsub runs once per distinct address.
  auto it = c.unsubs.find(cid);
  if (it != c.unsubs.end()) return it->second;
  std::map<std::string, json> out;
  auto st = db.prepare("SELECT DISTINCT from_addr_lc FROM unsubs WHERE customer_id = ?");
  st.bind(1, cid);
  while (st.step()) {
    std::string addr = st.text(0);
    if (auto last = last_unsub(addr)) out.emplace(addr, *last);
  }
  return c.unsubs.emplace(cid, std::move(out)).first->second;
}

// Gives a pointer into the cached map, or null if the sender has no attempt. It must not be kept
// beyond the request.
const json* find_unsub(const std::map<std::string, json>& unsubs, const std::string& addr_lc) {
  auto it = unsubs.find(addr_lc);
  return it == unsubs.end() ? nullptr : &it->second;
}
}  // namespace

// Checks the query values, then answers from the kept page if the same question was asked since
// the last database change. Otherwise it filters the cached senders, builds the requested page and
// keeps its text. Typing another search letter makes a new page key but reuses the aggregates,
// purge counts and unsubscriptions.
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
  SenderCache& cache = cache_of(sender_cache_, *db_);
  // The query's values as they came (the search text byte for byte), one per field.
  const std::string asked = (acct ? std::to_string(*acct) : "-") + '\x1f' + std::to_string(per_page) + '\x1f' +
                            std::to_string(page) + '\x1f' + verdict + '\x1f' + unsub_only + '\x1f' + text;
  // This creates an empty pointer if the key is new. Should a later step throw, it stays empty and
  // the next request computes the page afresh. The reference survives the cache calls below, as
  // they add to other maps and do not reset.
  auto& kept = cache.sender_pages[{cid, asked}];
  if (kept) return Reply{200, json::object(), kept};
  auto rs = I.rules(cid);
  const auto& purges = purges_of(cache, *db_, cid, acct, PurgeKind::sender);
  const auto& unsubs = unsubs_of(cache, *db_, cid, [&](const std::string& a) { return I.last_unsub(cid, a); });
  const std::string q_lower = lower(text);
  json items = json::array();
  int64_t total = 0;
  for (const auto& a : senders_of(cache, *db_, cid, acct, false)) {
    if (unsub_only == "1" && !a.has_unsub) continue;
    if (!text_hit(a, q_lower)) continue;
    // A verdict filter asks for at least one such mail, not for a sender whose mail is all of that
    // kind. A sender with 9 clean mails and 1 dangerous one appears under clean, dangerous and
    // risky.
    if (verdict == "clean" && !a.clean) continue;
    if (verdict == "suspicious" && !a.suspicious) continue;
    if (verdict == "dangerous" && !a.dangerous) continue;
    if (verdict == "risky" && !a.suspicious && !a.dangerous) continue;
    if (verdict == "unscanned" && !a.pending) continue;
    ++total;
    // `total` goes on counting past the page, so the reply names the number of all matches. With
    // page 2 and 100 per page, matches 101 to 200 are added. Rules are looked up after this test,
    // so just for the senders shown.
    if (total <= (page - 1) * per_page || total > page * per_page) continue;
    auto [block, allow] = I.sender_rules(rs, a.from_addr);
    const json* last = find_unsub(unsubs, a.addr_lc);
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
    put_purge_count(items.back(), purges, a.addr_lc);
  }
  Reply r = ok({{"items", items}, {"total", total}});
  // The replace handler puts a substitute character for invalid UTF-8, which names and subjects
  // from mail may contain; the default handler would throw instead. Later identical requests get
  // this text with an empty JSON body beside it.
  kept = std::make_shared<const std::string>(r.body.dump(-1, ' ', false, json::error_handler_t::replace));
  return r;
}

// Blocking twice is harmless: an existing rule is returned before the rule limit is checked, so a
// customer at the limit still gets the existing id.
Reply Store::block_sender(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty() || addr.find('@') == std::string::npos) throw ApiError(400, "invalid_from_addr");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  if (auto id = I.find_rule(cid, "blacklist", "from_addr", addr)) return ok({{"existed", true}, {"rule_id", *id}});
  I.check_rule_limit(cid);
  auto r = I.insert_rule(cid, "blacklist", "from_addr", addr, "Absender blockiert", "quarantine");
  auto last = I.last_unsub(cid, addr);
  bool newsletter = db_->scalar("SELECT 1 FROM messages WHERE customer_id = ? AND lower(from_addr) = ? AND list_unsub = 1", cid, addr).has_value();
  // The newest row decides a sender's state, so writing "blocked" after "unsubscribed" would hide
  // the successful unsubscription. The row is not counted, so blocking costs nothing of the
  // monthly allowance.
  if (newsletter && !(last && (*last)["api_status"] == "unsubscribed")) I.record_unsub(cid, addr, "blocked", std::nullopt, false);
  return ok({{"existed", false}, {"rule_id", r.id}, {"item", rule_json(r)}});
}

// Handles the sender's mail in all of the customer's mailboxes, whatever mailbox a list was
// filtered to. The three counts in the reply add up to the mails found.
Reply Store::purge_sender(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty()) throw ApiError(400, "invalid_from_addr");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto st = db_->prepare("SELECT m.id, a.status FROM messages m JOIN accounts a ON a.id = m.account_id "
                         "WHERE m.customer_id = ? AND lower(m.from_addr) = ? AND m.deleted = 0 AND m.trashed = 0");
  st.bind(1, cid).bind(2, addr);
  // The ids are collected first, so that purge does not change messages while this query is still
  // being stepped through.
  std::vector<std::pair<int64_t, std::string>> ids;
  while (st.step()) ids.emplace_back(st.i64(0), st.text(1));
  int deleted = 0, skipped = 0, failed = 0;
  for (auto& [id, status] : ids) {
    if (sender_purge_fate(status) == Fate::skip) {
      ++skipped;  // the mailbox is no longer connected: nothing to expunge there
      continue;
    }
    // One mailbox that cannot be reached must not keep the others' mail; its failure is logged.
    try {
      I.purge(cid, id, "user", I.now);
      ++deleted;
    } catch (const ApiError&) {
      ++failed;
    }
  }
  return ok({{"deleted", deleted}, {"skipped", skipped}, {"failed", failed}});
}

// Works as list_senders does, with the same caches, but without paging or search, so customer and
// mailbox are the whole key.
Reply Store::list_subscriptions(int64_t cid, const Query& q) {
  Impl I{*this, *db_, now()};
  auto acct = I.account_filter(cid, q);
  SenderCache& cache = cache_of(sender_cache_, *db_);
  auto& kept = cache.subscriptions[{cid, acct}];
  if (kept) return Reply{200, json::object(), kept};
  const auto& purges = purges_of(cache, *db_, cid, acct, PurgeKind::newsletter);
  const auto& unsubs = unsubs_of(cache, *db_, cid, [&](const std::string& a) { return I.last_unsub(cid, a); });
  json items = json::array();
  for (const auto& a : senders_of(cache, *db_, cid, acct, true)) {
    const json* last = find_unsub(unsubs, a.addr_lc);
    json lu = nullptr;
    if (last) lu = {{"api_status", (*last)["api_status"]}, {"manual_url", (*last)["manual_url"]}, {"at", (*last)["at"]}};
    items.push_back({{"from_addr", a.from_addr},
                     {"from_name", a.from_name},
                     {"msg_count", a.count},
                     {"latest_at", a.latest_at},
                     {"last_unsub", lu}});
    // purge_total can exceed msg_count. The senders here were aggregated from mails with an
    // unsubscribe option, while the clean-up takes the sender's other mail as well: 3 newsletters
    // and 1 order confirmation in a connected mailbox give msg_count 3 and purge_total 4.
    put_purge_count(items.back(), purges, a.addr_lc);
  }
  Reply r = ok({{"items", items}, {"total", items.size()}});
  kept = std::make_shared<const std::string>(r.body.dump(-1, ' ', false, json::error_handler_t::replace));
  return r;
}

// Settles repeats first, then the monthly allowance, and then acts by the mode of the sender's
// newest newsletter. Each new attempt leaves a row, counted if it succeeded or led to a manual
// page and uncounted if it failed.
Reply Store::unsubscribe(int64_t cid, const json& body) {
  need_object(body);
  std::string addr = lower(trim(need_string(body, "from_addr")));
  if (addr.empty()) throw ApiError(400, "invalid_from_addr");
  if (rate_limited("unsub:" + std::to_string(cid), 20, 60)) throw ApiError(429, "rate_limited");
  // Noted before the sender is looked up, so requests that end in 404, 422 or 402 have been noted
  // as well.
  note_event("unsub:" + std::to_string(cid));
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  auto st = db_->prepare("SELECT unsub_mode, manual_url FROM messages WHERE customer_id = ? AND lower(from_addr) = ? "
                         "AND list_unsub = 1 ORDER BY received_at DESC LIMIT 1");
  st.bind(1, cid).bind(2, addr);
  // Tells two cases apart: mail from this sender exists but offers no unsubscription (422), or the
  // customer has no mail from the address at all (404).
  if (!st.step()) {
    if (db_->scalar("SELECT 1 FROM messages WHERE customer_id = ? AND lower(from_addr) = ?", cid, addr))
      throw ApiError(422, "no_unsub_header");
    throw ApiError(404, "not_found");
  }
  std::string mode = st.text(0), url = st.text(1);
  auto last = I.last_unsub(cid, addr);
  // This comes before the allowance check, so asking again about a finished unsubscription
  // succeeds even when the month's allowance is used up.
  if (last && (*last)["api_status"] == "unsubscribed") return ok({{"already", true}});
  auto manual_reply = [&mode](const std::string& page_url) {
    json r = {{"ok", false}, {"needs_manual", true}, {"api", {{"status", "needs_manual"}, {"manual_url", page_url}}}};
    // The address is always inside "api"; the top-level copy is added for mode "manual" and left
    // out for "manual_api". The lambda holds `mode` by reference, so it must not outlive this
    // call.
    if (mode == "manual") r["manual_url"] = page_url;
    return Reply{200, r};
  };
  // Opening the page of an attempt already counted again spends nothing: it is the same attempt.
  if (last && (*last)["api_status"] == "needs_manual" && (*last)["manual_url"].is_string())
    return manual_reply((*last)["manual_url"].get<std::string>());
  Plan p = I.plan(cid);
  int64_t used = db_->scalar("SELECT COUNT(*) FROM unsubs WHERE customer_id = ? AND counted = 1 AND created_at >= ?", cid,
                             month_start(I.now)).value_or(0);
  // A negative limit means unlimited. With a limit of 5, the fifth counted attempt passes with
  // used at 4 and the sixth is refused with used at 5. The check precedes the modes, so at the
  // limit an attempt that would fail uncounted gets 402 too.
  if (p.unsubs_month >= 0 && used >= p.unsubs_month)
    throw ApiError(402, "plan_limit_reached", {{"used", used}, {"limit", p.unsubs_month}});
  if (mode == "smtp") {
    I.record_unsub(cid, addr, "smtp_not_configured", std::nullopt, false);
    return {422, {{"ok", false}, {"error", "smtp_not_configured"}, {"api", {{"status", "smtp_not_configured"}}}}};
  }
  if (mode == "dead") {
    I.record_unsub(cid, addr, "failed", std::nullopt, false);
    return {422, {{"ok", false}, {"reason", "endpoints_dead"}, {"api", {{"status", "failed"}}}}};
  }
  if (mode == "manual" || mode == "manual_api") {
    // The sender's own page would be `url`; the demo sends the user to a page of its own instead.
    std::string page = Impl::new_unsub_page();
    // The path is stored without the host so that the token can be found again; the reply gets the
    // full address. The attempt is counted here, and confirm_unsub_page therefore records its row
    // uncounted.
    I.record_unsub(cid, addr, "needs_manual", page, true);
    return manual_reply(opts_.portal_base + page);
  }
  // Any mode not handled above ends here. The success is recorded without contacting the sender.
  I.record_unsub(cid, addr, "unsubscribed", std::nullopt, true);
  return ok({{"already", false}, {"api", {{"status", "unsubscribed"}, {"method", "one_click"}}}});
}

// Sets the trashed mark instead of calling purge as purge_sender does. Trashed mails drop out of
// the query, so a second call moves none of them again, but mails that were skipped or failed are
// counted anew.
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
  // Rows are sorted into the three fates first and updated after the query has been read to its
  // end, so the updates do not alter the table under the running query.
  std::vector<int64_t> to_move;
  while (st.step()) {
    switch (newsletter_purge_fate(st.i64(1) != 0, st.text(2), st.i64(3) != 0)) {
      case Fate::skip: ++skipped; break;
      case Fate::fail: ++failed; break;
      case Fate::act: to_move.push_back(st.i64(0)); break;
    }
  }
  for (int64_t id : to_move) {
    db_->run("UPDATE messages SET trashed = 1 WHERE id = ?", id);
    ++moved;
  }
  json r = {{"moved", moved}, {"skipped", skipped}, {"failed", failed}};
  if (auto_rule) {
    if (auto id = I.find_rule(cid, "blacklist", "from_addr", addr)) {
      r["rule_id"] = *id;
    } else {
      // The limit is tested here rather than through check_rule_limit as in block_sender: a full
      // rule list shows up as rule_error beside the counts, and the request still succeeds with
      // the mails moved. A negative limit means unlimited.
      Plan p = I.plan(cid);
      if (p.rules < 0 || I.count_rules(cid) < p.rules)
        r["rule_id"] = I.insert_rule(cid, "blacklist", "from_addr", addr, "Auto-Regel aus Newsletter-Löschung", "quarantine").id;
      else
        r["rule_error"] = "plan_limit_reached";
    }
  }
  return ok(r);
}

// Reads what the page shows and changes nothing. An unknown token gives nullopt.
std::optional<Store::UnsubPage> Store::unsub_page(const std::string& token) {
  Impl I{*this, *db_, now()};
  auto row = I.unsub_page_row(token);
  if (!row) return std::nullopt;
  UnsubPage p;
  // The lower-cased address is the fallback if no newsletter mail is found. The query below has no
  // filter on trashed or deleted, so a sender whose mails were moved to the trash still shows its
  // name and own link.
  p.from_addr = row->addr_lc;
  auto st = db_->prepare("SELECT from_addr, from_name, manual_url FROM messages WHERE customer_id = ? AND lower(from_addr) = ? "
                         "AND list_unsub = 1 ORDER BY received_at DESC LIMIT 1");
  st.bind(1, row->cid).bind(2, row->addr_lc);
  if (st.step()) p.from_addr = st.text(0), p.from_name = st.text(1), p.provider_url = st.text(2);
  auto last = I.last_unsub(row->cid, row->addr_lc);
  p.unsubscribed = last && (*last)["api_status"] == "unsubscribed";
  return p;
}

// Confirming again is harmless: once the newest row says "unsubscribed", no further row is written
// and the same page comes back.
std::optional<Store::UnsubPage> Store::confirm_unsub_page(const std::string& token) {
  {
    // The inner block ends the transaction's scope before unsub_page reads the sender's state
    // again, including the row just added.
    Tx tx(*db_);
    Impl I{*this, *db_, now()};
    auto row = I.unsub_page_row(token);
    if (!row) return std::nullopt;
    auto last = I.last_unsub(row->cid, row->addr_lc);
    // Not counted again: the attempt that led here was.
    if (!(last && (*last)["api_status"] == "unsubscribed"))
      I.record_unsub(row->cid, row->addr_lc, "unsubscribed", std::nullopt, false);
  }
  return unsub_page(token);
}

}  // namespace devsvc
