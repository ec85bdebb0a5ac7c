#pragma once
// UTF-8 as outside text arrives (addresses, notification texts, program paths): one decoder, and
// the characters that can make a text read other than it is.
#include <cstddef>
#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kivora::text {

// The code point of well-formed UTF-8 at `i`, which moves past it; nullopt for a malformed,
// overlong or surrogate sequence, with `i` moved by one byte.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t cp);

bool valid_utf8(std::string_view s);

// Bidirectional marks, embeddings, overrides and isolates ("Bank\u202Egnp.exe" reads "Bankexe.png").
bool is_direction_control(char32_t cp);

// C0, DEL and C1.
bool is_control(char32_t cp);

// Outside text as the program shows it beside the desktop's own (notifications, native
// questions): direction controls and every control character out (a NUL would cut the text where
// C APIs pass it on), invalid UTF-8 as U+FFFD, line breaks only where `keep_line_breaks`. Longer
// than `max_chars` characters, it ends in "…" at the cap.
std::string displayable(std::string_view input, std::size_t max_chars, bool keep_line_breaks);

// JSON text as outside encoders write it, made readable for a strict parser without losing the
// rest: inside strings, invalid UTF-8 becomes U+FFFD and an escaped lone surrogate ("\udcff",
// which JavaScript's and Python's encoders write) becomes \ufffd. Everything else is kept byte for
// byte, so well-formed JSON comes out as it went in.
std::string tolerant_json_text(std::string_view json);

// Whether `s` begins with `lower_prefix` (lower-case ASCII), letters compared without case.
bool starts_with_nocase(std::string_view s, std::string_view lower_prefix);

// A text of the common table with its placeholders ("{status}") filled in; an unknown one stays.
std::string filled(std::string_view text, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

}  // namespace kivora::text
