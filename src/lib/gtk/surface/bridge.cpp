// The page side of the host operations: an injected script defines window.kivoraHost, calls go
// through a script message handler with reply, run on worker threads, and come back as JSON.
#include <jsc/jsc.h>

#include "lib/gtk/surface/bridge.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "lib/bridge/bridge_ops.h"
#include "lib/bridge/host_scripts.h"
#include "lib/gtk/host/gobject_ptr.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/host/ui_thread.h"
#include "lib/page/client_assets.h"

namespace kivora::gtk {
namespace {

// The script's messageHandlers lookup, the registration and the signal detail all take this name;
// if they differed, calls would not reach on_message.
constexpr const char* kHandlerName = "kivoraHost";
constexpr const char* kEchoHandlerName = "kivoraTestEcho";

// `config` and `echo` are JSON literals; nothing else is put into the script text.
std::string bridge_script(const std::string& config_json, bool echo) {
  // Each raw literal ends at its closing JS mark, so Object.freeze( is closed only after
  // config_json. Requests and replies both travel as JSON text. listen wraps the handler in a
  // fresh entry, so one function registered twice is called twice, and each returned function
  // removes just its own entry. deliver walks a copy of the set, so a listener added during an
  // event waits for the next one.
  return R"JS((() => {
  'use strict';
  const post = window.webkit.messageHandlers.)JS" + std::string(kHandlerName) + R"JS(;
  const echo = )JS" + (echo ? std::string("window.webkit.messageHandlers.") + kEchoHandlerName : std::string("null")) + R"JS(;
  const listeners = new Map();
  const toError = (e) => (e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e && e.message || e)));
  const host = {
    invoke(op, args) {
      if (typeof op !== 'string') return Promise.reject(new Error('host operation name must be a text'));
      let message;
      try {
        message = JSON.stringify({ op, args: args === undefined ? {} : args });
      } catch (e) {
        return Promise.reject(toError(e));
      }
      return post.postMessage(message).then((reply) => JSON.parse(reply), (e) => { throw toError(e); });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listener must be a function');
      const key = String(event);
      let set = listeners.get(key);
      if (!set) listeners.set(key, (set = new Set()));
      const entry = (payload) => handler(payload);
      set.add(entry);
      return () => { set.delete(entry); };
    },
    config: Object.freeze()JS" + config_json + R"JS(),
  };
  const deliver = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    if (echo) echo.postMessage(JSON.stringify({ event, payload }));
    const set = listeners.get(event);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__kivoraHostEvent', { value: deliver, enumerable: false, writable: false, configurable: false });
  Object.defineProperty(window, 'kivoraHost', { value: Object.freeze(host), enumerable: true, writable: false, configurable: false });
})();
)JS";
}

using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, Releaser<webkit_script_message_reply_unref>>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, Releaser<webkit_user_script_unref>>;

// What a call needs after on_message has returned: its own references to the reply and to the
// script context, in which the answer string is created later, plus the outcome from the
// dispatcher.
struct PendingCall {
  ReplyPtr reply;
  GObjectPtr<JSCContext> context;
  BridgeOutcome outcome;
};

void finish_call(const PendingCall& call) {
  if (!host().view) return;  // the page is gone with the window
  if (call.outcome.ok) {
    // By default dump throws on invalid UTF-8; replace puts U+FFFD in its place, so such text
    // still gives a reply.
    std::string text = call.outcome.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GObjectPtr<JSCValue> value(jsc_value_new_string(call.context.get(), text.c_str()));
    webkit_script_message_reply_return_value(call.reply.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(call.reply.get(), call.outcome.error.c_str());
  }
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  auto call = std::make_shared<PendingCall>(
      PendingCall{ReplyPtr(webkit_script_message_reply_ref(reply)), ref(jsc_value_get_context(message)), {}});
  std::string text;
  // A message that is no string goes on as empty text, so the dispatcher still sees it.
  if (jsc_value_is_string(message)) {
    GCharPtr s(jsc_value_to_string(message));
    text = s ? s.get() : "";
  }
  // Operations may block (files, network, D-Bus); the UI thread never waits for them. A question
  // to the user holds no worker: it answers when the user does.
  run_in_background([call, text = std::move(text)] {
    // The callback may come later, so it holds the call by shared pointer. The outcome is stored
    // before finish_call is posted, which then reads it complete on the UI thread.
    dispatch_bridge_message(host().ops, text, [call](BridgeOutcome outcome) {
      call->outcome = std::move(outcome);
      post_to_ui([call] { finish_call(*call); });
    });
  });
  // TRUE tells WebKit that the reply is taken over and may come after this handler returns.
  return TRUE;
}

// deliver posts here before it looks for listeners, so a test sees the event line even when
// nothing in the page listens.
void on_echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  GCharPtr s(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  test_hook_line(std::string("event ") + (s ? s.get() : ""));
}

// The data pointer is only a flag: null for an event, 1 for the test script, whose result or error
// is reported. The finish call is made for both, since it collects the result and the error to be
// freed.
void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  GError* raw_error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  GErrorPtr error(raw_error);
  if (!data) return;  // an event: nobody waits for its outcome
  if (value) {
    GCharPtr json(jsc_value_to_json(value.get(), 0));
    test_hook_line(std::string("script-result ") + (json ? json.get() : "null"));
  } else {
    test_hook_line(std::string("script-error ") + (error ? error->message : "?"));
  }
}

void run_after_delivery() {
  // The list is taken out first: a callback that sends an event and waits again appends to the
  // fresh list, not to the one being walked.
  auto waiting = std::move(host().after_delivery);
  host().after_delivery.clear();
  for (auto& fn : waiting) fn();
}

void on_event_delivered(GObject* view, GAsyncResult* result, gpointer) {
  on_script_done(view, result, nullptr);
  unsigned& in_flight = host().events_in_flight;
  // A failed delivery counts down too. With three events out the count goes 3, 2, 1, 0 and the
  // waiting functions run at 0; the check keeps the unsigned count from wrapping.
  if (in_flight > 0 && --in_flight == 0) run_after_delivery();
}

}  // namespace

// Waits for the count to reach 0, so events sent during the wait prolong it, up to the limit. With
// nothing in flight the function runs at once, inside this call.
void after_events_delivered(std::function<void()> then, unsigned limit_ms) {
  Host& h = host();
  if (h.events_in_flight == 0) {
    then();
    return;
  }
  // The last delivery and the timer share one function: whichever comes first empties it, and the
  // other returns at the check. If the timer wins, the entry left in after_delivery does nothing
  // when its turn comes.
  auto once = std::make_shared<std::function<void()>>(std::move(then));
  auto run_once = [once] {
    if (!*once) return;
    auto fn = std::move(*once);
    *once = nullptr;
    fn();
  };
  h.after_delivery.push_back(run_once);
  run_after(limit_ms, run_once);
}

void send_event(const std::string& name, const std::string& payload_json) {
  Host& h = host();
  if (!h.view) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  // The keys become the variables name and payload in the called script. Passed as arguments, the
  // texts need no quoting, but GVariant strings must be valid UTF-8.
  g_variant_dict_insert(&dict, "name", "s", name.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  GVariant* args = g_variant_dict_end(&dict);
  // Sent without waiting; a page that is not ready simply does not get it.
  webkit_web_view_call_async_javascript_function(
      h.view, "if (typeof window.__kivoraHostEvent === 'function') window.__kivoraHostEvent(name, payload);", -1,
      args, nullptr, nullptr, nullptr, on_event_delivered, nullptr);
  ++h.events_in_flight;
}

void install_bridge(Host& h, WebKitUserContentManager* ucm) {
  nlohmann::json config = {
      {"serviceBaseUrl", h.config.service_base_url},
      {"portalBaseUrl", h.config.portal_base_url},
      {"version", h.config.version},
      {"appId", h.config.app_id},
  };
  // Only documents of the program's own origin get the bridge, whatever else should ever come to
  // be shown in the view.
  const std::string own_documents = std::string(kAppOrigin) + "/*";
  const gchar* const allow[] = {own_documents.c_str(), nullptr};
  // ASCII-only output keeps the config a plain literal in the script text. The echo flag matches
  // the registration below, so the script names that handler only where it exists.
  std::string script = bridge_script(config.dump(-1, ' ', true), h.test_hooks);
  // Top frame only, so embedded frames get no bridge; at document start, so window.kivoraHost
  // exists before the page's own scripts run.
  UserScriptPtr user_script(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(ucm, user_script.get());

  // New-window link clicks go to the external opener (after the bridge, which it calls).
  const std::string clicks(scripts::click_intercept());
  UserScriptPtr click_script(webkit_user_script_new(clicks.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(ucm, click_script.get());

  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  connect_signal(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(), on_message, nullptr);
  if (h.test_hooks) {
    webkit_user_content_manager_register_script_message_handler(ucm, kEchoHandlerName);
    connect_signal(ucm, (std::string("script-message-received::") + kEchoHandlerName).c_str(), on_echo, nullptr);
  }

  // The payload becomes text on the thread that raised the event, so the posted function owns its
  // copies.
  host().events.set_sender([](const std::string& name, const nlohmann::json& payload) {
    post_to_ui([name, text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
      send_event(name, text);
    });
  });
}

void run_test_script_if_asked(Host& h) {
  if (!h.test_hooks || !h.view) return;
  const char* path = g_getenv("KIVORA_TEST_SCRIPT");
  if (!path || !*path) return;
  std::ifstream in(path);
  std::stringstream body;
  body << in.rdbuf();
  // Runs once per document load, as the body of an async function in the page.
  webkit_web_view_call_async_javascript_function(h.view, body.str().c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_script_done, GINT_TO_POINTER(1));
}

}  // namespace kivora::gtk
