// The text of an HTML part, read as a reader sees it; no HTML is rendered and nothing fetched.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/base/text.h"
#include "lib/mail/mail_reader.h"

namespace kivora::mail {
namespace {

// The lower-cased name of the tag at `lt` ("p", "/div", "br"), empty for a comment or declaration.
std::string tag_name(std::string_view html, std::size_t lt) {
  std::string name;
  for (std::size_t i = lt + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (std::isalnum(static_cast<unsigned char>(c)) || (c == '/' && name.empty())) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else break;
  }
  return name;
}

// Ends `raw` with at least `n` line breaks (blanks after the last break aside).
void end_lines(std::string& raw, int n) {
  int have = 0;
  for (auto it = raw.rbegin(); it != raw.rend() && (*it == '\n' || *it == ' '); ++it) have += *it == '\n';
  for (; have < n; ++have) raw += '\n';
}

bool breaks_line(const std::string& name) {
  static const char* const kBlocks[] = {"br", "p", "/p", "div", "/div", "li", "/li", "tr", "/tr", "h1", "h2", "h3",
                                        "h4", "/h1", "/h2", "/h3", "/h4", "table", "/table", "blockquote", "/blockquote", "hr"};
  for (const char* b : kBlocks)
    if (name == b) return true;
  return false;
}

// An entity at `amp` ("&amp;", "&#228;", "&#xE4;"), appended to `out`; the bytes it took, or 0.
std::size_t decode_entity(std::string_view html, std::size_t amp, std::string& out) {
  const std::size_t semi = html.find(';', amp);
  if (semi == std::string_view::npos || semi - amp > 10) return 0;
  const std::string_view name = html.substr(amp + 1, semi - amp - 1);
  static const struct {
    const char* name;
    const char* text;
  } kNamed[] = {{"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
                {"auml", "ä"}, {"ouml", "ö"}, {"uuml", "ü"}, {"Auml", "Ä"}, {"Ouml", "Ö"}, {"Uuml", "Ü"},
                {"szlig", "ß"}, {"euro", "€"}, {"shy", ""}, {"zwnj", ""}};
  for (const auto& e : kNamed)
    if (name == e.name) {
      out += e.text;
      return semi - amp + 1;
    }
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string digits(name.substr(hex ? 2 : 1));
  if (digits.empty()) return 0;
  char* end = nullptr;
  const unsigned long cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
  if (*end != '\0' || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  text::append_utf8(out, static_cast<char32_t>(cp));
  return semi - amp + 1;
}

// Blank runs as one space, at most one empty line between paragraphs, no blanks at the line ends.
std::string folded(const std::string& raw) {
  std::string out;
  int newlines = 0;
  bool space = false;
  for (const char c : raw) {
    if (c == '\n') {
      space = false;
      if (!out.empty() && newlines < 2) out += '\n';
      ++newlines;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
      space = !out.empty() && newlines == 0;
    } else {
      if (space) out += ' ';
      space = false;
      newlines = 0;
      out += c;
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string text_of_html(std::string_view html) {
  std::string raw;
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (text::starts_with_nocase(html.substr(i), "<!--")) {
        const std::size_t end = html.find("-->", i + 4);
        i = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      const std::string name = tag_name(html, i);
      // What a script, a style sheet or the head holds is no text of the mail.
      if (name == "script" || name == "style" || name == "head" || name == "title") {
        const std::string close = "</" + name;
        std::size_t end = i + 1;
        while (end < html.size() && !text::starts_with_nocase(html.substr(end), close)) ++end;
        i = end;
      }
      const std::size_t gt = html.find('>', i);
      i = gt == std::string_view::npos ? html.size() : gt + 1;
      // Inline tags leave the words as they stand; a block starts a line, a paragraph leaves an
      // empty one, a line break always breaks, cells stand apart.
      if (name == "br") raw += '\n';
      else if (name == "p" || name == "/p") end_lines(raw, 2);
      else if (breaks_line(name)) end_lines(raw, 1);
      else if (name == "td" || name == "th") raw += ' ';
      continue;
    }
    if (c == '&') {
      if (const std::size_t n = decode_entity(html, i, raw)) {
        i += n;
        continue;
      }
    }
    raw += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    ++i;
  }
  return folded(raw);
}

}  // namespace kivora::mail
