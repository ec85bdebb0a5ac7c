/*
 * Decodes, filters and repairs UTF-8 text, and fills named placeholders. next_code_point is the
 * base: valid_utf8, displayable and tolerant_json_text loop on it, and because it moves the index
 * on failure too, those loops end on malformed input. displayable decodes to code points, filters
 * them and encodes the rest again with append_utf8, while tolerant_json_text works on the bytes
 * and replaces only bad sequences inside strings. No function keeps state between calls.
 */
#include "lib/base/text.h"

#include <cctype>

namespace kivora::text {

// The caller must keep `i` below s.size(): the first byte is read without a check.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // The lead byte gives the length; a stray continuation byte or 0xF8 and above gives 0. The
  // length is checked against the end before the following bytes are read.
  const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return std::nullopt;
  }
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, 0xE2 & 0x0F is 2, then 0x82
  // makes it 0x82 and 0xAC makes it 0x20AC.
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Indexed by length, the least value that needs that many bytes. C0 80 decodes to 0, below 0x80,
  // so this overlong NUL is refused.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += len;
  return cp;
}

// Does not check `cp`: surrogates and values above 0x10FFFF must be kept out by the caller.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!next_code_point(s, i)) return false;
  return true;
}

bool is_direction_control(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string displayable(std::string_view input, std::size_t max_chars, bool keep_line_breaks) {
  std::u32string kept;
  for (std::size_t i = 0; i < input.size();) {
    const char32_t cp = next_code_point(input, i).value_or(0xFFFD);
    if (is_direction_control(cp)) continue;
    if (is_control(cp) && !(keep_line_breaks && cp == '\n')) continue;
    kept.push_back(cp);
  }
  // A cap of 0 means no limit. Otherwise the ellipsis counts towards it: with a cap of 5, eight
  // characters become four and the ellipsis. Counting code points means no UTF-8 sequence is cut
  // in half.
  const bool cut = max_chars > 0 && kept.size() > max_chars;
  if (cut) kept.resize(max_chars - 1);
  std::string out;
  for (char32_t cp : kept) append_utf8(out, cp);
  if (cut) out += "\u2026";
  return out;
}

namespace {

std::optional<unsigned> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = at; k < at + 4; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

bool high_surrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool low_surrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string tolerant_json_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c == '\\' && i + 1 < s.size()) {
      if (s[i + 1] != 'u') {
        out.append(s.substr(i, 2));
        i += 2;
        continue;
      }
      const auto unit = hex4(s, i + 2);
      // A full pair takes 12 bytes, so the last one read is i + 11. If the second half does not
      // fit, only the first escape is replaced below and the next is judged by itself.
      if (unit && high_surrogate(*unit) && i + 11 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
        const auto next = hex4(s, i + 8);
        if (next && low_surrogate(*next)) {
          out.append(s.substr(i, 12));
          i += 12;
          continue;
        }
      }
      if (unit && (high_surrogate(*unit) || low_surrogate(*unit))) {
        out += "\\ufffd";
        i += 6;
        continue;
      }
      out.append(s.substr(i, 2));  // a well-formed escape, or a broken one the parser refuses
      i += 2;
      continue;
    }
    const std::size_t start = i;
    if (next_code_point(s, i)) out.append(s.substr(start, i - start));
    else out += "\xEF\xBF\xBD";
  }
  return out;
}

std::string filled(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + std::string(name) + "}";
    // The search goes on after the inserted value, so a value holding its own placeholder cannot
    // loop. Later pairs do search the values put in by earlier ones.
    for (std::size_t at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size()))
      out.replace(at, placeholder.size(), value);
  }
  return out;
}

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != lower_prefix[i]) return false;
  return true;
}

}  // namespace kivora::text
