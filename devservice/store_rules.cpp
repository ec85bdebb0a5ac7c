// Customer rules: which one decides a mail, and their list.
#include "store_internal.h"

#include <set>

namespace devsvc {

namespace {
// Case folding for matching: ASCII and the Latin-1 letters of German and its neighbours (Ä → ä,
// É → é …, in UTF-8 0xC3 0x80–0x9E except ×), so that "ÜBERWEISUNG" meets "Überweisung".
std::string fold(std::string s) {
  s = lower(std::move(s));
  // Written as i + 1 < size because size() - 1 would wrap around on an empty string. A lead byte
  // at the very end has no partner and is left alone.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i + 1]);
    if (static_cast<unsigned char>(s[i]) == 0xC3 && b >= 0x80 && b <= 0x9E && b != 0x97) {
      // Adds 0x20 to the second byte: Ä is C3 84 and becomes C3 A4, ä. The extra step then skips
      // the byte just handled. ß, C3 9F, lies outside the range and stays.
      s[i + 1] = static_cast<char>(b + 0x20);
      ++i;
    }
  }
  return s;
}

// Folds the text only; the needle must already be folded, as rule_matches does. An empty needle
// would be found in every text, which is why create_rule must refuse empty patterns.
bool contains(const std::string& hay, const std::string& needle) { return fold(hay).find(needle) != std::string::npos; }

// A lower number is more specific: address before domain, and the three "contains" types share the
// last rank.
int specificity(const std::string& mt) {
  if (mt == "from_addr") return 0;
  if (mt == "from_domain") return 1;
  return 2;
}
}  // namespace

bool rule_matches(const RuleRow& r, const std::string& from_addr, const std::string& from_name,
                  const std::string& subject, const std::string& preview) {
  // Patterns on name, subject and body are stored as typed, so both sides have to be folded at
  // match time.
  const std::string p = fold(r.pattern);
  if (r.match_type == "from_addr") return fold(trim(from_addr)) == p;
  if (r.match_type == "from_domain") return in_domain(fold(domain_of(from_addr)), p);
  if (r.match_type == "from_name_contains") return contains(from_name, p);
  if (r.match_type == "subject_contains") return contains(subject, p);
  if (r.match_type == "body_contains") return contains(preview, p);
  // A type unknown here matches nothing, so a stored rule of that kind has no effect and raises no
  // error.
  return false;
}

json rule_json(const RuleRow& r) {
  return {{"id", r.id},         {"kind", r.kind},     {"match_type", r.match_type},
          {"pattern", r.pattern}, {"note", r.note},   {"action", r.action},
          {"created_at", iso_time(r.created_at)}};
}

std::vector<RuleRow> Store::Impl::rules(int64_t cid) {
  // Newest first. deciding_rule and sender_rules depend on this order to settle ties.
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
std::optional<RuleRow> Store::Impl::deciding_rule(int64_t cid, const std::string& from_addr,
                                                  const std::string& from_name, const std::string& subject,
                                                  const std::string& preview) {
  std::optional<RuleRow> best;
  for (auto& r : rules(cid)) {
    if (!rule_matches(r, from_addr, from_name, subject, preview)) continue;
    if (!best) {
      best = r;
      continue;
    }
    int a = specificity(r.match_type), b = specificity(best->match_type);
    // An address whitelist (0) beats a domain blacklist (1), but on equal rank the blacklist wins.
    // With rank and kind equal, the one met first stays, which is the newest.
    if (a < b || (a == b && r.kind == "blacklist" && best->kind != "blacklist")) best = r;
  }
  return best;
}

// Rule ids that block or allow a sender address as such (address or domain rules).
std::pair<std::optional<int64_t>, std::optional<int64_t>> Store::Impl::sender_rules(const std::vector<RuleRow>& rs,
                                                                                    const std::string& addr) {
  std::optional<int64_t> block, allow;
  // 9 lies above every rank that specificity gives, so the first match of each kind is taken.
  int block_spec = 9, allow_spec = 9;
  const std::string a = lower(trim(addr));
  for (const auto& r : rs) {
    if (r.match_type != "from_addr" && r.match_type != "from_domain") continue;
    if (!rule_matches(r, a, "", "", "")) continue;
    int sp = specificity(r.match_type);
    // The strict comparison keeps the newest rule of a rank. A sender with a blocked domain and an
    // allowed address gets both ids, and it is left to the caller to weigh them.
    if (r.kind == "blacklist" && sp < block_spec) block = r.id, block_spec = sp;
    if (r.kind == "whitelist" && sp < allow_spec) allow = r.id, allow_spec = sp;
  }
  return {block, allow};
}

int64_t Store::Impl::count_rules(int64_t cid) {
  return db.scalar("SELECT COUNT(*) FROM rules WHERE customer_id = ?", cid).value_or(0);
}

void Store::Impl::check_rule_limit(int64_t cid) {
  Plan p = plan(cid);
  int64_t used = count_rules(cid);
  // A negative limit means unlimited. With a limit of 5, the fifth rule still passes, as 4 are in
  // use, and the sixth is refused.
  if (p.rules >= 0 && used >= p.rules)
    throw ApiError(402, "plan_limit_reached", {{"used", used}, {"limit", p.rules}});
}

RuleRow Store::Impl::insert_rule(int64_t cid, const std::string& kind, const std::string& mt,
                                 const std::string& pattern, const std::string& note, const std::string& action) {
  db.run("INSERT INTO rules (customer_id, kind, match_type, pattern, note, action, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
         cid, kind, mt, pattern, note, action, now);
  // Built from the arguments instead of being read back, so last_id must be taken before any other
  // insert.
  return {db.last_id(), kind, mt, pattern, note, action, now};
}

std::optional<int64_t> Store::Impl::find_rule(int64_t cid, const std::string& kind, const std::string& mt, const std::string& pattern) {
  return db.scalar("SELECT id FROM rules WHERE customer_id = ? AND kind = ? AND match_type = ? AND pattern = ?", cid,
                   kind, mt, pattern);
}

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
  // A missing pattern becomes empty and is refused further down as empty_pattern, the same as one
  // made of white space.
  std::string pattern = trim(opt_string(body, "pattern").value_or(""));
  std::string note = trim(opt_string(body, "note").value_or(""));
  std::string action = opt_string(body, "action").value_or("quarantine");
  if (kind != "whitelist" && kind != "blacklist") throw ApiError(400, "invalid_kind");
  static const std::set<std::string> types = {"from_addr", "from_domain", "from_name_contains", "subject_contains",
                                              "body_contains"};
  if (!types.count(mt)) throw ApiError(400, "invalid_match_type");
  // An empty action counts as a missing one and gets the milder default.
  if (action.empty()) action = "quarantine";
  if (action != "quarantine" && action != "purge") throw ApiError(400, "invalid_action");
  if (mt == "from_addr" || mt == "from_domain") pattern = lower(pattern);
  if (mt == "from_domain") {
    // "*@example.com", "@example.com" and "example.com" all end up as "example.com". The prefix
    // goes before the check for emptiness, so a bare "*@" is refused too.
    if (pattern.rfind("*@", 0) == 0) pattern = pattern.substr(2);
    else if (pattern.rfind("@", 0) == 0) pattern = pattern.substr(1);
  }
  if (pattern.empty()) throw ApiError(400, "empty_pattern");
  if (pattern.size() > 500 || note.size() > 1000) throw ApiError(400, "too_long");
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  // Shares the transaction with the insert, so that the count it relies on and the new row belong
  // together.
  I.check_rule_limit(cid);
  auto r = I.insert_rule(cid, kind, mt, pattern, note, action);
  return ok({{"item", rule_json(r)}}, 201);
}

Reply Store::delete_rule(int64_t cid, int64_t id) {
  Tx tx(*db_);
  bool sender_block = false;
  std::string pattern;
  {
    // Kind and pattern are read first because the clean-up below needs them once the rule is gone.
    // The inner block ends the statement before the delete runs.
    auto st = db_->prepare("SELECT kind, match_type, pattern FROM rules WHERE id = ? AND customer_id = ?");
    st.bind(1, id).bind(2, cid);
    if (!st.step()) throw ApiError(404, "not_found");
    // Only a blacklist rule on a full address counts as a sender block; lifting a domain rule
    // leaves unsubs untouched.
    sender_block = st.text(0) == "blacklist" && st.text(1) == "from_addr";
    // Brought to the trimmed lower-case form that from_addr_lc is compared with.
    pattern = lower(trim(st.text(2)));
  }
  db_->run("DELETE FROM rules WHERE id = ? AND customer_id = ?", id, cid);
  // A lifted block is no newsletter outcome any more: the "blocked" the block recorded goes with it,
  // and the sender's last real unsubscribe attempt (if any) shows again. Those were never counted.
  if (sender_block)
    db_->run("DELETE FROM unsubs WHERE customer_id = ? AND from_addr_lc = ? AND api_status = 'blocked'", cid, pattern);
  return ok();
}

}  // namespace devsvc
