// The inbox answer the alarm bell reads comes straight from the service: any bytes must read
// without a crash, and what the bell keeps of each record stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lib/alarm/alarm_rules.h"
#include "lib/base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivora::alarm;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const InboxAnswer answer = read_inbox_answer(body);
  if (answer.items.size() > kAskedFor) std::abort();
  for (const Listed& m : answer.items) {
    if (m.id <= 0 || m.link.empty() || m.link.size() > kMaxKeptLinkBytes + 32) std::abort();
    if (!kivora::text::valid_utf8(m.subject) || !kivora::text::valid_utf8(m.sender)) std::abort();
    if (m.subject.size() > 4 * kMaxSubjectChars + 3 || m.sender.size() > 4 * kMaxSenderChars + 3) std::abort();
  }
  SeenIds seen;
  const auto judged = judge(answer.items, seen);
  for (const Listed& m : answer.items)
    if (m.rated && !seen.has(m.id)) std::abort();
  (void)alarms_for(judged.dangerous);
  // Well-formed JSON passes the repair unchanged.
  const std::string repaired = kivora::text::tolerant_json_text(body);
  if (kivora::text::tolerant_json_text(repaired) != repaired) std::abort();
  return 0;
}
