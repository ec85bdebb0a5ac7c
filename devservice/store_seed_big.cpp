// Years of mail for the demo customer (`--seed big`): the demo data plus 50 000 rated mails from
// 5 000 senders, 1 500 of them newsletters, spread over three years before the demo inbox, so that
// the views can be measured at the size real users reach.
#include "store_internal.h"

namespace devsvc {

namespace {
constexpr int kMails = 50000;
constexpr int kSenders = 5000;
constexpr int kNewsletterSenders = 1500;
constexpr int64_t kSpan = 3 * 365 * 86400;
constexpr int64_t kBefore = 30 * 86400;  // older than every mail of the demo inbox

// A fixed spread of numbers (the same data at every start).
uint32_t mix(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

struct Rated {
  const char* verdict;
  int score;
};

// Shares as a mailbox of years shows them: newsletters mostly clean, other mail with more risk.
Rated rating(uint32_t r, bool newsletter) {
  const int p = static_cast<int>(r % 1000);
  if (newsletter) {
    if (p < 20) return {"dangerous", 85 + p % 15};
    if (p < 110) return {"suspicious", 45 + p % 30};
    return {"clean", p % 20};
  }
  if (p < 50) return {"dangerous", 80 + p % 20};
  if (p < 170) return {"suspicious", 40 + p % 35};
  return {"clean", p % 25};
}
}  // namespace

void Store::Impl::seed_years_of_mail(int64_t cid, const std::vector<int64_t>& accounts) {
  auto st = db.prepare(
      "INSERT INTO messages (customer_id, account_id, message_key, from_addr, from_name, subject, body, body_preview, "
      "received_at, fetched_at, list_unsub, unsub_mode, scan_verdict, scan_score, scan_status, body_fingerprint) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'done', ?)");
  for (int j = 0; j < kMails; ++j) {
    const uint32_t r = mix(static_cast<uint32_t>(j) + 0x9e3779b9U);
    const int sender = static_cast<int>(r % kSenders);
    const bool newsletter = sender < kNewsletterSenders;
    const std::string n = std::to_string(sender);
    const std::string addr = newsletter ? "news" + n + "@versand-" + std::to_string(sender % 97) + ".example"
                                        : "kontakt" + n + "@firma-" + std::to_string(sender % 211) + ".example";
    const std::string name = newsletter ? "Versand " + n : "Kontakt " + n;
    const std::string subject = newsletter ? "Angebote der Woche " + std::to_string(j % 52 + 1) + " von " + name
                                           : "Nachricht " + std::to_string(j) + " von " + name;
    const std::string body = "Hallo,\n\n" + subject + ".\n\nViele Grüße\n" + name;
    const int64_t at = now - kBefore - (kSpan * j) / kMails;
    const Rated rated = rating(mix(r), newsletter);
    st.bind(1, cid).bind(2, accounts[static_cast<size_t>(j) % accounts.size()]).bind(3, "big-" + std::to_string(j));
    st.bind(4, addr).bind(5, name).bind(6, subject).bind(7, body).bind(8, preview_of(body));
    st.bind(9, at).bind(10, at).bind(11, newsletter).bind(12, newsletter ? "api" : "");
    st.bind(13, rated.verdict).bind(14, rated.score).bind(15, "big-" + std::to_string(j));
    st.run();
    st.reset();
  }
}

}  // namespace devsvc
