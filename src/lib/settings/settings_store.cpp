#include "lib/settings/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "lib/base/fs_util.h"

namespace kivora::settings {
namespace fs = std::filesystem;
using json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
struct ThreadScheduler::State {
  std::mutex mu;
  std::condition_variable cv;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks;
  bool stop = false;
  std::thread worker;
};

ThreadScheduler::ThreadScheduler() : s_(std::make_unique<State>()) {
  s_->worker = std::thread([s = s_.get()] {
    std::unique_lock lk(s->mu);
    while (!s->stop) {
      if (s->tasks.empty()) {
        s->cv.wait(lk);
        continue;
      }
      const auto due = s->tasks.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        s->cv.wait_until(lk, due);
        continue;
      }
      auto fn = std::move(s->tasks.begin()->second);
      s->tasks.erase(s->tasks.begin());
      lk.unlock();
      fn();
      lk.lock();
    }
  });
}

ThreadScheduler::~ThreadScheduler() {
  {
    std::lock_guard lk(s_->mu);
    s_->stop = true;
  }
  s_->cv.notify_all();
  s_->worker.join();
}

void ThreadScheduler::call_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lk(s_->mu);
    s_->tasks.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  s_->cv.notify_all();
}

// ---------------------------------------------------------------------------------------------
fs::path data_dir(const char* xdg_data_home, const char* home, const std::string& app_id) {
  if (xdg_data_home && *xdg_data_home && fs::path(xdg_data_home).is_absolute())
    return fs::path(xdg_data_home) / app_id;
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / app_id;
  return {};
}

namespace {
bool is_token_key(std::string_view key) {
  return std::find(kTokenKeys.begin(), kTokenKeys.end(), key) != kTokenKeys.end();
}
}  // namespace

std::string without_tokens(const std::string& text) {
  // Read as text: the file is no usable JSON, and the pairs may sit anywhere in it.
  std::string out = text;
  for (const auto key : kTokenKeys) {
    const std::regex pair("\"" + std::string(key) + "\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\"?");
    out = std::regex_replace(out, pair, "\"" + std::string(key) + "\": \"\"");
  }
  return out;
}

namespace {
}  // namespace

struct Store::Impl : std::enable_shared_from_this<Store::Impl> {
  fs::path file;
  Scheduler& scheduler;
  SecretBackend* secrets;
  std::ostream& log;

  mutable std::mutex mu;  // guards everything below except the write path
  bool opened = false;
  bool can_save = true;  // false when an unreadable file could not be moved aside
  bool secrets_active = false;
  json obj = json::object();
  std::map<std::string, json> secret_cache;
  bool dirty = false;
  std::uint64_t generation = 0;
  std::uint64_t snapshot_seq = 0;
  std::optional<fs::path> set_aside_to;

  std::mutex write_mu;  // one file write at a time, newest snapshot wins
  std::uint64_t written_seq = 0;
  std::uint64_t write_count = 0;

  Impl(fs::path f, Scheduler& s, SecretBackend* b, std::ostream& l)
      : file(std::move(f)), scheduler(s), secrets(b), log(l) {}

  void note(const std::string& what) {
    std::lock_guard lk(log_mu());
    log << "kivora: settings: " << what << "\n";
  }
  static std::mutex& log_mu() {
    static std::mutex m;
    return m;
  }

  // Where an unusable settings file goes: beside it, named by the time, owner-only, and without
  // the session's tokens, which must not lie about in a file nobody reads (the text is scrubbed
  // of them even when it is no JSON). Only the newest few are kept.
  static constexpr std::size_t kKeptAside = 3;
  static constexpr const char* kAsideMarker = ".unreadable-";

  void move_aside(const std::string& why, const std::optional<std::string>& content) {
    const auto stamp = [] {
      const std::time_t t = std::time(nullptr);
      std::tm tm{};
      gmtime_r(&t, &tm);
      char buf[32];
      std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
      return std::string(buf);
    }();
    // One past the newest of this second: a name of a pruned file is never taken again.
    int n = 0;
    for (const auto& [when, count, path] : aside_files())
      if (when == stamp) n = std::max(n, count + 1);
    fs::path target = file;
    target += kAsideMarker + stamp + (n ? "-" + std::to_string(n) : "");
    std::error_code ec;
    std::string err;
    if (content) {
      // A regular file we could read: its scrubbed text goes aside, then the file itself.
      if (!fsutil::write_file_atomic(target, without_tokens(*content), 0600, &err) || !fs::remove(file, ec)) {
        can_save = false;
        note(why + "; could not move it aside (" + (err.empty() ? ec.message() : err) + "), not saving to " + file.string());
        return;
      }
    } else {
      fs::rename(file, target, ec);
      if (ec) {
        can_save = false;
        note(why + "; could not move it aside (" + ec.message() + "), not saving to " + file.string());
        return;
      }
      // Not to be read by anyone else, whatever it is (the link itself when it is one).
      const auto kind = fs::symlink_status(target, ec);
      if (!fs::is_symlink(kind))
        fs::permissions(target, fs::is_directory(kind) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write, ec);
    }
    set_aside_to = target;
    note(why + "; kept as " + target.string());
    prune_aside(kKeptAside);
  }

  // The files set aside so far, oldest first: by the time in their name, then its count.
  struct Aside {
    std::string stamp;
    int count;
    fs::path path;
    bool operator<(const Aside& o) const { return std::tie(stamp, count) < std::tie(o.stamp, o.count); }
  };
  std::vector<Aside> aside_files() const {
    std::vector<Aside> out;
    const std::string prefix = file.filename().string() + kAsideMarker;
    std::error_code ec;
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      std::string rest = name.substr(prefix.size());
      const auto dash = rest.find('-');
      int count = 0;
      if (dash != std::string::npos) {
        count = std::atoi(rest.c_str() + dash + 1);
        rest.resize(dash);
      }
      out.push_back({rest, count, it->path()});
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  void prune_aside(std::size_t keep) {
    auto files = aside_files();
    for (std::size_t i = 0; i + keep < files.size(); ++i) {
      std::error_code ec;
      fs::remove_all(files[i].path, ec);
    }
  }

  void remove_stale_temps() {
    std::error_code ec;
    const auto prefix = fsutil::temp_prefix(file);
    for (fs::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.rfind(prefix, 0) == 0) {
        std::error_code rm;
        fs::remove(it->path(), rm);
      }
    }
  }

  // Called with mu held.
  // True when opening moved tokens out of the file, which must then be rewritten at once.
  bool open_locked() {
    if (opened) return false;
    opened = true;
    std::string err;
    if (!fsutil::ensure_private_dir(file.parent_path(), &err)) note("folder: " + err);
    remove_stale_temps();

    std::error_code ec;
    const auto st = fs::status(file, ec);
    if (fs::exists(st)) {
      std::ifstream in;
      if (fs::is_regular_file(st)) in.open(file, std::ios::binary);
      std::ostringstream ss;
      if (in) ss << in.rdbuf();
      if (!fs::is_regular_file(st)) {
        move_aside("not a regular file", std::nullopt);
      } else if (!in || in.bad()) {
        move_aside("could not read " + file.string(), std::nullopt);
      } else {
        json parsed = json::parse(ss.str(), nullptr, /*allow_exceptions=*/false);
        if (parsed.is_object())
          obj = std::move(parsed);
        else
          move_aside(parsed.is_discarded() ? "not valid JSON" : "not a JSON object", ss.str());
      }
    }

    return secrets && load_secrets_locked();
  }

  // Token removals the secret store did not confirm, kept in the file until it does.
  std::vector<std::string> pending_removals_locked() const {
    std::vector<std::string> out;
    if (const auto it = obj.find(kPendingRemovalKey); it != obj.end() && it->is_array())
      for (const auto& k : *it)
        if (k.is_string() && is_token_key(k.get_ref<const std::string&>())) out.push_back(k.get<std::string>());
    return out;
  }

  bool removal_pending_locked(const std::string& key) const {
    const auto keys = pending_removals_locked();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  }

  void set_pending_removals_locked(const std::vector<std::string>& keys) {
    if (keys.empty()) obj.erase(kPendingRemovalKey);
    else obj[kPendingRemovalKey] = keys;
  }

  // Removes `key` from the secret store, or keeps a mark that it must still go. True when a mark
  // was added, which must reach the file at once.
  bool remove_secret_locked(const std::string& key) {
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
  void retry_removals_locked() {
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
  bool load_secrets_locked() {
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
        if (removal_pending_locked(key)) {
          // The new value replaced whatever the store held under this key.
          auto keys = pending_removals_locked();
          keys.erase(std::find(keys.begin(), keys.end(), key));
          set_pending_removals_locked(keys);
        }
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
    if (!secrets_active) {
      // Keep every token in the file for this run; nothing may get lost between the two places.
      for (auto& [k, v] : secret_cache) obj[k] = std::move(v);
      secret_cache.clear();
      note("secret service not reachable; session tokens stay in the owner-only settings file");
    }
    if (migrated) dirty = true;
    // A mark that went away must leave the file before any later read could miss it.
    if (had_marks && pending_removals_locked().empty()) migrated = dirty = true;
    return migrated;
  }

  void schedule_locked() {
    dirty = true;
    const auto gen = ++generation;
    std::weak_ptr<Impl> weak = shared_from_this();
    scheduler.call_after(kSaveDelay, [weak, gen] {
      if (auto self = weak.lock()) {
        {
          std::lock_guard lk(self->mu);
          if (self->generation != gen) return;  // a later change restarted the wait
        }
        self->save();
      }
    });
  }

  bool save() {
    std::string data;
    std::uint64_t seq;
    {
      std::lock_guard lk(mu);
      if (!dirty) return true;
      if (!can_save) return false;
      data = obj.dump(2, ' ', false, json::error_handler_t::replace);
      data += '\n';
      seq = ++snapshot_seq;
      dirty = false;
    }
    std::lock_guard wl(write_mu);
    if (seq <= written_seq) return true;
    std::string err;
    if (!fsutil::ensure_private_dir(file.parent_path(), &err) ||
        !fsutil::write_file_atomic(file, data, 0600, &err)) {
      note("could not write " + file.string() + ": " + err);
      std::lock_guard lk(mu);
      dirty = true;  // the next change or the final flush tries again
      return false;
    }
    written_seq = seq;
    ++write_count;
    return true;
  }
};

Store::Store(fs::path file, Scheduler& scheduler, SecretBackend* secrets, std::ostream& log)
    : impl_(std::make_shared<Impl>(std::move(file), scheduler, secrets, log)) {}

Store::~Store() = default;

void Store::open() {
  bool write_now;
  {
    std::lock_guard lk(impl_->mu);
    write_now = impl_->open_locked();
  }
  // Tokens just moved to the secret store must not linger in the file.
  if (write_now) impl_->save();
}

Store::Lookup Store::get(const std::string& key) {
  open();
  std::lock_guard lk(impl_->mu);
  auto& d = *impl_;
  if (key == kPendingRemovalKey) return {false, nullptr};
  if (d.secrets_active && is_token_key(key)) d.retry_removals_locked();
  if (const auto it = d.secret_cache.find(key); it != d.secret_cache.end()) return {true, it->second};
  if (const auto it = d.obj.find(key); it != d.obj.end()) return {true, *it};
  return {false, nullptr};
}

void Store::put(const std::string& key, json value) {
  if (key == kPendingRemovalKey) throw std::invalid_argument("Dieser Schlüssel ist dem Programm vorbehalten");
  open();
  std::lock_guard lk(impl_->mu);
  auto& d = *impl_;
  if (d.secrets_active && is_token_key(key)) {
    if (d.secrets->store(key, value.dump()) == SecretBackend::Result::ok) {
      d.secret_cache[key] = std::move(value);
      bool changed = d.obj.erase(key) > 0;
      if (d.removal_pending_locked(key)) {
        // Storing replaced the item whose removal was pending.
        auto keys = d.pending_removals_locked();
        keys.erase(std::find(keys.begin(), keys.end(), key));
        d.set_pending_removals_locked(keys);
        changed = true;
      }
      if (changed) d.schedule_locked();
      return;
    }
    // From now on both tokens live in the file for this run, so the pair never splits up.
    d.note("secret service refused a token; session tokens stay in the owner-only settings file");
    d.secrets_active = false;
    for (auto& [k, v] : d.secret_cache) d.obj[k] = std::move(v);
    d.secret_cache.clear();
  }
  d.obj[key] = std::move(value);
  d.schedule_locked();
}

bool Store::remove(const std::string& key) {
  if (key == kPendingRemovalKey) return false;
  open();
  bool existed = false, write_now = false;
  {
    std::lock_guard lk(impl_->mu);
    auto& d = *impl_;
    if (d.secret_cache.erase(key)) existed = true;
    if (d.obj.erase(key)) {
      existed = true;
      d.schedule_locked();
    }
    // The secret store may hold this token even when this run keeps it in the file (the store
    // was locked at start or failed later): it must go there too, now or at the next chance.
    if (d.secrets && is_token_key(key)) write_now = d.remove_secret_locked(key);
    // Signed out: no copy of an earlier session's file stays behind either.
    if (is_token_key(key)) d.prune_aside(0);
  }
  if (write_now) impl_->save();
  return existed;
}

std::vector<std::string> Store::keys() {
  open();
  std::lock_guard lk(impl_->mu);
  std::vector<std::string> out;
  for (const auto& [k, v] : impl_->obj.items())
    if (k != kPendingRemovalKey) out.push_back(k);
  for (const auto& [k, v] : impl_->secret_cache) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

void Store::clear() {
  open();
  bool write_now = false;
  {
    std::lock_guard lk(impl_->mu);
    auto& d = *impl_;
    const auto marks = d.pending_removals_locked();
    d.secret_cache.clear();
    d.obj = json::object();
    d.set_pending_removals_locked(marks);
    d.schedule_locked();
    if (d.secrets)
      for (const std::string_view key : kTokenKeys) write_now = d.remove_secret_locked(std::string(key)) || write_now;
  }
  if (write_now) impl_->save();
}

bool Store::flush() {
  {
    std::lock_guard lk(impl_->mu);
    if (!impl_->opened) return true;
  }
  return impl_->save();
}

std::uint64_t Store::writes() const {
  std::lock_guard lk(impl_->write_mu);
  return impl_->write_count;
}

std::optional<fs::path> Store::set_aside() const {
  std::lock_guard lk(impl_->mu);
  return impl_->set_aside_to;
}

bool Store::secrets_in_use() const {
  std::lock_guard lk(impl_->mu);
  return impl_->secrets_active;
}

}  // namespace kivora::settings
