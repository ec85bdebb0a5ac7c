// Start arguments and second starts come from any program that opens a kivora:// link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/links/links.h"

namespace {
struct Sink : kivora::LinkSink {
  std::vector<std::string> sent;
  int shown = 0;
  void send_deep_link(const std::string& link) override { sent.push_back(link); }
  void show_main_window() override { ++shown; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivora;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The input is an argument list, split at NUL bytes, after the program path.
  std::vector<std::string> argv{"kivora"};
  for (std::size_t start = 0;;) {
    const auto nul = text.find('\0', start);
    argv.push_back(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
    if (nul == std::string::npos) break;
    start = nul + 1;
  }

  if (const auto link = accept_link(argv[1])) {
    // An accepted link is stable and accepted again as itself.
    if (accept_link(*link) != link) std::abort();
  }

  LinkIntake intake;
  Sink forwarded;
  intake.subscribe([&](const nlohmann::json& payload) { forward_links(payload, forwarded); });
  Sink sink;
  on_second_start(intake, sink, argv, "/");
  if (sink.shown != 1) std::abort();
  const auto pending = intake.pending_deep_link();
  if (!pending.is_null() && (argv.size() != 2 || pending.size() != 1 || forwarded.sent != pending.get<std::vector<std::string>>()))
    std::abort();
  (void)has_minimized_flag(argv);

  // A notice payload from elsewhere is read as JSON and never trusted to be a list of texts.
  const auto payload = nlohmann::json::parse(text, nullptr, false);
  if (!payload.is_discarded()) {
    Sink s;
    forward_links(payload, s);
  }
  return 0;
}
