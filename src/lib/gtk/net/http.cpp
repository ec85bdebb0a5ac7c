#include "lib/gtk/net/http.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "build_config.h"
#include "lib/config/env_config.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/update/updater_manifest.h"

namespace kivora::gtk {
namespace {

// One session per call: a SoupSession belongs to the thread that uses it, and operations run on
// varying worker threads.
SoupSession* new_session() {
  return soup_session_new_with_options("timeout", 60, "idle-timeout", 30, "user-agent",
                                       KIVORA_BUILD_PRODUCT_NAME "/" KIVORA_BUILD_VERSION, nullptr);
}

SoupMessage* new_message(const char* method, const std::string& url) {
  if (!env::acceptable_endpoint(url)) throw std::runtime_error("Adresse nicht erlaubt");
  SoupMessage* msg = soup_message_new(method, url.c_str());
  if (!msg) throw std::runtime_error("Adresse ungültig");
  return msg;
}

// The largest answer of the service the host reads itself (the session's refresh, the inbox list).
constexpr std::size_t kMaxServiceAnswer = 1024 * 1024;

// A redirect must not lead from a protected address to an unprotected one.
void check_final_address(SoupMessage* msg) {
  GCharPtr final_uri(g_uri_to_string(soup_message_get_uri(msg)));
  const bool ok = final_uri && env::acceptable_endpoint(final_uri.get());
  if (!ok) throw std::runtime_error("Weiterleitung auf eine nicht erlaubte Adresse");
}

void check_answer(SoupMessage* msg) {
  check_final_address(msg);
  const auto status = soup_message_get_status(msg);
  if (status != SOUP_STATUS_OK) throw std::runtime_error("HTTP " + std::to_string(status));
}

// The whole answer of a service call within this time: the I/O timeout alone never ends an answer
// that trickles a byte every few seconds, and the alarm bell would wait for it for ever.
constexpr guint kServiceDeadlineSeconds = 30;

// Cancels what it is handed to once its time has passed; the UI thread's loop keeps the time.
class Deadline {
 public:
  explicit Deadline(guint seconds) : cancellable_(g_cancellable_new()), source_(g_timeout_source_new_seconds(seconds)) {
    g_source_set_callback(
        source_,
        [](gpointer c) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(c));
          return G_SOURCE_REMOVE;
        },
        g_object_ref(cancellable_.get()), g_object_unref);
    g_source_attach(source_, g_main_context_default());
  }
  ~Deadline() {
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return cancellable_.get(); }
  bool passed() const { return g_cancellable_is_cancelled(cancellable_.get()); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  GSource* source_;
};

// Reads as it arrives and stops at the limit: a huge answer never gets into memory whole.
std::string read_capped(GInputStream* stream, std::size_t limit, const Deadline* deadline = nullptr) {
  GErrorOut e;
  std::string body;
  char buf[16 * 1024];
  GCancellable* cancellable = deadline ? deadline->cancellable() : nullptr;
  for (;;) {
    const gssize n = g_input_stream_read(stream, buf, sizeof buf, cancellable, &e.error);
    if (deadline && deadline->passed()) throw std::runtime_error("Antwort kam nicht rechtzeitig");
    if (n < 0) e.raise("Verbindung abgebrochen");
    if (n == 0) break;
    if (body.size() + static_cast<std::size_t>(n) > limit) throw std::runtime_error("Antwort zu groß");
    body.append(buf, static_cast<std::size_t>(n));
  }
  return body;
}

}  // namespace

std::string http_get(const std::string& url) {
  GObjectPtr<SoupSession> session(new_session());
  GObjectPtr<SoupMessage> msg(new_message("GET", url));
  GErrorOut e;
  GObjectPtr<GInputStream> stream(soup_session_send(session.get(), msg.get(), nullptr, &e.error));
  if (!stream) e.raise("Verbindung fehlgeschlagen");
  check_answer(msg.get());
  return read_capped(stream.get(), update::kMaxManifestBytes);
}

session::HttpReply http_service_call(const char* method, const std::string& url, const std::string& bearer,
                                     const std::string& json_body) {
  GObjectPtr<SoupSession> session(new_session());
  GObjectPtr<SoupMessage> msg(new_message(method, url));
  if (!bearer.empty())
    soup_message_headers_replace(soup_message_get_request_headers(msg.get()), "Authorization",
                                 ("Bearer " + bearer).c_str());
  if (!json_body.empty()) {
    GBytesPtr body(g_bytes_new(json_body.data(), json_body.size()));
    soup_message_set_request_body_from_bytes(msg.get(), "application/json", body.get());
  }
  // A changed request is never followed elsewhere: the body (a refresh token) would be dropped and
  // whatever the other address answers taken for the service's word.
  if (g_strcmp0(method, "GET") != 0) soup_message_add_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);
  const Deadline deadline(kServiceDeadlineSeconds);
  GErrorOut e;
  GObjectPtr<GInputStream> stream(soup_session_send(session.get(), msg.get(), deadline.cancellable(), &e.error));
  if (deadline.passed()) throw std::runtime_error("Antwort kam nicht rechtzeitig");
  if (!stream) e.raise("Verbindung fehlgeschlagen");
  check_final_address(msg.get());
  return {static_cast<long>(soup_message_get_status(msg.get())),
          read_capped(stream.get(), kMaxServiceAnswer, &deadline)};
}

session::HttpReply http_post_json(const std::string& url, const std::string& json_body) {
  return http_service_call("POST", url, "", json_body);
}

void http_download(const std::string& url, const std::filesystem::path& to, update::Progress& progress) {
  GObjectPtr<SoupSession> session(new_session());
  GObjectPtr<SoupMessage> msg(new_message("GET", url));
  GErrorOut e;
  GInputStream* raw = soup_session_send(session.get(), msg.get(), nullptr, &e.error);
  if (!raw) e.raise("Verbindung fehlgeschlagen");
  GObjectPtr<GInputStream> stream(raw);
  check_answer(msg.get());

  std::optional<std::uint64_t> length;
  auto* headers = soup_message_get_response_headers(msg.get());
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
    length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));

  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error(std::string("Datei: ") + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  progress.started(length);
  std::vector<char> buf(64 * 1024);
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), buf.data(), buf.size(), nullptr, &e.error);
    if (n < 0) e.raise("Download abgebrochen");
    if (n == 0) break;
    progress.chunk(static_cast<std::uint64_t>(n));  // stops a download past its limit
    for (gssize done = 0; done < n;) {
      const ssize_t w = ::write(fd, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("Datei: ") + std::strerror(errno));
      }
      done += w;
    }
    if (length && progress.received() > *length) throw std::runtime_error("Mehr Daten als angekündigt");
  }
  if (length && progress.received() != *length) throw std::runtime_error("Download unvollständig");
  if (::fsync(fd) != 0) throw std::runtime_error(std::string("Datei: ") + std::strerror(errno));
}

}  // namespace kivora::gtk
