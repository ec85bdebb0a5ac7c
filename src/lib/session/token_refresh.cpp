#include "lib/session/token_refresh.h"

#include <nlohmann/json.hpp>

namespace kivora::session {
namespace {

using nlohmann::json;

const std::string kAccessKey(settings::kTokenKeys[0]);
const std::string kRefreshKey(settings::kTokenKeys[1]);

bool is_text(const json& v) { return v.is_string() && !v.get_ref<const std::string&>().empty(); }

}  // namespace

TokenRefresher::TokenRefresher(settings::Store& store, std::string service_base_url, HttpPost post)
    : store_(store), url_(std::move(service_base_url) + "mobile/refresh"), post_(std::move(post)) {}

std::string TokenRefresher::stored(std::string_view key) {
  const auto r = store_.get(std::string(key));
  return r.exists && is_text(r.value) ? r.value.get<std::string>() : std::string();
}

bool TokenRefresher::settle(const std::string& spent, bool renewed, const std::vector<settings::Store::Change>& changes) {
  if (store_.replace_if(kRefreshKey, json(spent), changes)) return renewed;
  // Signed out or in again while the answer was on its way: that session stands.
  return !stored(kAccessKey).empty();
}

bool TokenRefresher::end(std::chrono::milliseconds wait) {
  ended_ = true;
  if (!mu_.try_lock_for(wait)) return false;
  mu_.unlock();
  return true;
}

bool TokenRefresher::renew(const std::string& used_access_token) {
  if (ended_) throw std::runtime_error("Das Programm endet");
  std::lock_guard lk(mu_);
  if (ended_) throw std::runtime_error("Das Programm endet");
  const std::string now = stored(kAccessKey);
  if (!now.empty() && now != used_access_token) return true;
  const std::string refresh = stored(kRefreshKey);
  if (refresh.empty()) return false;

  const HttpReply reply = post_(url_, json{{"refresh_token", refresh}}.dump());
  // A service that is down, overloaded or behind a failing gateway has not refused the session:
  // the pair stays for the next try.
  // A redirect is not followed, so the token went nowhere: the pair stays as well.
  if (reply.status >= 500 || reply.status == 408 || reply.status == 429 || (reply.status >= 300 && reply.status < 400))
    throw std::runtime_error("Anmeldedienst nicht erreichbar (HTTP " + std::to_string(reply.status) + ")");
  const std::vector<settings::Store::Change> signed_out = {{kAccessKey, std::nullopt}, {kRefreshKey, std::nullopt}};
  if (reply.status < 200 || reply.status > 299) return settle(refresh, false, signed_out);
  const json body = json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) throw std::runtime_error("Antwort der Anmeldung ist kein JSON");
  const bool usable = body.is_object() && body.contains("ok") && body["ok"] == true && is_text(body.value("access_token", json())) &&
                      is_text(body.value("refresh_token", json()));
  if (!usable) return settle(refresh, false, signed_out);
  return settle(refresh, true, {{kAccessKey, body["access_token"]}, {kRefreshKey, body["refresh_token"]}});
}

}  // namespace kivora::session
