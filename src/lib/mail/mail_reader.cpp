/*
 * Reads a saved mail into sender, subject and body text. read_mail_file checks and loads the file,
 * then passes its bytes to read_mail, which parses them with GMime, walks the parts and shortens
 * the results to the field limits. Failures travel as a ReadResult with ok false and an error
 * text. The size limits are checked in both functions, since read_mail can also be called
 * directly.
 */
#include "lib/mail/mail_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmime/gmime.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "lib/base/text.h"

namespace kivora::mail {
namespace {

// Gives up the one reference its owner holds, so GMime objects are released on every return path.
template <typename T>
struct Unref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref<T>>;

// call_once makes concurrent first callers wait until GMime is set up, which read_mail needs
// before its first GMime call.
void init_gmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

ReadResult refused(const char* text) {
  ReadResult r;
  r.error = text;
  return r;
}

bool has_header(GMimeMessage* message, const char* name) {
  const char* value = g_mime_object_get_header(GMIME_OBJECT(message), name);
  return value && *value;
}

// Takes the first From entry that is a mailbox with an address; a group entry is skipped, having
// no address of its own. The result is a copy, so it outlives the message.
std::string first_sender(GMimeMessage* message) {
  InternetAddressList* from = g_mime_message_get_from(message);
  const int n = from ? internet_address_list_length(from) : 0;
  for (int i = 0; i < n; ++i) {
    InternetAddress* a = internet_address_list_get_address(from, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
      const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
      if (addr && *addr) return addr;
    }
  }
  return "";
}

// The first text/plain part that is no attachment, else the first such text/html part.
struct TextParts {
  std::string plain, html;
  bool plain_found = false, html_found = false;
};

void look_at_part(GMimeObject*, GMimeObject* part, gpointer data) {
  auto* found = static_cast<TextParts*>(data);
  if (!GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part))) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  const bool plain = g_mime_content_type_is_type(type, "text", "plain");
  const bool html = g_mime_content_type_is_type(type, "text", "html");
  // Only the first part of each kind counts. The flags decide, not the text: an empty first plain
  // part still keeps a later one from replacing it.
  if ((plain && found->plain_found) || (html && found->html_found) || (!plain && !html)) return;
  // The returned string belongs to the caller, so it is copied and then freed with g_free.
  char* text = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  const std::string value = text ? text : "";
  g_free(text);
  if (plain) {
    found->plain = value;
    found->plain_found = true;
  } else {
    found->html = value;
    found->html_found = true;
  }
}

}  // namespace

ReadResult read_mail(std::string_view bytes) {
  if (bytes.empty()) return refused(kEmptyText);
  if (bytes.size() > kMaxMailBytes) return refused(kTooBigText);
  init_gmime();
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
  Ref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Ref<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  // Any bytes parse as a message of some kind; a mail names at least its sender, date or subject.
  if (!message || !(has_header(message.get(), "From") || has_header(message.get(), "Date") ||
                    has_header(message.get(), "Subject") || has_header(message.get(), "Message-ID")))
    return refused(kNoMailText);
  TextParts parts;
  g_mime_message_foreach(message.get(), look_at_part, &parts);
  const char* subject = g_mime_message_get_subject(message.get());
  ReadResult r;
  r.ok = true;
  r.mail.from = text::displayable(first_sender(message.get()), kMaxSenderChars, false);
  r.mail.subject = text::displayable(subject ? subject : "", kMaxSubjectChars, false);
  // Plain text wins wherever it stands in the mail; with neither kind present, the HTML conversion
  // of an empty string leaves the body empty.
  r.mail.body = text::displayable(parts.plain_found ? parts.plain : text_of_html(parts.html), kMaxBodyChars, true);
  return r;
}

ReadResult read_mail_file(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return without a writer, and O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refused(errno == ENOENT || errno == EACCES ? kUnreadableText : kNotRegularText);
  struct stat st {};
  // The check runs on the open descriptor, so it holds for the very file read below even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return refused(kNotRegularText);
  }
  if (st.st_size == 0) {
    close(fd);
    return refused(kEmptyText);
  }
  if (static_cast<std::size_t>(st.st_size) > kMaxMailBytes) {
    close(fd);
    return refused(kTooBigText);
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    // The size is tested after each append, so the buffer passes the cap by at most one chunk of
    // 65536 bytes before the file is refused.
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return refused(kUnreadableText);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same cap.
    if (bytes.size() > kMaxMailBytes) {
      close(fd);
      return refused(kTooBigText);
    }
  }
  close(fd);
  // A file emptied after the size check arrives here with no bytes, and read_mail refuses it as
  // empty.
  return read_mail(bytes);
}

}  // namespace kivora::mail
