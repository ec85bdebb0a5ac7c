#include "lib/links/links.h"

#include "lib/base/url.h"

namespace kivora {

std::optional<std::string> accept_link(const std::string& arg) {
  if (arg.size() > kMaxLinkBytes) return std::nullopt;
  auto url = parse_url(arg);
  if (!url || url->scheme != kLinkScheme) return std::nullopt;
  return url->serialize();
}

void LinkIntake::take_link_argument(const std::vector<std::string>& argv) {
  // The program path plus exactly one argument; with two links nothing becomes pending.
  if (argv.size() != 2) return;
  auto link = accept_link(argv[1]);
  if (!link) return;
  NoticeFn subscriber;
  {
    std::lock_guard lock(mutex_);
    pending_ = *link;
    // Copied under the lock and called after it is released, so a subscriber may call back into
    // this object without deadlocking.
    subscriber = subscriber_;
  }
  if (!subscriber) return;
  try {
    subscriber(nlohmann::json::array({*link}));
  } catch (...) {
    // A failed notice changes nothing for the caller.
  }
}

void LinkIntake::subscribe(NoticeFn fn) {
  std::lock_guard lock(mutex_);
  subscriber_ = std::move(fn);
}

nlohmann::json LinkIntake::pending_deep_link() const {
  std::lock_guard lock(mutex_);
  if (!pending_) return nullptr;
  return nlohmann::json::array({*pending_});
}

void forward_links(const nlohmann::json& payload, LinkSink& sink) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const auto& item : payload) {
    // The whole list is checked before the first send: a bad third item also holds back the first
    // two.
    if (!item.is_string()) return;
    auto url = parse_url(item.get<std::string>());
    if (!url) return;
    links.push_back(url->serialize());
  }
  for (const auto& link : links) {
    try {
      sink.send_deep_link(link);
    } catch (...) {
    }
  }
  try {
    sink.show_main_window();
  } catch (...) {
  }
}

void on_second_start(LinkIntake& intake, LinkSink& sink, const std::vector<std::string>& argv,
                     const std::string& /*cwd*/, std::ostream& log) {
  intake.take_link_argument(argv);
  try {
    sink.show_main_window();
  } catch (...) {
  }
  static const std::string prefix = "kivora://";
  const std::string* last = nullptr;
  size_t links = 0;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].compare(0, prefix.size(), prefix) != 0) continue;
    ++links;
    if (argv[i].size() <= kMaxLinkBytes) last = &argv[i];
  }
  // Three links of which the last is too long give "2 of 3", since the second is sent; a single
  // oversized link gives "1 of 1".
  if (links > (last ? 1u : 0u)) log << "kivora: " << links - (last ? 1 : 0) << " of " << links
                                    << " links of a second start dropped (only the last is taken)\n";
  if (!last) return;
  try {
    sink.send_deep_link(*last);
  } catch (...) {
  }
}

bool has_minimized_flag(const std::vector<std::string>& argv) {
  for (size_t i = 1; i < argv.size(); ++i)
    if (argv[i] == kMinimizedFlag) return true;
  return false;
}

std::vector<std::string> restart_arguments(bool window_shown) {
  if (window_shown) return {};
  return {kMinimizedFlag};
}

}  // namespace kivora
