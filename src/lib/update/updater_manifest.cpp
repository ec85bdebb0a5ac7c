/*
 * Checks an update manifest and decides whether it offers something newer than the running
 * version. evaluate has two ways of not giving an Offer: a malformed manifest throws ManifestError
 * through fail, while a well-formed one without a newer version returns nothing. handle_json then
 * turns an Offer into the JSON object describing the update.
 */
#include "lib/update/updater_manifest.h"

#include "lib/config/env_config.h"
#include "lib/update/semver.h"

namespace kivora::update {
namespace {

// Checks the bounds as well as the characters. num does neither, so a range must have passed here
// before num reads it.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos + n > s.size()) return false;
  for (std::size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
int num(std::string_view s, std::size_t pos, std::size_t n) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Being noreturn, it lets the code after a failed test use the value without an else branch.
[[noreturn]] void fail(const std::string& what) { throw ManifestError("Update-Manifest ungültig: " + what); }

// `name` is the key looked up in obj, `path` the full name shown in the message. A null value
// counts as missing, and an empty text is refused too.
std::string text_field(const nlohmann::json& obj, const char* name, const std::string& path) {
  const auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) fail("Feld \"" + path + "\" fehlt");
  if (!it->is_string()) fail("Feld \"" + path + "\" ist kein Text");
  if (it->get_ref<const std::string&>().empty()) fail("Feld \"" + path + "\" ist leer");
  return it->get<std::string>();
}

}  // namespace

// The shortest valid text has 20 characters, 19 for date and time and one for the zone, as in
// 2024-02-29T12:00:00Z. The length is tested before the first separator is read, so the fixed
// positions up to 18 exist.
bool valid_rfc3339(std::string_view s) {
  // date-time = full-date "T" partial-time time-offset
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  const int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
  const int hour = num(s, 11, 2), minute = num(s, 14, 2), second = num(s, 17, 2);
  if (month < 1 || month > 12 || day < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not; only then does February 29 pass the next test.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > days[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
  if (hour > 23 || minute > 59 || second > 60) return false;  // 60: leap second
  // Index 19 is the first character after the seconds: a fraction or the zone.
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A dot needs at least one digit behind it.
    if (i == start) return false;
  }
  if (i >= s.size()) return false;
  if (s[i] == 'Z' || s[i] == 'z') return i + 1 == s.size();
  if (s[i] != '+' && s[i] != '-') return false;
  // A numeric offset such as +02:00 takes exactly six characters and must end the text.
  if (i + 6 != s.size() || !digits(s, i + 1, 2) || s[i + 3] != ':' || !digits(s, i + 4, 2)) return false;
  return num(s, i + 1, 2) <= 23 && num(s, i + 4, 2) <= 59;
}

std::optional<Offer> evaluate(std::string_view body, std::string_view current, std::string_view platform) {
  nlohmann::json m;
  try {
    m = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    fail("kein JSON");
  }
  if (!m.is_object()) fail("kein JSON-Objekt");

  Offer o;
  o.version = text_field(m, "version", "version");
  const auto offered = semver::parse(o.version);
  if (!offered) fail("Feld \"version\" ist keine gültige Versionsnummer");

  // Optional fields may be absent or null alike, but a wrong type rejects the whole manifest
  // instead of being skipped.
  if (const auto it = m.find("notes"); it != m.end() && !it->is_null()) {
    if (!it->is_string()) fail("Feld \"notes\" ist kein Text");
    o.body = it->get<std::string>();
  }
  if (const auto it = m.find("pub_date"); it != m.end() && !it->is_null()) {
    if (!it->is_string() || !valid_rfc3339(it->get_ref<const std::string&>()))
      fail("Feld \"pub_date\" ist kein gültiges Datum");
    o.date = it->get<std::string>();
  }

  const auto platforms = m.find("platforms");
  if (platforms == m.end() || platforms->is_null()) fail("Feld \"platforms\" fehlt");
  if (!platforms->is_object()) fail("Feld \"platforms\" ist kein Objekt");
  const std::string key(platform);
  const auto entry = platforms->find(key);
  // A manifest without an entry for this platform is an error, not the same as having no update.
  if (entry == platforms->end() || entry->is_null()) fail("Feld \"platforms." + key + "\" fehlt");
  if (!entry->is_object()) fail("Feld \"platforms." + key + "\" ist kein Objekt");
  o.url = text_field(*entry, "url", "platforms." + key + ".url");
  if (!env::acceptable_endpoint(o.url)) fail("Feld \"platforms." + key + ".url\" ist keine erlaubte Adresse");
  o.signature = text_field(*entry, "signature", "platforms." + key + ".signature");
  if (const auto it = entry->find("size"); it != entry->end() && !it->is_null()) {
    // The type test comes first: it refuses negative numbers, fractions and texts before the value
    // is read as unsigned.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() == 0 || it->get<std::uint64_t>() > kMaxPackageBytes)
      fail("Feld \"platforms." + key + ".size\" ist keine gültige Größe");
    o.size = it->get<std::uint64_t>();
  }

  const auto running = semver::parse(current);
  if (!running) fail("laufende Version unlesbar");
  // Comes after the field checks, so a broken manifest is reported even when its version is not
  // newer. An equal version gives no offer.
  if (semver::compare(*offered, *running) <= 0) return std::nullopt;
  // Moved last, because the iterators used above point into m.
  o.raw = std::move(m);
  return o;
}

nlohmann::json handle_json(const Offer& offer, std::string_view current, std::uint64_t rid) {
  nlohmann::json h = {{"available", true},
                      {"currentVersion", std::string(current)},
                      {"version", offer.version},
                      {"rawJson", offer.raw},
                      {"rid", rid}};
  // Absent optional values leave their key out instead of writing null.
  if (offer.date) h["date"] = *offer.date;
  if (offer.body) h["body"] = *offer.body;
  return h;
}

}  // namespace kivora::update
