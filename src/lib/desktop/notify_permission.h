#pragma once
// The page's notification permission word. It is kept per document: each new document starts at
// "denied" and only notify_request (which grants without asking) makes it "granted".
#include <mutex>
#include <string>
#include <string_view>

namespace kivora {

class NotifyPermission {
 public:
  void document_loaded();          // a new document starts at "denied"
  bool permission() const;         // notify_permission
  std::string request();           // notify_request
  std::string word() const;

 private:
  mutable std::mutex mutex_;
  std::string word_ = "denied";
};

// A notification body as servers that read body markup (they advertise "body-markup") must get
// it: "<", ">" and "&" of a mail subject are text, not markup.
std::string escape_body_markup(std::string_view body);

}  // namespace kivora
