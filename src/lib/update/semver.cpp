/*
 * Reads version texts into numbers and identifier lists and orders two of them by precedence.
 * parse cuts the build part off first, then the pre-release, and what is left must be three
 * numbers. compare relies on what parse refuses, such as leading zeros and empty identifiers, so
 * it expects versions that came from there.
 */
#include "lib/update/semver.h"

#include <limits>

namespace kivora::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// Also true for an empty text, so the callers above compare test for emptiness themselves.
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a final 5 still
    // fits the 64-bit maximum, while a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Gives at least one element and keeps empty ones: "1..2" yields "1", "" and "2", which lets the
// callers refuse it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    // "1.0.0-01" fails here; "1.0.0-0a" passes, as does "1.0.0+01", because build parts are
    // checked without this rule.
    if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

}  // namespace

std::optional<Version> parse(std::string_view text) {
  Version v;
  // The build part goes first because it may hold hyphens: "1.0.0+a-b" has no pre-release.
  const auto plus = text.find('+');
  std::string_view core = text.substr(0, plus);
  if (plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (!valid_identifiers(build, false)) return std::nullopt;
    v.build = std::string(build);
  }
  const auto dash = core.find('-');
  if (dash != std::string_view::npos) {
    const auto pre = core.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return std::nullopt;
    for (auto id : split_dots(pre)) v.prerelease.emplace_back(id);
    core = core.substr(0, dash);
  }
  const auto parts = split_dots(core);
  if (parts.size() != 3) return std::nullopt;
  const auto ma = parse_number(parts[0]), mi = parse_number(parts[1]), pa = parse_number(parts[2]);
  if (!ma || !mi || !pa) return std::nullopt;
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int compare(const Version& a, const Version& b) {
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = cmp(a.major, b.major)) return c;
  if (int c = cmp(a.minor, b.minor)) return c;
  if (int c = cmp(a.patch, b.patch)) return c;
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      // Numeric identifiers have no leading zeros, so length orders them before digits do.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      // Digit strings of equal length sort as text just as they do as numbers, so no conversion
      // can overflow.
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    } else if (int c = x.compare(y)) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list ranks higher: alpha comes before alpha.1.
  return cmp(a.prerelease.size(), b.prerelease.size());
}

}  // namespace kivora::semver
