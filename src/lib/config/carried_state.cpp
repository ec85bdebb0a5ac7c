/*
 * Reads and writes the JSON text that one process image leaves for the next. parse starts from a
 * default State and fills each field only if its own check passes, so one bad field does not cost
 * the others. serialize writes the fields that are set and then drops parts until the text fits.
 * The remaining functions are the checks parse uses, plus a scan of the memory map for replaced
 * libraries.
 */
#include "lib/config/carried_state.h"

#include <climits>
#include <functional>

#include "lib/links/links.h"

namespace kivora::carried {
using json = nlohmann::json;

namespace {

// pid_t is an int; no process has a number below 2 that the program could have started.
constexpr std::int64_t kMaxPid = INT_MAX;
// PATH_MAX of Linux: no longer path names a file.
constexpr std::size_t kMaxPathBytes = 4096;

// The pointer leads into the object passed in, so that object must outlive its use.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string text(const json& object, const char* key) {
  const json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

}  // namespace

bool valid_activation_token(std::string_view t) {
  if (t.empty() || t.size() > 256) return false;
  // Bytes above 0x7F are refused whether char is signed or not: as negative values they fall under
  // the first test, as positive ones under the second.
  for (char c : t)
    if (c <= 0x20 || c >= 0x7F) return false;
  return true;
}

bool libraries_replaced_on_disk(std::string_view maps, std::string_view program) {
  constexpr std::string_view kDeleted = " (deleted)";
  while (!maps.empty()) {
    const auto end = maps.find('\n');
    std::string_view line = maps.substr(0, end);
    maps = end == std::string_view::npos ? std::string_view() : maps.substr(end + 1);
    // "start-end perms offset dev inode   path": a file's path begins with '/'.
    const auto path = line.find(" /");
    // For "... 1234 /usr/lib/a.so (deleted)" the path is found and the ending matches, so the line
    // is examined further. Mappings without a path and files still in place are skipped.
    if (path == std::string_view::npos || line.size() < kDeleted.size() ||
        line.substr(line.size() - kDeleted.size()) != kDeleted)
      continue;
    const std::string_view name = line.substr(path + 1);
    // The ending holds no slash, so the name is longer than it and the subtraction cannot wrap.
    if (name.substr(0, name.size() - kDeleted.size()) == program) continue;
    if (name.rfind("/memfd:", 0) == 0 || name.rfind("/dev/shm/", 0) == 0 || name.rfind("/SYSV", 0) == 0) continue;
    return true;
  }
  return false;
}

bool plausible_view(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  for (char c : v)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/')) return false;
  return true;
}

std::optional<bool> flag(const json& object, const char* key) {
  const json* v = member(object, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<std::int64_t> whole(const json& object, const char* key, std::int64_t min, std::int64_t max) {
  const json* v = member(object, key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Without this test a number above INT64_MAX would turn negative in the conversion below and be
  // judged by the wrong value.
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  const std::int64_t n = v->get<std::int64_t>();
  if (n < min || n > max) return std::nullopt;
  return n;
}

State parse(std::string_view raw) {
  State s;
  // With exceptions off, malformed text gives a discarded value, which is not an object, so the
  // defaults are returned.
  const json c = json::parse(raw, nullptr, false);
  if (!c.is_object()) return s;
  s.background = flag(c, "background").value_or(false);
  s.notice_shown = flag(c, "notice_shown").value_or(false);
  if (const std::string token = text(c, "activation_token"); valid_activation_token(token)) s.activation_token = token;
  if (const std::string view = text(c, "view"); plausible_view(view)) s.view = view;
  if (const auto link = accept_link(text(c, "link"))) s.link = *link;
  // Above the standard streams; the image checks that it is its own kind of file before it reads.
  if (const auto fd = whole(c, "held_fd", 3, 1 << 20)) s.held_fd = static_cast<int>(*fd);
  // A lone "/" is refused as too short. A NUL, which JSON can carry as an escape, would cut the
  // path short in system calls.
  if (const std::string file = text(c, "scan_file");
      file.size() > 1 && file.size() <= kMaxPathBytes && file[0] == '/' && file.find('\0') == std::string::npos)
    s.scan_file = file;
  s.scan_clipboard = flag(c, "scan_clipboard").value_or(false);
  if (const json* alarm = member(c, "alarm"); alarm && alarm->is_object()) s.alarm = *alarm;
  if (const json* notes = member(c, "notifications"); notes && notes->is_array()) s.notifications = *notes;
  // Each element is wrapped in a small object so that whole can check it. In [1, "7", 812] only
  // 812 is kept.
  if (const json* pids = member(c, "children"); pids && pids->is_array())
    for (const auto& pid : *pids)
      if (const auto n = whole(json{{"pid", pid}}, "pid", 2, kMaxPid)) s.children.push_back(static_cast<long>(*n));
  return s;
}

std::string serialize(const State& s) {
  json out = {{"background", s.background}, {"children", s.children}};
  if (s.notice_shown) out["notice_shown"] = true;
  if (!s.activation_token.empty()) out["activation_token"] = s.activation_token;
  if (!s.link.empty()) out["link"] = s.link;
  if (s.held_fd >= 0) out["held_fd"] = s.held_fd;
  if (!s.scan_file.empty()) out["scan_file"] = s.scan_file;
  if (s.scan_clipboard) out["scan_clipboard"] = true;
  if (!s.view.empty()) out["view"] = s.view;
  if (s.alarm.is_object()) out["alarm"] = s.alarm;
  if (s.notifications.is_array()) out["notifications"] = s.notifications;
  // Invalid UTF-8 in a field is replaced, where the default handler would throw.
  const auto dump = [&] { return out.dump(-1, ' ', false, json::error_handler_t::replace); };
  // Each step leaves out more; the last leaves only what the next image cannot do without.
  const std::vector<std::function<void()>> reductions = {
      [&] {
        if (out.contains("alarm") && out["alarm"].contains("waiting") && out["alarm"]["waiting"].is_object())
          out["alarm"]["waiting"].erase("subjects");
      },
      [&] { out.erase("notifications"); },
      [&] { out.erase("alarm"); },
      [&] { out.erase("view"); },
      [&] { out["children"] = json::array(); },
  };
  std::string text = dump();
  // The size is tested before each step, so a text of exactly 65536 bytes loses nothing and later
  // parts survive if an earlier cut was enough.
  for (const auto& reduce : reductions) {
    if (text.size() <= kMaxBytes) break;
    reduce();
    text = dump();
  }
  return text;
}

}  // namespace kivora::carried
