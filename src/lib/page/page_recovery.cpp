/*
 * Limits reloads by the times of the recent ones, and builds the script-free page for when the
 * limit is reached.
 */
#include "lib/page/page_recovery.h"

namespace kivora {

// Expects `now` never to go backwards, so the oldest time is in front. After reloads at 0, 10 and
// 20 s, one at 30 s is refused; at 60 s the first has expired and a place is free.
bool ReloadBudget::take(Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= kReloadWindow) recent_.pop_front();
  // A refused try is not recorded, so asking again does not lengthen the wait.
  if (recent_.size() >= static_cast<std::size_t>(kReloadsPerWindow)) return false;
  recent_.push_back(now);
  return true;
}

std::string crash_page_html(const std::string& entry_url) {
  // No script: the page must work without the program's own code, which is what keeps failing.
  return R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><title>Kivora</title>
<style>
  :root { color-scheme: light dark; font-family: system-ui, sans-serif; }
  body { display: grid; place-items: center; min-height: 100vh; margin: 0; }
  main { max-width: 28rem; padding: 2rem; text-align: center; }
  a { display: inline-block; margin-top: 1rem; padding: .6rem 1.4rem; border-radius: .4rem;
      background: #1f6feb; color: #fff; text-decoration: none; font-weight: 600; }
  a:focus-visible { outline: 3px solid #9ec5fe; outline-offset: 2px; }
</style></head>
<body><main id="kv-crash">
<h1>Die Ansicht wurde unerwartet beendet</h1>
<p>Kivora hat sie mehrmals neu geladen, ohne Erfolg. Solange sie nicht läuft, meldet Kivora keine gefährlichen Mails.</p>
<a href=")" + entry_url + R"(" autofocus>Neu laden</a>
</main></body></html>
)";
}

}  // namespace kivora
