// HTTP face of the stand-in: paths, CORS, authentication, test-mode faults and static files.
#pragma once

#include <httplib.h>

#include <string>
#include <vector>

#include "store.h"

namespace devsvc {

constexpr const char* kBasePath = "/wp-json/solvane-kivora/v1/";

struct ServerOptions {
  bool test_mode = false;
  bool demo = false;         // serves the outbox, which test mode does too
  std::string client_dir;    // built client, served at /
  std::string updates_dir;   // update manifest and packages, served at /kivora/
  std::vector<std::string> extra_origins;
  bool log_requests = false;  // one "request: METHOD PATH STATUS" line on stdout per answer
};

class Routes {
 public:
  Routes(Store& store, ServerOptions opts);
  ~Routes();
  // Binds the loopback address; port 0 picks a free one. Gives the port or -1.
  int bind(const std::string& host, int port);
  void listen();  // blocks until stop()
  void stop();
  httplib::Server& server() { return svr_; }

 private:
  struct Fault;
  struct Faults;
  Store& store_;
  ServerOptions opts_;
  httplib::Server svr_;
  int port_ = 0;
  std::unique_ptr<Faults> faults_;
  void install();
  void install_guards();
  void install_api();
  void install_unsubscribe_page();
  void install_dev_routes();     // test_routes.cpp
  void install_static_files();
  // Test mode, before routing: the refusals of the test routes and the faults set for a path.
  httplib::Server::HandlerResponse test_mode_pre_routing(const httplib::Request& req, httplib::Response& res);
  // POST and PATCH routes read their body through `capped_body`.
  void post(const std::string& pattern, httplib::Server::Handler handler);
  void patch(const std::string& pattern, httplib::Server::Handler handler);
};

}  // namespace devsvc
