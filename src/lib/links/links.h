#pragma once
// Link intake: which start arguments are kivora:// links, the pending link list, and how links
// brought by a second start are forwarded to the page.
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivora {

inline constexpr const char* kLinkScheme = "kivora";
inline constexpr const char* kMinimizedFlag = "--minimized";
// Longer link texts are refused: no link the service writes comes near it, and the page must not
// be handed megabytes from whoever can start the program.
inline constexpr size_t kMaxLinkBytes = 8 * 1024;

// What link forwarding needs from the window and the page. Implementations ignore their own
// failures: a failed send or window operation never stops the remaining steps.
class LinkSink {
 public:
  virtual ~LinkSink() = default;
  virtual void send_deep_link(const std::string& link) = 0;  // event `deep-link-url`
  virtual void show_main_window() = 0;
};

class LinkIntake {
 public:
  // Subscriber of the new-link notice; receives the notice's payload (a JSON list of link texts).
  using NoticeFn = std::function<void(const nlohmann::json& payload)>;

  // Accepts argv[1] when it is the only argument and parses as a kivora URL: it replaces the
  // pending list and raises the new-link notice with that one (serialized) link.
  void take_link_argument(const std::vector<std::string>& argv);

  // From now on, raised notices go to `fn` (on the raising thread, inside the raise).
  void subscribe(NoticeFn fn);

  // Null, or a list holding the one accepted link. Safe from any thread.
  nlohmann::json pending_deep_link() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> pending_;
  NoticeFn subscriber_;  // set on the UI thread before any second start is handled
};

// The accepted form of a link argument: the link's standard serialization, or nullopt when the
// text does not parse as an absolute URL of the kivora scheme or is longer than kMaxLinkBytes.
std::optional<std::string> accept_link(const std::string& arg);

// The subscriber of the new-link notice: sends each link of the payload, serialized, then shows
// the window. A payload that is not a list of texts sends nothing and leaves the window alone.
void forward_links(const nlohmann::json& payload, LinkSink& sink);

// A second start of the program, run in the running instance. The working directory is not used.
// Of its kivora:// arguments only the last one is sent: anyone can start the program with
// hundreds of links, and each would act on the page. The dropped ones are counted in `log`.
void on_second_start(LinkIntake& intake, LinkSink& sink, const std::vector<std::string>& argv,
                     const std::string& cwd, std::ostream& log = std::cerr);

// Whether any argument after the program path is exactly "--minimized".
bool has_minimized_flag(const std::vector<std::string>& argv);

// The arguments (after the program path) a restart of the running program gets. A link it was
// started with was handled already and must not be handled twice, and whether the window comes
// back depends on how the user left it, not on how the program once started: "--minimized" when
// the window is hidden now, nothing else.
std::vector<std::string> restart_arguments(bool window_shown);

}  // namespace kivora
