// The settings file: read once, kept in memory, written back whole and atomically; an unusable
// file is set aside. The tokens' side is in token_migration.cpp.
#include "lib/settings/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "lib/base/fs_util.h"
#include "lib/settings/settings_store_impl.h"

namespace kivora::settings {
namespace fs = std::filesystem;
using json = nlohmann::json;

fs::path data_dir(const char* xdg_data_home, const char* home, const std::string& app_id) {
  if (xdg_data_home && *xdg_data_home && fs::path(xdg_data_home).is_absolute())
    return fs::path(xdg_data_home) / app_id;
  if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".local" / "share" / app_id;
  return {};
}

bool is_token_key(std::string_view key) {
  return std::find(kTokenKeys.begin(), kTokenKeys.end(), key) != kTokenKeys.end();
}

std::string without_tokens(const std::string& text) {
  // Read as text: the file is no usable JSON, and the pairs may sit anywhere in it.
  std::string out = text;
  for (const auto key : kTokenKeys) {
    const std::regex pair("\"" + std::string(key) + "\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\"?");
    out = std::regex_replace(out, pair, "\"" + std::string(key) + "\": \"\"");
  }
  return out;
}

void Store::Impl::note(const std::string& what) {
  // One line at a time, whichever store and thread writes it.
  static std::mutex log_mu;
  std::lock_guard lk(log_mu);
  log << "kivora: settings: " << what << "\n";
}

void Store::Impl::move_aside(const std::string& why, const std::optional<std::string>& content) {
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

std::vector<Store::Impl::Aside> Store::Impl::aside_files() const {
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

void Store::Impl::prune_aside(std::size_t keep) {
  auto files = aside_files();
  for (std::size_t i = 0; i + keep < files.size(); ++i) {
    std::error_code ec;
    fs::remove_all(files[i].path, ec);
  }
}

void Store::Impl::remove_stale_temps() {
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

bool Store::Impl::open_locked() {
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

void Store::Impl::schedule_locked() {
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

bool Store::Impl::save() {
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

Store::Lookup Store::Impl::get_locked(const std::string& key) {
  if (key == kPendingRemovalKey) return {false, nullptr};
  if (secrets_active && is_token_key(key)) retry_removals_locked();
  if (const auto it = secret_cache.find(key); it != secret_cache.end()) return {true, it->second};
  if (const auto it = obj.find(key); it != obj.end()) return {true, *it};
  return {false, nullptr};
}

bool Store::Impl::put_locked(const std::string& key, json value) {
  if (secrets_active && is_token_key(key) && put_secret_locked(key, value)) return false;
  obj[key] = std::move(value);
  schedule_locked();
  // A token in the file is written at once: a rotated pair lost to an end within the save delay
  // would sign the user out, since the service takes the spent refresh token only once.
  return is_token_key(key);
}

Store::Impl::Removal Store::Impl::remove_locked(const std::string& key) {
  Removal r;
  if (secret_cache.erase(key)) r.existed = true;
  if (obj.erase(key)) {
    r.existed = true;
    schedule_locked();
    r.write_now = is_token_key(key);
  }
  // The secret store may hold this token even when this run keeps it in the file (the store
  // was locked at start or failed later): it must go there too, now or at the next chance.
  if (secrets && is_token_key(key)) r.write_now = remove_secret_locked(key) || r.write_now;
  // Signed out: no copy of an earlier session's file stays behind either.
  if (is_token_key(key)) prune_aside(0);
  return r;
}

Store::Lookup Store::get(const std::string& key) {
  open();
  std::lock_guard lk(impl_->mu);
  return impl_->get_locked(key);
}

void Store::put(const std::string& key, json value) {
  if (key == kPendingRemovalKey) throw std::invalid_argument("Dieser Schlüssel ist dem Programm vorbehalten");
  open();
  bool write_now;
  {
    std::lock_guard lk(impl_->mu);
    write_now = impl_->put_locked(key, std::move(value));
  }
  if (write_now) impl_->save();
}

bool Store::remove(const std::string& key) {
  if (key == kPendingRemovalKey) return false;
  open();
  Impl::Removal r;
  {
    std::lock_guard lk(impl_->mu);
    r = impl_->remove_locked(key);
  }
  if (r.write_now) impl_->save();
  return r.existed;
}

bool Store::replace_if(const std::string& key, const json& expected, const std::vector<Change>& changes) {
  open();
  bool write_now = false;
  {
    std::lock_guard lk(impl_->mu);
    auto& d = *impl_;
    const Lookup now = d.get_locked(key);
    if (!now.exists || now.value != expected) return false;
    for (const auto& [k, value] : changes) {
      if (k == kPendingRemovalKey) continue;
      write_now = (value ? d.put_locked(k, *value) : d.remove_locked(k).write_now) || write_now;
    }
  }
  if (write_now) impl_->save();
  return true;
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
