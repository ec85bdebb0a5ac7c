#pragma once
// A saved mail (.eml) read for the manual scanner: its sender's address, its subject decoded and
// its text, parsed by GMime. Only regular files are read, up to kMaxMailBytes; attachments are
// never read out; an HTML-only mail gives its text without tags, and nothing is fetched or shown
// as HTML. Every refusal has its German text for the scanner.
#include <cstddef>
#include <string>
#include <string_view>

#include "common_texts.h"

namespace kivora::mail {

inline constexpr std::size_t kMaxMailBytes = common::number::saved_mail_bytes;
// What the scanner's fields take at most, in characters; the page cuts at the same lengths.
inline constexpr std::size_t kMaxSenderChars = common::number::scan_sender_chars;
inline constexpr std::size_t kMaxSubjectChars = common::number::scan_subject_chars;
inline constexpr std::size_t kMaxBodyChars = common::number::scan_body_chars;

inline constexpr const char* kNotRegularText = "Nur gespeicherte Mails (.eml-Dateien) können geprüft werden.";
inline constexpr const char* kEmptyText = "Die Datei ist leer.";
inline constexpr const char* kTooBigText = "Die Datei ist größer als 10 MiB und wird nicht gelesen.";
inline constexpr const char* kNoMailText = "Die Datei ist keine E-Mail.";
inline constexpr const char* kUnreadableText = "Die Datei kann nicht gelesen werden.";

struct Mail {
  std::string from, subject, body;
};

struct ReadResult {
  bool ok = false;
  Mail mail;
  std::string error;  // the German text when !ok
};

// The mail in `bytes` (the whole file). Thread-safe.
ReadResult read_mail(std::string_view bytes);
// The file at `path`: refused unless it is a regular file (also through a link) of 1 byte to
// kMaxMailBytes. Opening never blocks (a FIFO is refused, not waited for). Thread-safe.
ReadResult read_mail_file(const std::string& path);

// The text of an HTML document as a reader sees it: no tags, no script or style, entities
// decoded, blank runs folded, paragraphs on lines of their own.
std::string text_of_html(std::string_view html);

}  // namespace kivora::mail
