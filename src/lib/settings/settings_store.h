#pragma once
// The settings file kivora.json: one JSON object kept in memory, written back whole and atomically
// 100 ms after the last change (a session token kept in the file: at once). The two session tokens live in a secret store when one is reachable.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/settings/scheduler.h"

#include "common_texts.h"

namespace kivora::settings {

inline constexpr const char* kFileName = "kivora.json";
inline constexpr std::chrono::milliseconds kSaveDelay{100};
// Constant data (no destructor): worker threads may still use it while the process ends.
inline constexpr std::array<std::string_view, 2> kTokenKeys = {common::key::access_token, common::key::refresh_token};
// The program's own entry in the file: token removals the secret store has not confirmed yet.
// The page can neither read nor change it.
inline constexpr const char* kPendingRemovalKey = "kivora_host_pending_token_removals";

// The text of an unusable settings file as it is kept aside: every `"token key": "…"` pair in it
// with its value emptied, the rest as it was.
std::string without_tokens(const std::string& text);

// Where secrets go when the desktop has a secret service. Calls may block.
class SecretBackend {
 public:
  enum class Result { ok, missing, unavailable };
  virtual ~SecretBackend() = default;
  virtual Result lookup(const std::string& key, std::string& value) = 0;
  virtual Result store(const std::string& key, const std::string& value) = 0;
  virtual Result remove(const std::string& key) = 0;
};

// $XDG_DATA_HOME/<app-id> (XDG_DATA_HOME only when absolute), else $HOME/.local/share/<app-id>.
std::filesystem::path data_dir(const char* xdg_data_home, const char* home, const std::string& app_id);

class Store {
 public:
  struct Lookup {
    bool exists = false;
    nlohmann::json value;  // null when missing
  };

  // `secrets` may be null (tokens then stay in the file). `log` gets failures, never values.
  Store(std::filesystem::path file, Scheduler& scheduler, SecretBackend* secrets, std::ostream& log);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads the file once; later calls do nothing. Every other operation opens on first use.
  void open();

  Lookup get(const std::string& key);
  // Throws std::invalid_argument for the program's own key.
  void put(const std::string& key, nlohmann::json value);
  // Whether the key existed. A token is also removed from the secret store; when that store does
  // not confirm it, a mark in the file makes sure the old token is never read again and the removal
  // is retried before any token is read.
  bool remove(const std::string& key);
  std::vector<std::string> keys();
  void clear();

  // Compare and swap: applies `changes` in order (a value puts, nothing removes) only while `key`
  // holds `expected`, all under one lock. False, and nothing changed, when it holds something else.
  using Change = std::pair<std::string, std::optional<nlohmann::json>>;
  bool replace_if(const std::string& key, const nlohmann::json& expected, const std::vector<Change>& changes);

  // Writes pending changes now (before the process ends). True when nothing is left unwritten.
  bool flush();

  // Diagnostics for tests and tools.
  std::uint64_t writes() const;                                  // successful file writes
  std::optional<std::filesystem::path> set_aside() const;        // where an unusable file was moved
  bool secrets_in_use() const;                                   // tokens held by the secret backend

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kivora::settings
