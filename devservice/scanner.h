// Deterministic stand-in of the service's mail scanner: the same mail always gets the same
// verdict, score and reasons, so demos and tests are repeatable.
#pragma once

#include <nlohmann/json.hpp>

#include <string>


namespace devsvc {

struct ScanInput {
  std::string from_addr;
  std::string from_name;
  std::string subject;
  std::string body;
  int attachments = 0;
  bool pdf = false;
  bool list_unsub = false;
  bool deep = true;            // also judge links and attachments, and ask the AI
  int known_clean_mails = 0;   // earlier clean mails of this sender in the mailbox
  bool llm_cached = false;     // the AI already judged a mail with this body
};

struct ScanOutput {
  std::string verdict;         // "clean", "suspicious", "dangerous"
  int score = 0;               // 0..100
  nlohmann::json reasons = nlohmann::json::array();
  bool spoof = false;          // the sender pretends to be a brand it does not belong to
};

std::string verdict_for(int score);
ScanOutput scan_mail(const ScanInput& in);
ScanOutput scan_url(const std::string& url);

}  // namespace devsvc
