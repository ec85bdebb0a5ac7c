// The stand-in service's state and behaviour, independent of HTTP: every operation takes the
// caller's customer and the decoded request and gives a status with a JSON reply.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include "db.h"

namespace devsvc {

using nlohmann::json;
using Query = std::map<std::string, std::string>;

struct Reply {
  int status = 200;
  json body = json::object();
  // The body already written out, for an answer kept while nothing changed (then `body` is unused).
  std::shared_ptr<const std::string> text = nullptr;
};

// Raised for a request the store refuses; becomes {ok:false, error: code}.
struct ApiError : std::runtime_error {
  ApiError(int s, std::string c, json extra = json::object())
      : std::runtime_error(c), status(s), code(std::move(c)), extra(std::move(extra)) {}
  int status;
  std::string code;
  json extra;
};

struct Plan {
  std::string slug;
  int mailboxes;
  int rules;           // -1: unlimited
  int unsubs_month;    // -1: unlimited
  int scans_day;
  int retention_days;  // -1: unlimited
  bool deep_scan;      // manual mail scans may ask for links, attachments and the AI
};
const Plan& plan_for(const std::string& slug);

struct StoreOptions {
  std::string db_path = ":memory:";
  std::string seed = "demo";       // "demo" or "empty"
  int64_t access_ttl = 900;        // seconds
  int64_t refresh_ttl = 30 * 86400;
  std::string demo_password = "Kivora-Demo-2026";
  // Cheapest password hashing parameters: for test runs, where sign-ins happen by the hundred.
  bool fast_hash = false;
  bool registration_open = true;
  std::string portal_base = "http://127.0.0.1:8787";  // where the reset mail's web link points
  std::function<void(const std::string&)> log;       // outbox lines for the console
};

class Store {
 public:
  explicit Store(StoreOptions opts);
  ~Store();

  std::mutex& mutex() { return mu_; }
  void reset();  // back to the seed
  void set_portal_base(std::string base) { opts_.portal_base = std::move(base); }
  void advance_clock(int64_t seconds) { clock_offset_ += seconds; }
  int64_t now() const;

  // Session and customer. login, register_customer and reset_password take the lock themselves
  // and hash passwords outside it, so that a slow sign-in does not hold up everyone else's calls;
  // every other operation expects the caller to hold mutex().
  Reply login(const json& body);
  Reply refresh(const json& body);
  // The customer an access token belongs to, or an ApiError 401.
  int64_t authenticate(const std::string& authorization_header);
  Reply me(int64_t cid);
  Reply add_push_device(int64_t cid, const json& body);
  Reply register_customer(const json& body, const std::string& client);
  Reply verify_email(const json& body);
  Reply forgot_password(const json& body);
  Reply reset_password(const json& body, const std::string& client);
  void expire_access_tokens();
  json outbox();
  json push_devices();

  // Mailboxes.
  Reply discover(const Query& q, const std::string& client);
  Reply list_accounts(int64_t cid);
  Reply get_account(int64_t cid, int64_t id);
  Reply create_account(int64_t cid, const json& body);
  Reply patch_account(int64_t cid, int64_t id, const json& body);
  Reply delete_account(int64_t cid, int64_t id);
  Reply test_account(int64_t cid, int64_t id);
  Reply pull_account(int64_t cid, int64_t id);

  // Messages.
  Reply list_messages(int64_t cid, const Query& q);
  Reply get_message(int64_t cid, int64_t id);
  Reply quarantine_message(int64_t cid, int64_t id);
  Reply purge_message(int64_t cid, int64_t id);
  Reply rescan_message(int64_t cid, int64_t id);
  Reply llm_feedback(int64_t cid, int64_t id, const json& body);

  // Senders, newsletters, rules, manual scans, actions.
  Reply list_senders(int64_t cid, const Query& q);
  Reply block_sender(int64_t cid, const json& body);
  Reply purge_sender(int64_t cid, const json& body);
  Reply list_subscriptions(int64_t cid, const Query& q);
  Reply unsubscribe(int64_t cid, const json& body);
  Reply purge_subscription(int64_t cid, const json& body);
  // The page a "needs_manual" unsubscription sends the user to: in the demo a page of devservice's
  // own, reached by the unguessable token in its address (as a sender's real page would be).
  struct UnsubPage {
    std::string from_addr, from_name;
    std::string provider_url;  // where the sender's real page would be, as its mail says
    bool unsubscribed = false;
  };
  std::optional<UnsubPage> unsub_page(const std::string& token);
  // The user confirms there; from then on the sender counts as unsubscribed.
  std::optional<UnsubPage> confirm_unsub_page(const std::string& token);
  Reply list_rules(int64_t cid);
  Reply create_rule(int64_t cid, const json& body);
  Reply delete_rule(int64_t cid, int64_t id);
  Reply scan_quota(int64_t cid);
  Reply scan_url(int64_t cid, const json& body);
  Reply scan_email(int64_t cid, const json& body);
  Reply list_actions(int64_t cid, const Query& q);
  Reply undo_action(int64_t cid, int64_t id);

 private:
  struct Impl;
  std::mutex mu_;
  StoreOptions opts_;
  int64_t clock_offset_ = 0;
  std::unique_ptr<Db> db_;
  std::map<std::string, std::deque<int64_t>> limiter_;  // key -> recent event times

  // Password hashing, at most a few at once: each takes 64 MiB and a core for a fifth of a second.
  std::counting_semaphore<64> hashing_;
  // What unknown addresses are checked against, so that their refusal takes as long as a known one's.
  std::string dummy_hash_;
  std::string hash_limited(const std::string& password);
  bool check_limited(const std::string& hash, const std::string& password);

  bool rate_limited(const std::string& key, int max, int64_t window);
  void note_event(const std::string& key);
  void create_schema();
  void seed();
  // The per-sender lists' aggregates, kept until the database changes (store_senders.cpp).
  std::shared_ptr<void> sender_cache_;
  friend struct Impl;
};

}  // namespace devsvc
