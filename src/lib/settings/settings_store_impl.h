#pragma once
// The settings store's state, shared by its two halves: the file (settings_store.cpp) and the
// session tokens' way into and out of the secret store (token_migration.cpp). Methods ending in
// _locked expect `mu` to be held.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/settings/settings_store.h"

namespace kivora::settings {

bool is_token_key(std::string_view key);

struct Store::Impl : std::enable_shared_from_this<Store::Impl> {
  std::filesystem::path file;
  Scheduler& scheduler;
  SecretBackend* secrets;
  std::ostream& log;

  mutable std::mutex mu;  // guards everything below except the write path
  bool opened = false;
  bool can_save = true;  // false when an unreadable file could not be moved aside
  bool secrets_active = false;
  nlohmann::json obj = nlohmann::json::object();
  std::map<std::string, nlohmann::json> secret_cache;
  bool dirty = false;
  std::uint64_t generation = 0;
  std::uint64_t snapshot_seq = 0;
  std::optional<std::filesystem::path> set_aside_to;

  std::mutex write_mu;  // one file write at a time, newest snapshot wins
  std::uint64_t written_seq = 0;
  std::uint64_t write_count = 0;

  Impl(std::filesystem::path f, Scheduler& s, SecretBackend* b, std::ostream& l)
      : file(std::move(f)), scheduler(s), secrets(b), log(l) {}

  // A failure for the log; never a value.
  void note(const std::string& what);

  // Where an unusable settings file goes: beside it, named by the time, owner-only, and without
  // the session's tokens, which must not lie about in a file nobody reads (the text is scrubbed
  // of them even when it is no JSON). Only the newest few are kept.
  static constexpr std::size_t kKeptAside = 3;
  static constexpr const char* kAsideMarker = ".unreadable-";

  void move_aside(const std::string& why, const std::optional<std::string>& content);

  // The files set aside so far, oldest first: by the time in their name, then its count.
  struct Aside {
    std::string stamp;
    int count;
    std::filesystem::path path;
    bool operator<(const Aside& o) const { return std::tie(stamp, count) < std::tie(o.stamp, o.count); }
  };
  std::vector<Aside> aside_files() const;

  void prune_aside(std::size_t keep);
  void remove_stale_temps();

  // True when opening moved tokens out of the file, which must then be rewritten at once.
  bool open_locked();

  // The tokens' side (token_migration.cpp).
  std::vector<std::string> pending_removals_locked() const;
  bool removal_pending_locked(const std::string& key) const;
  void set_pending_removals_locked(const std::vector<std::string>& keys);
  bool forget_pending_removal_locked(const std::string& key);
  bool remove_secret_locked(const std::string& key);
  void retry_removals_locked();
  bool load_secrets_locked();
  void keep_tokens_in_file_locked(const std::string& why);
  bool put_secret_locked(const std::string& key, const nlohmann::json& value);

  // The store's operations with `mu` held. put_locked and remove_locked say whether the file
  // must be written at once (a token changed in it) rather than after the save delay.
  Lookup get_locked(const std::string& key);
  bool put_locked(const std::string& key, nlohmann::json value);
  struct Removal {
    bool existed = false;
    bool write_now = false;
  };
  Removal remove_locked(const std::string& key);

  // The write 100 ms after the last change; a newer change restarts the wait.
  void schedule_locked();
  // Writes the newest snapshot. False when it could not be written.
  bool save();
};


}  // namespace kivora::settings
