// Demo data: customers in every account state and a mailbox with mail of every kind.
#include "store_internal.h"

#include <set>

namespace devsvc {

void Store::seed() {
  if (opts_.seed != "demo" && opts_.seed != "big") return;
  Tx tx(*db_);
  Impl I{*this, *db_, now()};
  const int64_t t = I.now;
  // One hash for every seeded customer: hashing is deliberately slow, and resets happen often in tests.
  static std::map<std::string, std::string> cache;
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
  db_->run("UPDATE customers SET plan_status = 'canceled', plan_grace_until = ? WHERE id = ?", day_of(t + 14 * 86400), canceled);
  I.send_mail("offen@kivora.example", "Bitte bestätige deine E-Mail-Adresse",
              "kivora://verify?token=" + I.mail_token(open, "verify", 48 * 3600));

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
  int64_t arbeit = account("Arbeit", "imap.firma-beispiel.de", 143, "tls", "m.demo@firma-beispiel.de", 80, "active");
  account("Altes Konto", "imap.gmx.net", 993, "ssl", "mara.alt@gmx.de", std::nullopt, "deleted");

  // Rules first, so that they act on the seeded mail as they would on new mail.
  auto rule = [&](const char* kind, const char* mt, const char* pattern, const char* note, const char* action,
                  int64_t age) {
    db_->run("INSERT INTO rules (customer_id, kind, match_type, pattern, note, action, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
             demo, kind, mt, pattern, note, action, t - age);
  };
  rule("whitelist", "from_domain", "firma-beispiel.de", "Arbeitgeber", "quarantine", 90 * 86400);
  rule("whitelist", "from_addr", "gerda.hoffmann@web.de", "Oma", "quarantine", 60 * 86400);
  rule("blacklist", "from_addr", "deals@mega-deals-24.top", "Gewinnspiel-Spam", "quarantine", 20 * 86400);
  rule("blacklist", "from_domain", "m1crosoft-office365.xyz", "Gefälschtes Microsoft", "purge", 10 * 86400);

  // "Privat" comes first, and its first page shows every state a mail can be in: clean,
  // suspicious, dangerous and one not rated yet, quarantined mail, a blocked sender's mail,
  // newsletters and a campaign of several mails.
  static const std::set<std::string> work = {"work-meeting", "cold-seo", "invoice-fake", "phish-ceo",
                                             "phish-microsoft", "service-github"};
  static const std::set<std::string> pending = {"personal-kita"};
  const auto& all = corpus();
  // Oldest first, so that "known sender" and cache effects build up as they would over time.
  for (size_t i = seed_count(); i-- > 0;) {
    const auto& c = all[i];
    int64_t age = static_cast<int64_t>(i) * 5 * 3600 + 17 * 60 + static_cast<int64_t>(i * 7) % 50 * 60;
    int64_t acct = work.count(c.key) ? arbeit : privat;
    if (c.key == "phish-sparkasse") {
      // Earlier waves of the same campaign.
      I.ingest(demo, privat, c, c.key + "/3", t - age - 4 * 3600);
      I.ingest(demo, privat, c, c.key + "/2", t - age - 2 * 3600);
    }
    I.ingest(demo, acct, c, c.key, t - age, !pending.count(c.key));
    if (c.key == "phish-sparkasse") I.ingest(demo, arbeit, c, c.key, t - age + 600);
  }

  // History: a user quarantine still undoable, one whose window closed, one undone, one failed.
  auto msg_id = [&](const char* key) {
    return db_->scalar("SELECT id FROM messages WHERE message_key = ? AND customer_id = ? ORDER BY id LIMIT 1", key, demo);
  };
  if (auto id = msg_id("phish-paypal")) I.quarantine(demo, *id, "user", t - 2 * 3600);
  if (auto id = msg_id("phish-dhl")) I.quarantine(demo, *id, "user", t - 3 * 86400);
  if (auto id = msg_id("invoice-fake")) {
    try {
      int64_t aid = I.quarantine(demo, *id, "user", t - 26 * 3600);
      db_->run("UPDATE actions SET status = 'undone', undone_at = ? WHERE id = ?", t - 25 * 3600, aid);
      db_->run("UPDATE messages SET quarantine_action_id = NULL, folder = 'INBOX' WHERE id = ?", *id);
      I.log_action(demo, I.facts(demo, *id), "undo_quarantine", "done", "user", std::nullopt, "", t - 25 * 3600);
    } catch (const ApiError&) {
    }
  }
  if (auto id = msg_id("phish-apple")) {
    try {
      I.quarantine(demo, *id, "user", t - 5 * 3600);
    } catch (const ApiError&) {
    }
  }

  // Newsletter outcomes, so that every unsubscribe state shows up.
  auto unsub = [&](const char* addr, const char* status, const char* url, int64_t age) {
    db_->run("INSERT INTO unsubs (customer_id, from_addr_lc, api_status, manual_url, counted, created_at) VALUES (?, ?, ?, ?, 1, ?)",
             demo, addr, status, url ? std::optional<std::string>(url) : std::nullopt, t - age);
  };
  unsub("newsletter@news.zalando.de", "unsubscribed", nullptr, 40 * 86400);
  unsub("newsletter@heise.de", "needs_manual", Impl::new_unsub_page().c_str(), 9 * 86400);
  unsub("deals@mega-deals-24.top", "blocked", nullptr, 20 * 86400);
  unsub("noreply@medium.com", "failed", nullptr, 4 * 86400);
  unsub("news@ikea.com", "unknown", nullptr, 2 * 86400);
  unsub("newsletter@bahn.de", "smtp_not_configured", nullptr, 86400);
  // Added after the demo customer's data, whose record ids the tests know.
  // The canceled customer's one mailbox fills the plan; no mail has come in yet.
  db_->run("INSERT INTO accounts (customer_id, label, host, port, encryption, username, status, has_password, "
           "created_at) VALUES (?, 'Privat', 'imap.posteo.de', 993, 'ssl', 'kai@posteo.de', 'active', 1, ?)",
           canceled, t - 90 * 86400);
  // Changed the sign-in address in the portal; the new one is not confirmed yet.
  int64_t moved = customer("wechsel@kivora.example", "Wiebke Wechsel", "trial", true, false);
  db_->run("UPDATE customers SET plan_status = 'trial', email_change_pending = 1 WHERE id = ?", moved);
  I.send_mail("wechsel@kivora.example", "Bitte bestätige deine neue E-Mail-Adresse",
              "kivora://verify?token=" + I.mail_token(moved, "verify", 48 * 3600));

  // Most of today's manual scans are used up, so the demo reaches the daily limit after a few more.
  db_->run("INSERT INTO scan_usage (customer_id, day, used) VALUES (?, ?, 92)", demo, day_of(t));
  I.seed_risky_newsletter(demo, privat);
  if (opts_.seed == "big") I.seed_years_of_mail(demo, {privat, arbeit});
}

// A newsletter sender whose latest mail is phishing. Its mails are older than the rest of the
// demo inbox, so that they do not push anything off the inbox's first page.
void Store::Impl::seed_risky_newsletter(int64_t cid, int64_t account) {
  auto mail = [](const char* key, const char* subject, const char* body) {
    CorpusMail m;
    m.key = key;
    m.from_name = "Prämien-Club";
    m.from_addr = "news@praemien-club24.top";
    m.subject = subject;
    m.body = body;
    m.list_unsub = true;
    m.unsub_mode = "manual";
    m.manual_url = "https://praemien-club24.top/abmelden";
    return m;
  };
  ingest(cid, account,
         mail("nl-praemien-1", "Neue Prämien im Dezember",
              "Hallo,\n\nim Prämien-Shop warten neue Artikel auf Sie: Kaffeemaschinen, Kopfhörer und "
              "Reisegutscheine. Punkte einlösen unter https://praemien-club24.top/shop\n\n"
              "Newsletter abbestellen: https://praemien-club24.top/abmelden"),
         "nl-praemien-1", now - 9 * 86400);
  ingest(cid, account,
         mail("nl-praemien-2", "Letzte Chance: Ihr Prämienkonto wird gesperrt",
              "Sehr geehrtes Mitglied,\n\nIhre gesammelten Punkte verfallen und Ihr Prämienkonto wird "
              "gesperrt. Bestätigen Sie Ihre Zugangsdaten innerhalb von 24 Stunden: "
              "https://praemien-club24.top/login\n\nNewsletter abbestellen: https://praemien-club24.top/abmelden"),
         "nl-praemien-2", now - 6 * 86400);
}

}  // namespace devsvc
