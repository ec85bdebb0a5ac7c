/*
 * Builds the demo unsubscribe page as one HTML string, from a fixed head, a body chosen by the
 * page record and a fixed end. Without a record the body says that the page does not exist; with
 * one it names the sender and shows either a confirm button or the finished state. Text from the
 * record goes through the escaping helper before it is joined to the markup. Nothing is stored
 * here: the caller passes the current state in each time.
 */
#include "unsub_page.h"

namespace devsvc {

namespace {

// Goes through the input once, character by character, so an ampersand it has just written is not
// escaped again: a<b&c becomes a&lt;b&amp;c. UTF-8 bytes of umlauts pass through unchanged.
std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Leaves body and main open; unsub_page_html closes them at its end. The styles are inline because
// kUnsubPagePolicy allows no other source.
const char* kHead = R"(<!doctype html>
<html lang="de"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Demo-Abmeldeseite – Kivora devservice</title>
<style>
:root { color-scheme: light dark; --bg: #f6f8fa; --fg: #1f2328; --muted: #59636e; --card: #fff; --line: #d1d9e0;
  --accent: #1f2328; --accent-fg: #fff; --ok: #1a7f37; --warn-bg: #fff8c5; --warn: #7d4e00; }
@media (prefers-color-scheme: dark) { :root { --bg: #0d1117; --fg: #f0f6fc; --muted: #9198a1; --card: #151b23;
  --line: #3d444d; --accent: #f0f6fc; --accent-fg: #0d1117; --ok: #3fb950; --warn-bg: rgba(210,153,34,.16); --warn: #d29922; } }
body { margin: 0; background: var(--bg); color: var(--fg); font: 15px/1.55 system-ui, sans-serif; }
main { max-width: 520px; margin: 48px auto; padding: 28px; background: var(--card); border: 1px solid var(--line); border-radius: 14px; }
.tag { display: inline-block; padding: 2px 10px; border-radius: 999px; background: var(--warn-bg); color: var(--warn); font-size: 12px; font-weight: 600; }
h1 { font-size: 22px; margin: 12px 0 8px; }
p { margin: 0 0 12px; }
.muted { color: var(--muted); font-size: 13px; }
.addr { font-family: ui-monospace, monospace; }
.ok { color: var(--ok); font-weight: 600; }
button { font: inherit; font-weight: 600; height: 40px; padding: 0 18px; border-radius: 6px; border: 0; background: var(--accent); color: var(--accent-fg); cursor: pointer; }
</style></head><body><main>
<span class="tag">Kivora devservice · Demo</span>
)";

}  // namespace

std::string unsub_page_html(const std::optional<Store::UnsubPage>& page) {
  std::string h = kHead;
  if (!page) {
    h += "<h1>Abmelde-Seite nicht gefunden</h1>\n"
         "<p>Diese Demo-Abmeldeseite gibt es nicht (mehr) – etwa weil der devservice mit frischen Demo-Daten "
         "neu gestartet wurde.</p>\n";
  } else {
    // Carries its own trailing space, so the sentence has no double gap when the sender has no
    // name.
    std::string who = page->from_name.empty() ? "" : esc(page->from_name) + " ";
    h += "<h1>Demo-Abmeldeseite</h1>\n"
         "<p>Diese Seite gehört nicht dem Absender, sondern dem devservice, dem lokalen Stand-in des "
         "Kivora-Dienstes. Sie steht für die Seite, auf der " + who + "(<span class=\"addr\">" +
         esc(page->from_addr) + "</span>) eine Abmeldung im Browser bestätigen lässt.</p>\n";
    if (!page->provider_url.empty())
      h += "<p class=\"muted\">Beim echten Absender läge sie hier: <span class=\"addr\">" + esc(page->provider_url) +
           "</span></p>\n";
    // The form has no action, so the browser posts to the page's own address, which the
    // form-action rule in kUnsubPagePolicy permits.
    if (page->unsubscribed)
      h += "<p class=\"ok\">✓ Abgemeldet.</p>\n"
           "<p>Klicke in Kivora auf „Aktualisieren“: Der Newsletter steht dann als „abgemeldet“ in der Liste.</p>\n";
    else
      h += "<form method=\"post\"><button type=\"submit\">Abmeldung bestätigen</button></form>\n";
  }
  h += "</main></body></html>\n";
  return h;
}

}  // namespace devsvc
