#include "routes.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdio>
#include <thread>

#include "faults.h"
#include "http_helpers.h"
#include "text_util.h"
#include "unsub_page.h"

namespace devsvc {

using httplib::Request;
using httplib::Response;

namespace {

// The largest thing the client sends is a manual scan of at most 200 000 characters.
constexpr std::size_t kMaxBody = 256 * 1024;
// A request head or body that stalls this long is given up: a client that sends a line every few
// seconds would otherwise hold its connection for ever.
constexpr int kReadTimeoutSeconds = 2;
// Connections served at once. Every client is on this machine (the service listens on loopback
// only), so this is the cap per client as well as in all; each connection has a thread of its own,
// so slow ones cannot hold up the rest.
constexpr int kMaxConnections = 128;

// One thread per connection, at most kMaxConnections at a time; further connections wait in the
// listening socket's backlog until one ends.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return running_ < kMaxConnections; });
    ++running_;
    std::thread([this, fn = std::move(fn)] {
      fn();
      std::lock_guard done(mu_);
      --running_;
      cv_.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

// The body of a POST or PATCH, read as it arrives and given up beyond kMaxBody (decompressed and
// chunked bodies too: the reader hands over the decoded bytes piece by piece).
httplib::Server::HandlerWithContentReader capped_body(httplib::Server::Handler handler) {
  return [handler = std::move(handler)](const Request& req, Response& res, const httplib::ContentReader& read) {
    std::string body;
    bool over = false;
    const bool complete = read([&](const char* data, size_t n) {
      if (body.size() + n > kMaxBody) return !(over = true);
      body.append(data, n);
      return true;
    });
    // A Content-Length over the limit is refused by the reader itself, before reading (413).
    over = over || res.status == 413;
    if (over || !complete) {
      // What is left of the body is not read: this connection carries nothing more.
      res.set_header("Connection", "close");
      send_json(res, over ? 413 : 400, {{"ok", false}, {"error", over ? "too_large" : "bad_request"}});
      return;
    }
    Request whole = req;
    whole.body = std::move(body);
    handler(whole, res);
  };
}

bool expects_body(const std::string& method) { return method == "POST" || method == "PATCH" || method == "PUT"; }

bool has_body(const Request& req) {
  if (req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos) return true;
  const std::string len = req.get_header_value("Content-Length");
  return !len.empty() && len != "0";
}

}  // namespace

void Routes::post(const std::string& pattern, httplib::Server::Handler handler) {
  svr_.Post(pattern, capped_body(std::move(handler)));
}

void Routes::patch(const std::string& pattern, httplib::Server::Handler handler) {
  svr_.Patch(pattern, capped_body(std::move(handler)));
}

namespace {

// Strips the port and compares the rest with the loopback names: "localhost:8787" becomes
// "localhost", and "[::1]:8787" keeps its brackets and becomes "[::1]". The bracket case comes
// first because an IPv6 address contains colons itself. A missing header is accepted.
bool loopback_host_header(const std::string& host_header) {
  std::string h = host_header;
  if (h.rfind('[', 0) == 0) {
    auto end = h.find(']');
    h = end == std::string::npos ? h : h.substr(0, end + 1);
  } else if (auto colon = h.find(':'); colon != std::string::npos) {
    h = h.substr(0, colon);
  }
  h = lower(h);
  return h.empty() || h == "127.0.0.1" || h == "localhost" || h == "[::1]";
}

}  // namespace

// Returns the real port, or -1 on failure. The port is known only now, so the store gets its base
// address here, and the origin check reads port_ on each request.
int Routes::bind(const std::string& host, int port) {
  port_ = port == 0 ? svr_.bind_to_any_port(host) : (svr_.bind_to_port(host, port) ? port : -1);
  if (port_ > 0) store_.set_portal_base("http://127.0.0.1:" + std::to_string(port_));
  return port_;
}

// Blocks the calling thread until stop() is called from elsewhere.
void Routes::listen() { svr_.listen_after_bind(); }
void Routes::stop() { svr_.stop(); }

// Keeps a reference to the store, which must outlive this object. The fault list has to exist
// before install(), whose handlers use it.
Routes::Routes(Store& store, ServerOptions opts)
    : store_(store), opts_(std::move(opts)), faults_(std::make_unique<Faults>()) {
  install();
}

// Defined here and not in the header because the unique_ptr needs the complete type Faults to
// delete it.
Routes::~Routes() = default;

void Routes::install() {
  svr_.set_payload_max_length(kMaxBody);
  svr_.set_read_timeout(kReadTimeoutSeconds, 0);
  svr_.new_task_queue = [] { return new ConnectionThreads; };
  // Benchmarks count what a client asks for; the path only, since a query may carry what a user typed.
  if (opts_.log_requests)
    svr_.set_logger([](const Request& req, const Response& res) {
      std::printf("request: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
      std::fflush(stdout);
    });

  install_guards();
  install_api();
  install_unsubscribe_page();
  install_dev_routes();
  install_static_files();
}

// What every request passes: the Host and body checks, test-mode faults, CORS, and the JSON form
// of every refusal.
void Routes::install_guards() {
  svr_.set_pre_routing_handler([this](const Request& req, Response& res) {
    // A page on some other site that rebinds its name to 127.0.0.1 must not reach us.
    if (!loopback_host_header(req.get_header_value("Host"))) {
      send_json(res, 421, {{"ok", false}, {"error", "host_not_allowed"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    // The client never compresses what it sends, nor sends a body where none belongs; such a
    // request would be read whole before any route could refuse it.
    const std::string encoding = req.get_header_value("Content-Encoding");
    const bool stray_body = !expects_body(req.method) && has_body(req);
    if ((!encoding.empty() && encoding != "identity") || stray_body) {
      res.set_header("Connection", "close");
      send_json(res, stray_body ? 400 : 415, {{"ok", false}, {"error", stray_body ? "unexpected_body" : "unsupported_encoding"}});
      return httplib::Server::HandlerResponse::Handled;
    }
    if (opts_.test_mode) return test_mode_pre_routing(req, res);
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr_.set_post_routing_handler([this](const Request& req, Response& res) {
    std::string origin = req.get_header_value("Origin");
    std::string p = std::to_string(port_);
    bool allowed = origin == "kivora-app://app" || origin == "http://127.0.0.1:" + p || origin == "http://localhost:" + p;
    for (const auto& o : opts_.extra_origins) allowed = allowed || origin == o;
    if (allowed) {
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Vary", "Origin");
    }
    if (req.path.rfind("/wp-json/", 0) == 0 || req.path.rfind("/dev/", 0) == 0) res.set_header("Cache-Control", "no-store");
  });

  svr_.set_error_handler(httplib::Server::HandlerWithResponse([](const Request&, Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const char* code = res.status == 404 ? "not_found" : res.status == 405 ? "method_not_allowed"
                       : res.status == 413 ? "too_large" : "bad_request";
    send_json(res, res.status, {{"ok", false}, {"error", code}});
    return httplib::Server::HandlerResponse::Handled;
  }));

  svr_.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    send_json(res, 500, {{"ok", false}, {"error", "internal_error"}});
  });

  svr_.Options(R"(/.*)", [](const Request&, Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
  });
}

namespace {

// How a resource is reached: without a session, with one (the handler gets the customer), or
// without the store's lock around it (the calls that hash passwords take it themselves).
enum class Access { open, authed, self_locking };

using Handler = std::function<Reply(Store& store, int64_t customer, const Request& req)>;

struct ApiRoute {
  const char* method;
  std::string path;  // below kBasePath
  Access access;
  Handler handler;
};

const std::string kAccount = R"(accounts/(\d+))";
const std::string kMessage = R"(inbox/messages/(\d+))";

std::vector<ApiRoute> session_routes() {
  return {
      {"POST", "mobile/login", Access::self_locking, [](Store& s, int64_t, const Request& r) { return s.login(parse_body(r)); }},
      {"POST", "mobile/refresh", Access::open, [](Store& s, int64_t, const Request& r) { return s.refresh(parse_body(r)); }},
      {"GET", "me", Access::authed, [](Store& s, int64_t c, const Request&) { return s.me(c); }},
      {"POST", "me/push-devices", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.add_push_device(c, parse_body(r)); }},
      {"POST", "register", Access::self_locking,
       [](Store& s, int64_t, const Request& r) { return s.register_customer(parse_body(r), r.remote_addr); }},
      {"POST", "verify-email", Access::open, [](Store& s, int64_t, const Request& r) { return s.verify_email(parse_body(r)); }},
      {"POST", "forgot-password", Access::open,
       [](Store& s, int64_t, const Request& r) { return s.forgot_password(parse_body(r)); }},
      {"POST", "reset-password", Access::self_locking,
       [](Store& s, int64_t, const Request& r) { return s.reset_password(parse_body(r), r.remote_addr); }},
  };
}

std::vector<ApiRoute> mailbox_routes() {
  return {
      {"GET", "imap/discover-public", Access::open,
       [](Store& s, int64_t, const Request& r) { return s.discover(query_of(r), r.remote_addr); }},
      {"GET", "accounts", Access::authed, [](Store& s, int64_t c, const Request&) { return s.list_accounts(c); }},
      {"POST", "accounts", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.create_account(c, parse_body(r)); }},
      {"GET", kAccount, Access::authed, [](Store& s, int64_t c, const Request& r) { return s.get_account(c, id_of(r)); }},
      {"PATCH", kAccount, Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.patch_account(c, id_of(r), parse_body(r)); }},
      {"DELETE", kAccount, Access::authed, [](Store& s, int64_t c, const Request& r) { return s.delete_account(c, id_of(r)); }},
      {"POST", kAccount + "/test", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.test_account(c, id_of(r)); }},
      {"POST", kAccount + "/pull", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.pull_account(c, id_of(r)); }},
  };
}

std::vector<ApiRoute> message_routes() {
  return {
      {"GET", "inbox/messages", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.list_messages(c, query_of(r)); }},
      {"GET", kMessage, Access::authed, [](Store& s, int64_t c, const Request& r) { return s.get_message(c, id_of(r)); }},
      {"POST", kMessage + "/quarantine", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.quarantine_message(c, id_of(r)); }},
      {"POST", kMessage + "/purge", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.purge_message(c, id_of(r)); }},
      {"POST", kMessage + "/rescan", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.rescan_message(c, id_of(r)); }},
      {"POST", kMessage + "/llm-feedback", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.llm_feedback(c, id_of(r), parse_body(r)); }},
  };
}

std::vector<ApiRoute> sender_routes() {
  return {
      {"GET", "inbox/senders", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.list_senders(c, query_of(r)); }},
      {"POST", "inbox/senders/block", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.block_sender(c, parse_body(r)); }},
      {"POST", "inbox/senders/purge", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.purge_sender(c, parse_body(r)); }},
      {"GET", "subscriptions", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.list_subscriptions(c, query_of(r)); }},
      {"POST", "subscriptions/unsubscribe", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.unsubscribe(c, parse_body(r)); }},
      {"POST", "subscriptions/purge", Access::authed,
       [](Store& s, int64_t c, const Request& r) { return s.purge_subscription(c, parse_body(r)); }},
  };
}

std::vector<ApiRoute> protection_routes() {
  return {
      {"GET", "rules", Access::authed, [](Store& s, int64_t c, const Request&) { return s.list_rules(c); }},
      {"POST", "rules", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.create_rule(c, parse_body(r)); }},
      {"DELETE", R"(rules/(\d+))", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.delete_rule(c, id_of(r)); }},
      {"GET", "scan/quota", Access::authed, [](Store& s, int64_t c, const Request&) { return s.scan_quota(c); }},
      {"POST", "scan/url", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.scan_url(c, parse_body(r)); }},
      {"POST", "scan/email", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.scan_email(c, parse_body(r)); }},
      {"GET", "actions", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.list_actions(c, query_of(r)); }},
      {"POST", R"(actions/(\d+)/undo)", Access::authed, [](Store& s, int64_t c, const Request& r) { return s.undo_action(c, id_of(r)); }},
  };
}

// Every refusal as {ok:false, error}; an unexpected failure as 500 with its text on stderr.
void answer(Response& res, const std::function<Reply()>& fn) {
  try {
    send_reply(res, fn());
  } catch (const ApiError& e) {
    send_error(res, e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devservice: internal error: %s\n", e.what());
    send_json(res, 500, {{"ok", false}, {"error", "internal_error"}});
  }
}

}  // namespace

// The service's resources below kBasePath, by area; one lock around the store for each call.
void Routes::install_api() {
  for (const auto& area : {session_routes, mailbox_routes, message_routes, sender_routes, protection_routes}) {
    for (auto& route : area()) {
      httplib::Server::Handler handler = [this, access = route.access, fn = std::move(route.handler)](
                                             const Request& req, Response& res) {
        answer(res, [&]() -> Reply {
          if (access == Access::self_locking) return fn(store_, 0, req);
          std::lock_guard lock(store_.mutex());
          const int64_t customer =
              access == Access::authed ? store_.authenticate(req.get_header_value("Authorization")) : 0;
          return fn(store_, customer, req);
        });
      };
      const std::string pattern = kBasePath + route.path;
      const std::string method = route.method;
      if (method == "GET") svr_.Get(pattern, std::move(handler));
      else if (method == "POST") post(pattern, std::move(handler));
      else if (method == "PATCH") patch(pattern, std::move(handler));
      else svr_.Delete(pattern, std::move(handler));
    }
  }
}

// A newsletter sender's own unsubscribe page, which "needs_manual" sends the user to.
void Routes::install_unsubscribe_page() {
  // The token in the address is the only key, as on a sender's real page.
  const std::string unsub_page = R"(/demo/abmelden/([0-9a-f]{16,128}))";
  auto page_reply = [](Response& res, const std::optional<Store::UnsubPage>& page) {
    res.status = page ? 200 : 404;
    res.set_header("Content-Security-Policy", kUnsubPagePolicy);
    res.set_header("Cache-Control", "no-store");
    res.set_content(unsub_page_html(page), "text/html; charset=utf-8");
  };
  svr_.Get(unsub_page, [this, page_reply](const Request& req, Response& res) {
    std::lock_guard lock(store_.mutex());
    page_reply(res, store_.unsub_page(req.matches[1].str()));
  });
  post(unsub_page, [this, page_reply](const Request& req, Response& res) {
    std::lock_guard lock(store_.mutex());
    auto page = store_.confirm_unsub_page(req.matches[1].str());
    if (!page) return page_reply(res, page);
    res.set_redirect(req.path, 303);  // a reload of the result does not post again
  });
}

// The built client at / (for the demo in a browser) and update packages at /kivora/.
void Routes::install_static_files() {
  if (!opts_.updates_dir.empty()) svr_.set_mount_point("/kivora", opts_.updates_dir);
  if (!opts_.client_dir.empty()) {
    svr_.set_mount_point("/", opts_.client_dir);
  } else {
    svr_.Get("/", [](const Request&, Response& res) {
      send_json(res, 200, {{"ok", true}, {"service", "devservice"}, {"base", kBasePath}});
    });
  }
}

}  // namespace devsvc
