// The test-mode face of the stand-in: faults set per path (status, body, delay, a dropped
// connection), the clock, token expiry, a reset, and the outbox. Installed only in test mode (the
// outbox also for an explicit demo); nothing here is reachable otherwise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "faults.h"
#include "http_helpers.h"
#include "routes.h"

namespace devsvc {

using httplib::Request;
using httplib::Response;

namespace {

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

httplib::Server::HandlerResponse Routes::test_mode_pre_routing(const Request& req, Response& res) {
  if (req.path.rfind("/dev/", 0) == 0) {
    if (auto refused = refused_test_route(req)) {
      send_json(res, refused->first, {{"ok", false}, {"error", refused->second}});
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  if (req.method == "OPTIONS" || req.path.rfind("/dev/", 0) == 0)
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
}

void Routes::install_dev_routes() {
  const std::string base = kBasePath;
  // The outbox stands in for the customers' mailboxes; the demo needs it to finish a registration.
  // It holds every reset link, so any program on the machine could take over an account with it:
  // only tests and an explicit demo get it.
  if (opts_.test_mode || opts_.demo) {
    svr_.Get("/dev/outbox", [this](const Request&, Response& res) {
      std::lock_guard lock(store_.mutex());
      send_json(res, 200, store_.outbox());
    });
  }

  if (!opts_.test_mode) return;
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

}  // namespace devsvc
