#pragma once
// UTF-8 as outside text arrives (addresses, notification texts, program paths): one decoder, and
// the characters that can make a text read other than it is.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace kivora::text
