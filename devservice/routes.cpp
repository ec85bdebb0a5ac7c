#include "routes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdio>
#include <thread>

#include "scanner.h"
#include "unsub_page.h"

namespace devsvc {

using httplib::Request;
using httplib::Response;

struct Routes::Fault {
  std::string path;    // full request path; a trailing * matches any rest
  std::string method;  // empty: any
  int count = 1;
  int status = 0;
  std::string body;
  int delay_ms = 0;
  bool drop = false;  // stays until cleared: a browser sends a dropped request again by itself
};

struct Routes::Faults {
  std::mutex mu;
  std::vector<Fault> list;

  // Takes the first fault that matches this request, if any.
  std::optional<Fault> take(const Request& req) {
    std::lock_guard lock(mu);
    for (auto it = list.begin(); it != list.end(); ++it) {
      bool path_ok = it->path == req.path ||
                     (!it->path.empty() && it->path.back() == '*' &&
                      req.path.compare(0, it->path.size() - 1, it->path, 0, it->path.size() - 1) == 0);
      if (!path_ok || (!it->method.empty() && it->method != req.method)) continue;
      Fault f = *it;
      if (!f.drop && --it->count <= 0) list.erase(it);
      return f;
    }
    return std::nullopt;
  }
};

namespace {

void send_json(Response& res, int status, const json& body) {
  res.status = status;
  // Query values may carry broken UTF-8 that ends up echoed; replace it rather than fail.
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_reply(Response& res, const Reply& r) { send_json(res, r.status, r.body); }

void send_error(Response& res, const ApiError& e) {
  json body = {{"ok", false}, {"error", e.code}};
  for (auto& [k, v] : e.extra.items()) body[k] = v;
  send_json(res, e.status, body);
}

json parse_body(const Request& req) {
  if (req.body.empty()) return json::object();
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded()) throw ApiError(400, "invalid_json");
  return j;
}

Query query_of(const Request& req) {
  Query q;
  for (const auto& [k, v] : req.params) q.emplace(k, v);  // the first value of a repeated key wins
  return q;
}

int64_t id_of(const Request& req, size_t i = 1) {
  try {
    return std::stoll(req.matches[i].str());
  } catch (...) {
    throw ApiError(404, "not_found");
  }
}

// Closes the connection of this request without an answer (test-mode "drop").
void drop_connection(const Request& req) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    auto port_of = [](const sockaddr_storage& s) -> int {
      if (s.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(s).sin_port);
      if (s.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(s).sin6_port);
      return -1;
    };
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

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

bool loopback_origin(const std::string& origin) {
  for (const char* o : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
    const std::string prefix(o);
    if (origin == prefix || origin.rfind(prefix + ":", 0) == 0) return true;
  }
  return origin == "kivora-app://app";
}

// The test-mode routes change the whole service: no page of another site may reach them, neither
// by a simple cross-site form post (no preflight for text/plain) nor otherwise.
std::optional<std::pair<int, const char*>> refused_test_route(const Request& req) {
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && !loopback_origin(origin)) return std::make_pair(403, "origin_not_allowed");
  if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS" &&
      req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return std::make_pair(415, "json_required");
  return std::nullopt;
}

}  // namespace

void Routes::post(const std::string& pattern, httplib::Server::Handler handler) {
  svr_.Post(pattern, capped_body(std::move(handler)));
}

void Routes::patch(const std::string& pattern, httplib::Server::Handler handler) {
  svr_.Patch(pattern, capped_body(std::move(handler)));
}

namespace {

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

Routes::Routes(Store& store, ServerOptions opts)
    : store_(store), opts_(std::move(opts)), faults_(std::make_unique<Faults>()) {
  install();
}

Routes::~Routes() = default;

int Routes::bind(const std::string& host, int port) {
  port_ = port == 0 ? svr_.bind_to_any_port(host) : (svr_.bind_to_port(host, port) ? port : -1);
  if (port_ > 0) store_.set_portal_base("http://127.0.0.1:" + std::to_string(port_));
  return port_;
}

void Routes::listen() { svr_.listen_after_bind(); }
void Routes::stop() { svr_.stop(); }

void Routes::install() {
  const std::string base = kBasePath;
  svr_.set_payload_max_length(kMaxBody);
  svr_.set_read_timeout(kReadTimeoutSeconds, 0);
  svr_.new_task_queue = [] { return new ConnectionThreads; };
  // Benchmarks count what a client asks for; the path only, since a query may carry what a user typed.
  if (opts_.log_requests)
    svr_.set_logger([](const Request& req, const Response& res) {
      std::printf("request: %s %s %d\n", req.method.c_str(), req.path.c_str(), res.status);
      std::fflush(stdout);
    });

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
    if (opts_.test_mode && req.path.rfind("/dev/", 0) == 0) {
      if (auto refused = refused_test_route(req)) {
        send_json(res, refused->first, {{"ok", false}, {"error", refused->second}});
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (!opts_.test_mode || req.method == "OPTIONS" || req.path.rfind("/dev/", 0) == 0)
      return httplib::Server::HandlerResponse::Unhandled;
    auto f = faults_->take(req);
    if (!f) return httplib::Server::HandlerResponse::Unhandled;
    if (f->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
    if (f->drop) {
      drop_connection(req);
      res.status = 500;
      return httplib::Server::HandlerResponse::Handled;
    }
    if (f->status > 0) {
      res.status = f->status;
      json parsed = json::parse(f->body, nullptr, false);
      res.set_content(f->body, parsed.is_discarded() ? "text/html; charset=utf-8" : "application/json; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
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

  // Wrappers: one lock around the store, every refusal as {ok:false, error}.
  auto answer = [](Response& res, const std::function<Reply()>& fn) {
    try {
      send_reply(res, fn());
    } catch (const ApiError& e) {
      send_error(res, e);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "devservice: internal error: %s\n", e.what());
      send_json(res, 500, {{"ok", false}, {"error", "internal_error"}});
    }
  };
  auto guarded = [this, answer](Response& res, const std::function<Reply()>& fn) {
    answer(res, [&] {
      std::lock_guard lock(store_.mutex());
      return fn();
    });
  };
  using Authed = std::function<Reply(int64_t, const Request&)>;
  auto authed = [this, guarded](Authed fn) {
    return [this, guarded, fn](const Request& req, Response& res) {
      guarded(res, [&] { return fn(store_.authenticate(req.get_header_value("Authorization")), req); });
    };
  };
  using Public = std::function<Reply(const Request&)>;
  auto open = [guarded](Public fn) {
    return [guarded, fn](const Request& req, Response& res) { guarded(res, [&] { return fn(req); }); };
  };
  // For the calls that hash passwords: they take the lock themselves, around everything else.
  auto self_locking = [answer](Public fn) {
    return [answer, fn](const Request& req, Response& res) { answer(res, [&] { return fn(req); }); };
  };
  Store& s = store_;

  // Session and customer.
  post(base + "mobile/login", self_locking([&s](const Request& r) { return s.login(parse_body(r)); }));
  post(base + "mobile/refresh", open([&s](const Request& r) { return s.refresh(parse_body(r)); }));
  svr_.Get(base + "me", authed([&s](int64_t c, const Request&) { return s.me(c); }));
  post(base + "me/push-devices",
            authed([&s](int64_t c, const Request& r) { return s.add_push_device(c, parse_body(r)); }));
  post(base + "register",
            self_locking([&s](const Request& r) { return s.register_customer(parse_body(r), r.remote_addr); }));
  post(base + "verify-email", open([&s](const Request& r) { return s.verify_email(parse_body(r)); }));
  post(base + "forgot-password", open([&s](const Request& r) { return s.forgot_password(parse_body(r)); }));
  post(base + "reset-password",
            self_locking([&s](const Request& r) { return s.reset_password(parse_body(r), r.remote_addr); }));

  // Mailboxes.
  svr_.Get(base + "imap/discover-public",
           open([&s](const Request& r) { return s.discover(query_of(r), r.remote_addr); }));
  svr_.Get(base + "accounts", authed([&s](int64_t c, const Request&) { return s.list_accounts(c); }));
  post(base + "accounts", authed([&s](int64_t c, const Request& r) { return s.create_account(c, parse_body(r)); }));
  const std::string acct = base + R"(accounts/(\d+))";
  svr_.Get(acct, authed([&s](int64_t c, const Request& r) { return s.get_account(c, id_of(r)); }));
  patch(acct, authed([&s](int64_t c, const Request& r) { return s.patch_account(c, id_of(r), parse_body(r)); }));
  svr_.Delete(acct, authed([&s](int64_t c, const Request& r) { return s.delete_account(c, id_of(r)); }));
  post(acct + "/test", authed([&s](int64_t c, const Request& r) { return s.test_account(c, id_of(r)); }));
  post(acct + "/pull", authed([&s](int64_t c, const Request& r) { return s.pull_account(c, id_of(r)); }));

  // Messages.
  svr_.Get(base + "inbox/messages", authed([&s](int64_t c, const Request& r) { return s.list_messages(c, query_of(r)); }));
  const std::string msg = base + R"(inbox/messages/(\d+))";
  svr_.Get(msg, authed([&s](int64_t c, const Request& r) { return s.get_message(c, id_of(r)); }));
  post(msg + "/quarantine", authed([&s](int64_t c, const Request& r) { return s.quarantine_message(c, id_of(r)); }));
  post(msg + "/purge", authed([&s](int64_t c, const Request& r) { return s.purge_message(c, id_of(r)); }));
  post(msg + "/rescan", authed([&s](int64_t c, const Request& r) { return s.rescan_message(c, id_of(r)); }));
  post(msg + "/llm-feedback",
            authed([&s](int64_t c, const Request& r) { return s.llm_feedback(c, id_of(r), parse_body(r)); }));

  // Senders and newsletters.
  svr_.Get(base + "inbox/senders", authed([&s](int64_t c, const Request& r) { return s.list_senders(c, query_of(r)); }));
  post(base + "inbox/senders/block", authed([&s](int64_t c, const Request& r) { return s.block_sender(c, parse_body(r)); }));
  post(base + "inbox/senders/purge", authed([&s](int64_t c, const Request& r) { return s.purge_sender(c, parse_body(r)); }));
  svr_.Get(base + "subscriptions",
           authed([&s](int64_t c, const Request& r) { return s.list_subscriptions(c, query_of(r)); }));
  post(base + "subscriptions/unsubscribe",
            authed([&s](int64_t c, const Request& r) { return s.unsubscribe(c, parse_body(r)); }));
  post(base + "subscriptions/purge",
            authed([&s](int64_t c, const Request& r) { return s.purge_subscription(c, parse_body(r)); }));

  // Rules, manual scans, actions.
  svr_.Get(base + "rules", authed([&s](int64_t c, const Request&) { return s.list_rules(c); }));
  post(base + "rules", authed([&s](int64_t c, const Request& r) { return s.create_rule(c, parse_body(r)); }));
  svr_.Delete(base + R"(rules/(\d+))", authed([&s](int64_t c, const Request& r) { return s.delete_rule(c, id_of(r)); }));
  svr_.Get(base + "scan/quota", authed([&s](int64_t c, const Request&) { return s.scan_quota(c); }));
  post(base + "scan/url", authed([&s](int64_t c, const Request& r) { return s.scan_url(c, parse_body(r)); }));
  post(base + "scan/email", authed([&s](int64_t c, const Request& r) { return s.scan_email(c, parse_body(r)); }));
  svr_.Get(base + "actions", authed([&s](int64_t c, const Request& r) { return s.list_actions(c, query_of(r)); }));
  post(base + R"(actions/(\d+)/undo)", authed([&s](int64_t c, const Request& r) { return s.undo_action(c, id_of(r)); }));

  // A newsletter sender's own unsubscribe page, which "needs_manual" sends the user to. The token
  // in the address is the only key, as on a sender's real page.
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

  // The outbox stands in for the customers' mailboxes; the demo needs it to finish a registration.
  // It holds every reset link, so any program on the machine could take over an account with it:
  // only tests and an explicit demo get it.
  if (opts_.test_mode || opts_.demo) {
    svr_.Get("/dev/outbox", [this](const Request&, Response& res) {
      std::lock_guard lock(store_.mutex());
      send_json(res, 200, store_.outbox());
    });
  }

  if (opts_.test_mode) {
    post("/dev/reset", [this](const Request&, Response& res) {
      {
        std::lock_guard lock(faults_->mu);
        faults_->list.clear();
      }
      std::lock_guard lock(store_.mutex());
      store_.reset();
      send_json(res, 200, {{"ok", true}});
    });
    post("/dev/expire-tokens", [this](const Request&, Response& res) {
      std::lock_guard lock(store_.mutex());
      store_.expire_access_tokens();
      send_json(res, 200, {{"ok", true}});
    });
    post("/dev/clock", [this](const Request& req, Response& res) {
      json b = json::parse(req.body, nullptr, false);
      if (!b.is_object() || !b.contains("advance") || !b["advance"].is_number_integer()) {
        send_json(res, 400, {{"ok", false}, {"error", "invalid_advance"}});
        return;
      }
      std::lock_guard lock(store_.mutex());
      store_.advance_clock(b["advance"].get<int64_t>());
      send_json(res, 200, {{"ok", true}, {"now", store_.now()}});
    });
    svr_.Get("/dev/push-devices", [this](const Request&, Response& res) {
      std::lock_guard lock(store_.mutex());
      send_json(res, 200, store_.push_devices());
    });
    post("/dev/faults", [this, base](const Request& req, Response& res) {
      json b = json::parse(req.body, nullptr, false);
      auto bad = [&](const char* code) { send_json(res, 400, {{"ok", false}, {"error", code}}); };
      if (!b.is_object()) return bad("invalid_json");
      if (!b.contains("path") || !b["path"].is_string() || b["path"].get<std::string>().empty()) return bad("missing_path");
      Fault f;
      f.path = b["path"].get<std::string>();
      if (f.path.front() != '/') f.path = base + f.path;
      if (b.contains("method")) {
        if (!b["method"].is_string()) return bad("invalid_method");
        f.method = b["method"].get<std::string>();
        for (auto& ch : f.method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (f.method == "*") f.method.clear();
      }
      if (b.contains("count")) {
        if (!b["count"].is_number_integer() || b["count"].get<int>() < 1) return bad("invalid_count");
        f.count = b["count"].get<int>();
      }
      if (b.contains("status")) {
        if (!b["status"].is_number_integer() || b["status"].get<int>() < 100 || b["status"].get<int>() > 599)
          return bad("invalid_status");
        f.status = b["status"].get<int>();
        if (b.contains("body")) {
          if (!b["body"].is_string()) return bad("invalid_body");
          f.body = b["body"].get<std::string>();
        }
      }
      if (b.contains("delay_ms")) {
        if (!b["delay_ms"].is_number_integer() || b["delay_ms"].get<int>() < 0 || b["delay_ms"].get<int>() > 60000)
          return bad("invalid_delay_ms");
        f.delay_ms = b["delay_ms"].get<int>();
      }
      if (b.contains("drop")) {
        if (!b["drop"].is_boolean()) return bad("invalid_drop");
        f.drop = b["drop"].get<bool>();
      }
      if (f.status == 0 && f.delay_ms == 0 && !f.drop) return bad("missing_effect");
      std::lock_guard lock(faults_->mu);
      faults_->list.push_back(f);
      send_json(res, 200, {{"ok", true}, {"path", f.path}});
    });
    // Clears every fault, or with ?path= (and &method=) those set for that path.
    svr_.Delete("/dev/faults", [this, base](const Request& req, Response& res) {
      std::string path = req.get_param_value("path");
      if (!path.empty() && path.front() != '/') path = base + path;
      std::string method = req.get_param_value("method");
      for (auto& ch : method) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      std::lock_guard lock(faults_->mu);
      size_t before = faults_->list.size();
      std::erase_if(faults_->list, [&](const Fault& f) {
        return (path.empty() || f.path == path) && (method.empty() || f.method == method);
      });
      send_json(res, 200, {{"ok", true}, {"cleared", before - faults_->list.size()}});
    });
  }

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
