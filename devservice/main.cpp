// kivora-devservice: a local stand-in of the hosted mail-protection service.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "routes.h"
#include "store.h"

namespace {

// Turns the command line into store and server options, then runs the HTTP service on a loopback
// address until a signal ends it. Bad arguments end the process with code 2 before anything is
// opened; a failed bind or a caught exception gives 1, and a normal stop gives 0. The store is
// built first, the routes on top of it, then the port is bound, the signal handlers installed and
// the ready lines printed, and only then does the blocking listen start. The signal handler takes
// no argument of its own choosing, so it reaches the running routes through this pointer.
devsvc::Routes* g_routes = nullptr;

// Stopping the server makes the blocking listen call in main return, so main leaves its scope
// normally and the destructors run.
void on_signal(int) {
  if (g_routes) g_routes->stop();
}

[[noreturn]] void usage(int code) {
  std::fprintf(code ? stderr : stdout,
               "usage: kivora-devservice [--port N] [--host 127.0.0.1|localhost|::1] [--db FILE|:memory:]\n"
               "                         [--seed demo|big|empty] [--test-mode] [--demo] [--access-ttl SECONDS]\n"
               "                         [--refresh-ttl SECONDS] [--client-dir DIR] [--updates-dir DIR]\n"
               "                         [--cors-origin ORIGIN]... [--demo-password TEXT] [--no-registration]\n"
               "                         [--log-requests]\n"
               "  --port 0 picks a free port; the ready line names it.\n");
  std::exit(code);
}

// Accepts v only if the whole text is a number within min and max: "80x" parses as 80 but uses 2
// of 3 characters and is refused. Text that is no number, or overflows a long, makes stol throw
// and ends in the same message and exit.
long number(const std::string& flag, const std::string& v, long min, long max) {
  try {
    size_t used = 0;
    long n = std::stol(v, &used);
    if (used == v.size() && n >= min && n <= max) return n;
  } catch (...) {
  }
  std::fprintf(stderr, "devservice: %s needs a number from %ld to %ld\n", flag.c_str(), min, max);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  devsvc::StoreOptions store_opts;
  devsvc::ServerOptions server_opts;
  std::string host = "127.0.0.1";
  int port = 8787;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i onto the value, so the loop's own ++i then steps past it: with "--port 9000" at 1
    // and 2, the next flag read is at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "devservice: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--port") port = static_cast<int>(number(a, value(), 0, 65535));
    else if (a == "--host") host = value();
    else if (a == "--db") store_opts.db_path = value();
    else if (a == "--seed") store_opts.seed = value();
    else if (a == "--test-mode") server_opts.test_mode = store_opts.fast_hash = true;
    else if (a == "--demo") server_opts.demo = true;
    else if (a == "--access-ttl") store_opts.access_ttl = number(a, value(), 1, 365L * 86400);
    else if (a == "--refresh-ttl") store_opts.refresh_ttl = number(a, value(), 1, 3650L * 86400);
    else if (a == "--client-dir") server_opts.client_dir = value();
    else if (a == "--updates-dir") server_opts.updates_dir = value();
    else if (a == "--cors-origin") server_opts.extra_origins.push_back(value());
    else if (a == "--demo-password") store_opts.demo_password = value();
    else if (a == "--no-registration") store_opts.registration_open = false;
    else if (a == "--log-requests") server_opts.log_requests = true;
    else if (a == "--help" || a == "-h") usage(0);
    else {
      std::fprintf(stderr, "devservice: unknown argument %s\n", a.c_str());
      usage(2);
    }
  }
  // Must come before the loopback check, which knows only the two numeric addresses.
  if (host == "localhost") host = "127.0.0.1";
  if (host != "127.0.0.1" && host != "::1") {
    std::fprintf(stderr, "devservice: refusing to listen on %s: loopback only (127.0.0.1 or ::1)\n", host.c_str());
    return 2;
  }
  if (store_opts.seed != "demo" && store_opts.seed != "big" && store_opts.seed != "empty") {
    std::fprintf(stderr, "devservice: --seed takes demo, big or empty\n");
    return 2;
  }
  if (store_opts.demo_password.size() < 10) {
    std::fprintf(stderr, "devservice: --demo-password needs at least 10 characters\n");
    return 2;
  }

  // Without this, writing to a connection the client has closed could kill the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  store_opts.log = [](const std::string& line) { std::printf("%s\n", line.c_str()), std::fflush(stdout); };

  try {
    devsvc::Store store(store_opts);
    devsvc::Routes routes(store, server_opts);
    // With port 0 this is the port the system picked, so the lines below print bound, not port.
    int bound = routes.bind(host, port);
    if (bound <= 0) {
      std::fprintf(stderr, "devservice: cannot listen on %s port %d\n", host.c_str(), port);
      return 1;
    }
    // Set before the handlers are installed; a signal arriving earlier would otherwise be
    // swallowed with nothing stopped.
    g_routes = &routes;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);

    // An IPv6 address needs brackets in a URL to keep its colons apart from the port's.
    const std::string origin = host == "::1" ? "http://[::1]:" + std::to_string(bound)
                                              : "http://127.0.0.1:" + std::to_string(bound);
    if (store_opts.seed != "empty") {
      std::printf("demo sign-in: demo@kivora.example / %s (plan plus, two mailboxes)\n", store_opts.demo_password.c_str());
      std::printf("demo sign-in: neu@kivora.example / %s (plan free, no mailbox yet)\n", store_opts.demo_password.c_str());
      std::printf("demo sign-in: gekuendigt@kivora.example / %s (plan solo, canceled, one mailbox)\n",
                  store_opts.demo_password.c_str());
      std::printf("demo sign-in: wechsel@kivora.example / %s (trial, changed address not yet confirmed)\n",
                  store_opts.demo_password.c_str());
    }
    std::printf("service base: %s%s\n", origin.c_str(), devsvc::kBasePath);
    if (!server_opts.client_dir.empty()) std::printf("client: %s/\n", origin.c_str());
    if (server_opts.test_mode) std::printf("test mode: /dev/reset, /dev/expire-tokens, /dev/faults, /dev/clock, /dev/push-devices\n");
    std::printf("devservice listening on %s\n", origin.c_str());
    std::fflush(stdout);
    routes.listen();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devservice: %s\n", e.what());
    return 1;
  }
  return 0;
}
