// Sign-in, token renewal, registration, verification and password reset.
#include "support.h"

namespace dstest {
namespace {

using Session = Contract;

// Bodies go out as raw text so that malformed JSON can be sent too. A wrong password and an
// unknown address share status and code, so the answer does not tell whether an address exists. No
// address fails more than twice here, which stays below the limit of five failures tested further
// down.
TEST_F(Session, LoginRefusalsCarryTheirCodes) {
  struct Case {
    std::string name;
    std::string body;  // raw request text
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"wrong password", R"({"email":"demo@kivora.example","password":"falsch-falsch"})", 401, "invalid_credentials"},
      {"unknown address", R"({"email":"nobody@kivora.example","password":"Kivora-Demo-2026"})", 401, "invalid_credentials"},
      {"unconfirmed address", R"({"email":"offen@kivora.example","password":"Kivora-Demo-2026"})", 403, "email_not_verified"},
      {"locked account", R"({"email":"gesperrt@kivora.example","password":"Kivora-Demo-2026"})", 403, "account_suspended"},
      {"no password", R"({"email":"demo@kivora.example"})", 400, "missing_password"},
      {"address not a string", R"({"email":42,"password":"x"})", 400, "invalid_email"},
      {"malformed JSON", R"({"email":)", 400, "invalid_json"},
      {"array body", R"([1,2])", 400, "invalid_body"},
  };
  Api anon;
  for (const auto& c : cases) {
    Res r = anon.post_raw("mobile/login", c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text;
    EXPECT_EQ(r.error(), c.code) << c.name;
    EXPECT_FALSE(r.ok()) << c.name;
  }
}

// Signs in with surrounding blanks and mixed case, and expects the stored spelling back. The rest
// pins the fields a client reads from the session: two different tokens and the customer with
// plan, quota and verification state.
TEST_F(Session, LoginAcceptsAddressAsTypedAndAnswersTheSessionShape) {
  Api a;
  json r = a.login("  Demo@Kivora.Example ", kPassword);
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["access_token"].is_string());
  EXPECT_TRUE(r["refresh_token"].is_string());
  EXPECT_NE(r["access_token"], r["refresh_token"]);
  const json& c = r["customer"];
  EXPECT_EQ(c["email"], kDemo);
  EXPECT_EQ(c["plan_slug"], "plus");
  EXPECT_EQ(c["plan_status"], "active");
  EXPECT_EQ(c["imap_quota"], 5);
  EXPECT_EQ(c["email_verified"], true);

  Res me = a.get("me");
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["customer"]["email"], kDemo);
  EXPECT_FALSE(me.body["customer"].contains("plan_grace_until"));

  // login() replaces the token held in a, so from here on a stands for the cancelled customer.
  // plan_grace_until is present for this plan and absent for the active one above.
  json canceled = a.login("gekuendigt@kivora.example", kPassword)["customer"];
  EXPECT_EQ(canceled["plan_status"], "canceled");
  EXPECT_TRUE(canceled["plan_grace_until"].is_string());
}

// Five wrong passwords use up the allowance, so the sixth attempt gets 429 although its password
// is right. It uses post() instead of login(), because login() records a test failure for any
// status other than 200. The count belongs to the address, as the last line shows with another
// one.
TEST_F(Session, RepeatedFailuresAreRateLimitedEvenForTheRightPassword) {
  Api a;
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(a.post("mobile/login", {{"email", kNew}, {"password", "wrong-password"}}).error(), "invalid_credentials");
  Res r = a.post("mobile/login", {{"email", kNew}, {"password", kPassword}});
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.error(), "rate_limited");
  // Another address is not affected.
  EXPECT_EQ(a.post("mobile/login", {{"email", kDemo}, {"password", kPassword}}).status, 200);
}

// Follows a chain of tokens: the first refresh token buys a second pair, is refused with 401 when
// shown again, and the second one still works afterwards. Presenting a used token must therefore
// not end the session that grew out of it.
TEST_F(Session, RefreshRotatesAndAUsedRefreshTokenIsRefused) {
  std::string old_access = api.token, old_refresh = api.refresh_token;
  Api anon;
  Res r = anon.post("mobile/refresh", {{"refresh_token", old_refresh}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["ok"], true);
  ASSERT_TRUE(r.body["refresh_token"].is_string());
  EXPECT_NE(r.body["refresh_token"], old_refresh);
  EXPECT_NE(r.body["access_token"], old_access);
  EXPECT_EQ(r.body["customer"]["email"], kDemo);

  Res again = anon.post("mobile/refresh", {{"refresh_token", old_refresh}});
  EXPECT_EQ(again.status, 401);
  EXPECT_FALSE(again.ok());

  // A separate client holding nothing but the new access token, so the 200 cannot come from the
  // session of SetUp.
  Api fresh;
  fresh.token = r.body["access_token"];
  EXPECT_EQ(fresh.get("me").status, 200);
  // The new refresh token works once more.
  EXPECT_EQ(anon.post("mobile/refresh", {{"refresh_token", r.body["refresh_token"]}}).status, 200);
}

// Separates two kinds of refusal. A string that is no refresh token gets 401, and that includes a
// valid access token; a field that is missing or no string gets 400, because then the request
// itself is wrong.
TEST_F(Session, RefreshRefusesGarbageAndWrongTypes) {
  Api anon;
  for (const json& body : {json{{"refresh_token", "kvr_nope"}}, json{{"refresh_token", api.token}}}) {
    Res r = anon.post("mobile/refresh", body);
    EXPECT_EQ(r.status, 401) << body.dump();
    EXPECT_FALSE(r.ok());
  }
  EXPECT_EQ(anon.post("mobile/refresh", {{"refresh_token", 5}}).status, 400);
  EXPECT_EQ(anon.post("mobile/refresh", json::object()).error(), "missing_refresh_token");
}

TEST_F(Session, AccessTokensExpireByTimeAndOnDemandWhileRefreshStillWorks) {
  Api anon;
  EXPECT_EQ(api.get("me").status, 200);
  // A client without a token is enough, the test endpoints ask for no sign-in. The call ends
  // access tokens at once but must leave refresh tokens usable, which the renewal below relies on.
  Api().raw_post("/dev/expire-tokens", json::object());
  Res r = api.get("me");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.error(), "token_expired");

  Res renewed = anon.post("mobile/refresh", {{"refresh_token", api.refresh_token}});
  ASSERT_EQ(renewed.status, 200);
  // Only the access token is taken over. The refresh token still held in api is spent by now, so a
  // further renewal would need the one from the renewed body.
  api.token = renewed.body["access_token"];
  EXPECT_EQ(api.get("me").status, 200);

  advance_clock(901);  // beyond the default lifetime of 900 s
  EXPECT_EQ(api.get("me").status, 401);
}

// A client with an empty token sends no Authorization header at all, which is reported as
// missing_token.
TEST_F(Session, AuthenticatedResourcesRefuseMissingOrForeignTokens) {
  Api anon;
  for (const std::string path : {"me", "accounts", "inbox/messages", "rules", "actions", "scan/quota"}) {
    Res r = anon.get(path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.error(), "missing_token") << path;
  }
  // From here on a header is sent, so the code changes to invalid_token. The value has to be
  // non-empty, or Api::headers would leave the header out again.
  anon.token = "kva_0000";
  EXPECT_EQ(anon.get("me").error(), "invalid_token");
  anon.token = api.refresh_token;  // a refresh token is no access token
  EXPECT_EQ(anon.get("me").status, 401);
}

// The fcm_token identifies the device: the second call sends the same one with another platform,
// and the list must then show one entry with the later value.
TEST_F(Session, PushDevicesAreStoredAndListedForTests) {
  Res r = api.post("me/push-devices", {{"fcm_token", "web-0123456789abcdef"}, {"platform", "web"}, {"device_label", "Mozilla/5.0"}});
  EXPECT_EQ(r.status, 200);
  // Registering the same token again updates it instead of adding a second device.
  api.post("me/push-devices", {{"fcm_token", "web-0123456789abcdef"}, {"platform", "windows"}, {"device_label", "x"}});
  // This list covers the whole server and not just one customer, so the size of 1 depends on the
  // reset done in SetUp.
  json items = Api().raw_get("/dev/push-devices").body["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["email"], kDemo);
  EXPECT_EQ(items[0]["platform"], "windows");
  EXPECT_EQ(api.post("me/push-devices", {{"platform", "web"}}).error(), "missing_fcm_token");
}

// Each body is wrong in one respect only, so the expected code names the one possible reason. The
// address in capitals with a leading blank has to be normalised before the comparison with
// existing customers, or it would pass as new instead of giving 409.
TEST_F(Session, RegistrationRefusals) {
  struct Case {
    json body;
    int status;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{{"email", "kein-at-zeichen"}, {"password", "lang-genug-123"}}, 400, "invalid_email"},
      {{{"email", ""}, {"password", "lang-genug-123"}}, 400, "invalid_email"},
      {{{"email", "kurz@example.org"}, {"password", "kurz"}}, 400, "weak_password"},
      {{{"email", " DEMO@kivora.example"}, {"password", "lang-genug-123"}}, 409, "email_taken"},
      {{{"email", "x@example.org"}}, 400, "missing_password"},
  };
  Api anon;
  for (const auto& c : cases) {
    Res r = anon.post("register", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.text;
    EXPECT_EQ(r.error(), c.code) << c.body.dump();
  }
}

std::string token_of(const std::string& link) { return link.substr(link.find("token=") + 6); }

// Walks a new customer through the whole path: register, take the link from the outbox, be refused
// at sign-in, verify, sign in. The order is the point, since the same credentials give
// email_not_verified before and a session after verification.
TEST_F(Session, RegisterThenVerifyWithoutSigningInThenSignIn) {
  Api anon;
  Res r = anon.post("register", {{"email", " Neue.Person@Example.org "}, {"password", "ein-gutes-passwort"}});
  ASSERT_EQ(r.status, 201) << r.text;
  EXPECT_TRUE(r.ok());
  json mail = outbox().back();
  EXPECT_EQ(mail["to"], "neue.person@example.org");
  std::string link = mail["link"];
  // rfind with position 0 only looks at the start of the string, so this checks the prefix and not
  // just that it occurs somewhere.
  ASSERT_EQ(link.rfind("kivora://verify?token=", 0), 0u) << link;

  EXPECT_EQ(anon.post("mobile/login", {{"email", "neue.person@example.org"}, {"password", "ein-gutes-passwort"}}).error(),
            "email_not_verified");

  // The body names no platform, so the address is confirmed without opening a session. The next
  // test sends a platform and expects tokens.
  Res v = anon.post("verify-email", {{"token", token_of(link)}});
  ASSERT_EQ(v.status, 200) << v.text;
  EXPECT_TRUE(v.ok());
  EXPECT_EQ(v.body["email"], "neue.person@example.org");
  EXPECT_FALSE(v.body.contains("access_token"));

  json s = anon.login("neue.person@example.org", "ein-gutes-passwort");
  EXPECT_EQ(s["customer"]["plan_slug"], "free");
  EXPECT_EQ(s["customer"]["imap_quota"], 1);
  EXPECT_EQ(anon.get("accounts").body["items"].size(), 0u);

  // A link works once. A client without a token is used because anon has been signed in by login()
  // in the meantime.
  EXPECT_EQ(Api().post("verify-email", {{"token", token_of(link)}}).error(), "invalid_token");
}

// Needs two registrations, since one link is used up by the successful verification and the other
// has to stay unused until it is too old.
TEST_F(Session, VerifyWithPlatformSignsInAndExpiredOrBadLinksAreRefused) {
  Api anon;
  ASSERT_EQ(anon.post("register", {{"email", "a@example.org"}, {"password", "ein-gutes-passwort"}}).status, 201);
  // Read straight after the request, while this mail is still the newest one; the second
  // registration puts its own mail at the back.
  std::string first = token_of(outbox().back()["link"]);
  ASSERT_EQ(anon.post("register", {{"email", "b@example.org"}, {"password", "ein-gutes-passwort"}}).status, 201);
  std::string second = token_of(outbox().back()["link"]);

  Res v = anon.post("verify-email", {{"token", first}, {"platform", "windows"}, {"device_name", "Kivora Desktop"}});
  ASSERT_EQ(v.status, 200) << v.text;
  EXPECT_TRUE(v.body["access_token"].is_string());
  EXPECT_EQ(v.body["customer"]["email"], "a@example.org");
  EXPECT_EQ(v.body["customer"]["email_verified"], true);

  EXPECT_EQ(anon.post("verify-email", {{"token", "nonsense"}}).error(), "invalid_token");
  EXPECT_EQ(anon.post("verify-email", json::object()).status, 400);
  // 49 hours, that is 176400 s, after which the unused link must have lapsed. The jump comes last
  // because it also outdates other things, such as access tokens with their 900 s. The code here
  // is expired, whereas an old reset link gives token_expired.
  advance_clock(49 * 3600);
  EXPECT_EQ(anon.post("verify-email", {{"token", second}}).error(), "expired");
}

// Status and body must be identical for both addresses. The difference may show in the outbox
// only, which grows by exactly one mail, the one to the existing customer.
TEST_F(Session, ForgotPasswordDoesNotTellWhetherAnAccountExists) {
  Api anon;
  // Counted beforehand because the seeded state already contains mail.
  size_t before = outbox().size();
  Res unknown = anon.post("forgot-password", {{"email", "niemand@example.org"}});
  Res known = anon.post("forgot-password", {{"email", " DEMO@kivora.example"}});
  EXPECT_EQ(unknown.status, known.status);
  EXPECT_EQ(unknown.body, known.body);
  json box = outbox();
  ASSERT_EQ(box.size(), before + 1);
  EXPECT_EQ(box.back()["to"], kDemo);
  EXPECT_EQ(std::string(box.back()["link"]).rfind("kivora://reset?token=", 0), 0u);
  // The mail carries the same token in two links, one for the app and one for the web portal.
  std::string web = box.back()["web_link"];
  EXPECT_NE(web.find("/portal/reset-password?token=" + token_of(box.back()["link"])), std::string::npos) << web;
}

// Runs one reset token through refusal, use and reuse, and a second one through expiry. In between
// it checks that the session opened by SetUp is gone.
TEST_F(Session, ResetPasswordReplacesThePasswordAndEndsOldSessions) {
  Api anon;
  anon.post("forgot-password", {{"email", kDemo}});
  std::string token = token_of(outbox().back()["link"]);

  // A refused password must not use up the token, as the same one has to succeed two calls later.
  EXPECT_EQ(anon.post("reset-password", {{"token", token}, {"password", "kurz"}}).error(), "weak_password");
  EXPECT_EQ(anon.post("reset-password", {{"token", "unknown"}, {"password", "neues-passwort-1"}}).error(), "invalid_token");
  Res r = anon.post("reset-password", {{"token", token}, {"password", "neues-passwort-1"}});
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_TRUE(r.ok());

  // Both halves of the old session must end: the access token at once, and the refresh token too,
  // or the old session could simply be renewed.
  EXPECT_EQ(api.get("me").status, 401);
  EXPECT_EQ(anon.post("mobile/refresh", {{"refresh_token", api.refresh_token}}).status, 401);
  EXPECT_EQ(anon.post("mobile/login", {{"email", kDemo}, {"password", kPassword}}).error(), "invalid_credentials");
  EXPECT_EQ(anon.post("mobile/login", {{"email", kDemo}, {"password", "neues-passwort-1"}}).status, 200);
  EXPECT_EQ(anon.post("reset-password", {{"token", token}, {"password", "noch-ein-passwort"}}).error(), "invalid_token");

  // The first token is spent, so the expiry check needs a new one. At 3601 s, one second past the
  // hour, the answer is token_expired and not invalid_token.
  anon.post("forgot-password", {{"email", kDemo}});
  std::string late = token_of(outbox().back()["link"]);
  advance_clock(3601);
  EXPECT_EQ(anon.post("reset-password", {{"token", late}, {"password", "neues-passwort-2"}}).error(), "token_expired");
}

}  // namespace
}  // namespace dstest
