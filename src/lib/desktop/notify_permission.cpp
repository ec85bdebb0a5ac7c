/*
 * Keeps the notification permission word of the current document behind a mutex, and escapes body
 * text for servers that read markup.
 */
#include "lib/desktop/notify_permission.h"

namespace kivora {

// Must run for each new document, or it would inherit the "granted" of the one before.
void NotifyPermission::document_loaded() {
  std::lock_guard lock(mutex_);
  word_ = "denied";
}

bool NotifyPermission::permission() const {
  std::lock_guard lock(mutex_);
  // "default" would ask the system's facility, which always allows on this host.
  return word_ == "granted" || word_ == "default";
}

std::string NotifyPermission::request() {
  std::lock_guard lock(mutex_);
  word_ = "granted";
  return word_;
}

std::string NotifyPermission::word() const {
  std::lock_guard lock(mutex_);
  return word_;
}

std::string escape_body_markup(std::string_view body) {
  std::string out;
  // Enough for text without special characters; the string grows when entities are added.
  out.reserve(body.size());
  for (const char c : body) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kivora
