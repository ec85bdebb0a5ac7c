// The built-in mail corpus: what the stand-in "finds" on a mailbox's IMAP server.
#pragma once

#include <string>
#include <vector>

namespace devsvc {

struct CorpusMail {
  std::string key;         // stable id of the template (becomes part of the Message-Id)
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string body;
  int attachments = 0;     // number of attachments
  bool pdf = false;        // one of them is a PDF
  bool list_unsub = false; // carries a List-Unsubscribe header
  // How an unsubscription of this sender ends: "ok", "manual", "manual_api" (page URL only
  // inside the api record), "dead", "smtp"; empty without List-Unsubscribe.
  std::string unsub_mode;
  std::string manual_url;
  bool gone_on_server = false;  // removed from the server behind the service's back
};

// The whole corpus in a fixed order; the first seed_count() mails make up the demo inboxes.
const std::vector<CorpusMail>& corpus();
size_t seed_count();

}  // namespace devsvc
