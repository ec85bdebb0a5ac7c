// The session tokens' way between the settings file and the secret store: moved over from a file
// an older version or a session without a secret service left, read at open, and removed with a
// mark in the file until the secret store confirms the removal.
#include <algorithm>

#include "lib/settings/settings_store_impl.h"

namespace kivora::settings {
using json = nlohmann::json;

// Token removals the secret store did not confirm, kept in the file until it does.
std::vector<std::string> Store::Impl::pending_removals_locked() const {
  std::vector<std::string> out;
  if (const auto it = obj.find(kPendingRemovalKey); it != obj.end() && it->is_array())
    for (const auto& k : *it)
      if (k.is_string() && is_token_key(k.get_ref<const std::string&>())) out.push_back(k.get<std::string>());
  return out;
}

bool Store::Impl::removal_pending_locked(const std::string& key) const {
  const auto keys = pending_removals_locked();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void Store::Impl::set_pending_removals_locked(const std::vector<std::string>& keys) {
  if (keys.empty()) obj.erase(kPendingRemovalKey);
  else obj[kPendingRemovalKey] = keys;
}

// True when a mark went away.
bool Store::Impl::forget_pending_removal_locked(const std::string& key) {
  auto keys = pending_removals_locked();
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return false;
  keys.erase(it);
  set_pending_removals_locked(keys);
  return true;
}

// Removes `key` from the secret store, or keeps a mark that it must still go. True when a mark
// was added, which must reach the file at once.
bool Store::Impl::remove_secret_locked(const std::string& key) {
  if (secrets_active && secrets->remove(key) != SecretBackend::Result::unavailable) return false;
  auto keys = pending_removals_locked();
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
  note("secret service did not confirm removing " + key + "; it is removed there at the next chance");
  keys.push_back(key);
  set_pending_removals_locked(keys);
  schedule_locked();
  return true;
}

// Tries the removals still marked; a token whose removal still stands is never read from the
// secret store.
void Store::Impl::retry_removals_locked() {
  const auto keys = pending_removals_locked();
  if (keys.empty()) return;
  std::vector<std::string> still;
  for (const auto& key : keys)
    if (secrets->remove(key) == SecretBackend::Result::unavailable) still.push_back(key);
  if (still.size() == keys.size()) return;
  set_pending_removals_locked(still);
  schedule_locked();
}

// Tokens left in the file by an older version or a session without a secret service move over;
// they leave the file only once the secret store holds them.
bool Store::Impl::load_secrets_locked() {
  const bool had_marks = !pending_removals_locked().empty();
  retry_removals_locked();
  secrets_active = true;
  bool migrated = false;
  for (const std::string_view name : kTokenKeys) {
    const std::string key(name);
    if (const auto it = obj.find(key); it != obj.end()) {
      const auto r = secrets->store(key, it->dump());
      if (r != SecretBackend::Result::ok) {
        secrets_active = false;
        break;
      }
      secret_cache[key] = *it;
      obj.erase(key);
      migrated = true;
      // The new value replaced whatever the store held under this key.
      forget_pending_removal_locked(key);
      continue;
    }
    if (removal_pending_locked(key)) continue;
    std::string value;
    const auto r = secrets->lookup(key, value);
    if (r == SecretBackend::Result::unavailable) {
      secrets_active = false;
      break;
    }
    if (r == SecretBackend::Result::ok) {
      json v = json::parse(value, nullptr, false);
      secret_cache[key] = v.is_discarded() ? json(value) : std::move(v);
    }
  }
  if (!secrets_active) keep_tokens_in_file_locked("secret service not reachable");
  if (migrated) dirty = true;
  // A mark that went away must leave the file before any later read could miss it.
  if (had_marks && pending_removals_locked().empty()) migrated = dirty = true;
  return migrated;
}

// Every token in the file for the rest of this run, so the pair never splits up and nothing gets
// lost between the two places.
void Store::Impl::keep_tokens_in_file_locked(const std::string& why) {
  secrets_active = false;
  for (auto& [k, v] : secret_cache) obj[k] = std::move(v);
  secret_cache.clear();
  note(why + "; session tokens stay in the owner-only settings file");
}

// False when the secret store refused it: the token then goes into the file like any value.
bool Store::Impl::put_secret_locked(const std::string& key, const json& value) {
  if (secrets->store(key, value.dump()) != SecretBackend::Result::ok) {
    keep_tokens_in_file_locked("secret service refused a token");
    return false;
  }
  secret_cache[key] = value;
  const bool left_file = obj.erase(key) > 0;
  // Storing replaced the item whose removal was pending.
  const bool mark_gone = forget_pending_removal_locked(key);
  if (left_file || mark_gone) schedule_locked();
  return true;
}

}  // namespace kivora::settings
