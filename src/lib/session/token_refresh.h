#pragma once
// The one refresher of the session's token pair. The service's refresh tokens rotate: a refresh
// spends the old refresh token, so two refreshes of one pair would have the second refused and
// sign the user out. Every caller — the page through the bridge, and the host itself — goes
// through this one object, one refresh at a time.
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
  // answer removes both tokens (false, the user is signed out). Throws std::runtime_error, tokens
  // untouched, when the service cannot be reached, answers 5xx, 408 or 429 (it is down or busy,
  // which refuses nothing), or a 2xx is no JSON.
  bool renew(const std::string& used_access_token);

 private:
  std::string stored(std::string_view key);
  void clear_tokens();

  settings::Store& store_;
  std::string url_;
  HttpPost post_;
  std::mutex mu_;  // one refresh at a time; who waited sees the renewed token
};

}  // namespace kivora::session
