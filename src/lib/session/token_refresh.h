#pragma once
// The one refresher of the session's token pair. The service's refresh tokens rotate: a refresh
// spends the old refresh token, so two refreshes of one pair would have the second refused and
// sign the user out. Every caller — the page through the bridge, and the host itself — goes
// through this one object, one refresh at a time.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "lib/settings/settings_store.h"

namespace kivora::session {

struct HttpReply {
  long status = 0;
  std::string body;
};
// POST of a JSON body; throws std::runtime_error when the service cannot be reached.
using HttpPost = std::function<HttpReply(const std::string& url, const std::string& json_body)>;

class TokenRefresher {
 public:
  TokenRefresher(settings::Store& store, std::string service_base_url, HttpPost post);

  // Renews the pair the caller's refused call used (`used_access_token`). When the stored access
  // token is another one by now, a refresh that ran meanwhile renewed it: true at once. Else the
  // refresh token is spent: a 2xx with `ok` and both tokens stores the new pair (true); any other
  // answer removes both tokens (false, the user is signed out). Either happens only while the
  // refresh token spent is still the stored one: an answer that comes after a sign-out or another
  // sign-in is dropped, and the session stored now counts (true when there is one). Throws
  // std::runtime_error, tokens untouched, when the service cannot be reached, answers 3xx (the
  // refresh is never redirected, so the token was not spent), 5xx, 408 or 429 (it is down or busy,
  // which refuses nothing), when a 2xx is no JSON, or once end() has been called.
  bool renew(const std::string& used_access_token);

  // The program ends: no refresh starts from now on, and one in flight is waited for up to
  // `wait`, so the pair it brings is stored before the end. False when it was still running.
  bool end(std::chrono::milliseconds wait);

 private:
  std::string stored(std::string_view key);

  settings::Store& store_;
  std::string url_;
  HttpPost post_;
  // Applies the answer's `changes` while `spent` is still the stored refresh token: `renewed`
  // then; else whether a session is stored now.
  bool settle(const std::string& spent, bool renewed, const std::vector<settings::Store::Change>& changes);

  std::timed_mutex mu_;  // one refresh at a time; who waited sees the renewed token
  std::atomic<bool> ended_{false};
};

}  // namespace kivora::session
