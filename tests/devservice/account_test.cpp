// What the account page and the manual scanner are told: each demo customer's plan, state and
// mailbox quota, and the daily scan allowance with its end and the deep scan by plan.
#include <ctime>
#include <regex>

#include "support.h"

namespace dstest {
namespace {

class Account : public Contract {};

// UTC date as YYYY-MM-DD. In this form text order is date order, which the check of the grace date
// relies on.
std::string today() {
  std::time_t t = std::time(nullptr);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", std::gmtime(&t));
  return buf;
}

// Mailboxes the page counts against the quota: every one not deleted.
int used_mailboxes(Api& a) {
  Res r = a.get("accounts");
  EXPECT_TRUE(r.ok());
  int n = 0;
  for (const auto& x : r.body["items"]) n += x["status"] != "deleted";
  return n;
}

// Signs in as each customer with a fresh client and compares the answer to "me" and the mailbox
// count with the table. The email is printed with the checks so that a failure names its row.
TEST_F(Account, EveryDemoCustomerShowsItsPlanStateAndQuota) {
  struct Case {
    std::string email, plan, state;
    int quota, used;
    bool verified, grace;
  };
  const std::vector<Case> cases = {
      {kDemo, "plus", "active", 5, 2, true, false},
      {kNew, "free", "active", 1, 0, true, false},
      {"gekuendigt@kivora.example", "solo", "canceled", 1, 1, true, true},
      {"wechsel@kivora.example", "trial", "trial", 1, 0, false, false},
  };
  for (const auto& c : cases) {
    Api a;
    a.login(c.email);
    Res me = a.get("me");
    ASSERT_EQ(me.status, 200) << c.email;
    const json& cu = me.body["customer"];
    EXPECT_EQ(cu["plan_slug"], c.plan) << c.email;
    EXPECT_EQ(cu["plan_status"], c.state) << c.email;
    EXPECT_EQ(cu["imap_quota"], c.quota) << c.email;
    EXPECT_EQ(cu["email_verified"], c.verified) << c.email;
    EXPECT_EQ(used_mailboxes(a), c.used) << c.email;
    // plan_grace_until must be absent, not merely null, for customers without a grace period; in
    // this table only the canceled one has it.
    EXPECT_EQ(cu.contains("plan_grace_until"), c.grace) << c.email;
    if (c.grace) {
      std::string until = cu["plan_grace_until"];
      EXPECT_TRUE(std::regex_match(until, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << until;
      EXPECT_GT(until, today()) << "a grace date lies ahead";
    }
  }
  // The demo customer also has a deleted mailbox, which the quota does not count.
  EXPECT_EQ(api.get("accounts").body["items"].size(), 3u);
}

TEST_F(Account, ConfirmingTheChangedAddressMarksItVerified) {
  const std::string addr = "wechsel@kivora.example";
  // The last mail to this address wins. With none, link stays null, which the ASSERT catches
  // before the conversion to a string could throw.
  json link;
  for (const auto& m : outbox())
    if (m["to"] == addr) link = m["link"];
  ASSERT_TRUE(link.is_string()) << "the confirmation mail of the changed address is in the outbox";
  std::string l = link;
  // "token=" is six characters long, so +6 starts at the token. The call uses a new client that
  // has not signed in: the token alone confirms the address.
  Res v = Api().post("verify-email", {{"token", l.substr(l.find("token=") + 6)}});
  ASSERT_EQ(v.status, 200) << v.text;
  Api a;
  a.login(addr);
  EXPECT_EQ(a.get("me").body["customer"]["email_verified"], true);
}

// Starts at 92 of 100 used, so exactly eight scans are left. The loop runs from 7 to 0: odd values
// send a link scan, even ones a mail scan, four each, which shows that both draw on one allowance.
TEST_F(Account, DemoAllowanceRunsOutWith429AndTheQuotaStays) {
  Res q = api.get("scan/quota");
  ASSERT_EQ(q.status, 200);
  EXPECT_EQ(q.body, json({{"ok", true}, {"used", 92}, {"limit", 100}, {"remaining", 8}}));
  for (int left = 7; left >= 0; --left) {
    Res r = left % 2 ? api.post("scan/url", {{"url", "https://www.sparkasse.de/konto"}})
                     : api.post("scan/email", {{"subject", "Hallo"}, {"body", " Text\n"}, {"from_addr", nullptr}, {"deep", true}});
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body["remaining"], left);
    EXPECT_EQ(r.body["limit"], 100);
  }
  // Both calls run while the list is built, before the first check. One scan of each kind must be
  // refused, including a mail scan that is not deep.
  for (const auto& over : {api.post("scan/url", {{"url", "https://example.org/"}}),
                           api.post("scan/email", {{"subject", "x"}, {"body", ""}, {"from_addr", nullptr}, {"deep", false}})}) {
    EXPECT_EQ(over.status, 429);
    EXPECT_EQ(over.error(), "quota_exhausted");
    EXPECT_TRUE(over.body["detail"].is_string());
  }
  EXPECT_EQ(api.get("scan/quota").body["used"], 100) << "refused scans are not counted";
}

TEST_F(Account, DeepScanOnlyOnPlansThatHaveIt) {
  const json mail = {{"subject", "Konto gesperrt"},
                     {"body", "Bitte bestätigen Sie sofort Ihr Passwort: http://10.0.0.1/login"},
                     {"from_addr", "service@paypa1-secure.top"}};
  Api free = free_customer();
  json deep = mail;
  deep["deep"] = true;
  Res refused = free.post("scan/email", deep);
  // A scan the plan does not include is 403, whereas a used-up allowance is 429.
  EXPECT_EQ(refused.status, 403) << refused.text;
  EXPECT_EQ(refused.error(), "deep_scan_not_in_plan");
  EXPECT_TRUE(refused.body["detail"].is_string());
  EXPECT_EQ(free.get("scan/quota").body["used"], 0) << "a refused deep scan costs nothing";
  json shallow = mail;
  shallow["deep"] = false;
  Res plain = free.post("scan/email", shallow);
  ASSERT_EQ(plain.status, 200) << plain.text;
  // Nine are left after the one accepted scan; had the refused deep scan been charged as well, it
  // would be eight.
  EXPECT_EQ(plain.body["remaining"], 9);

  // A trial and the paid plans have it: the AI's assessment comes back.
  for (const std::string& who : {std::string("wechsel@kivora.example"), std::string("gekuendigt@kivora.example"), kDemo}) {
    Api a;
    a.login(who);
    Res r = a.post("scan/email", deep);
    ASSERT_EQ(r.status, 200) << who << " " << r.text;
    bool ai = false;
    // The position of the reason is not assumed, so the whole list is searched for llm_analysis.
    for (const auto& x : r.body["result"]["reasons"]) ai |= x["rule"] == "llm_analysis";
    EXPECT_TRUE(ai) << who;
  }
}

}  // namespace
}  // namespace dstest
