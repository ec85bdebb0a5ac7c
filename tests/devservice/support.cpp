/*
 * Runs the devservice binary as a child process and gives the tests an HTTP client for it. main
 * registers ServerEnv, which starts one server before the first test and stops it after the last;
 * g_server owns it, and an Api built without a port asks port() for it. Contract resets the
 * server's data and signs in before each test, so the tests share a process but start from the
 * same seed. Each Api request opens its own connection and passes through wrap, which turns
 * failures and non-JSON answers into a plain Res.
 */
#include "support.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace dstest {

std::unique_ptr<Process> g_server;

Process::~Process() {
  // The check matters because kill with pid -1 would signal every process this user may signal.
  if (pid > 0) {
    kill(pid, SIGTERM);
    int st = 0;
    // Waits up to 50 times 50 ms, 2.5 seconds, for a clean stop before SIGKILL. Both ways end in a
    // successful waitpid, so no zombie stays behind.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid, &st, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
  }
}

std::unique_ptr<Process> start_devservice(const std::vector<std::string>& flags, std::string* error) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  std::vector<std::string> args = {DEVSERVICE_BINARY, "--port", "0"};
  args.insert(args.end(), flags.begin(), flags.end());
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  // The parent must give up its copy of the write end, or the read below would never see end of
  // file when the child dies early.
  close(fds[1]);
  auto p = std::make_unique<Process>();
  p->pid = pid;
  std::string buf;
  const std::string ready = "devservice listening on http://127.0.0.1:";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    // Polling in steps of 200 ms lets the loop check its deadline even when the server prints
    // nothing.
    if (poll(&pfd, 1, 200) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // One read may bring several lines or part of one: after "a\nb" the line a is handled and b
    // waits in buf for its rest.
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (line.rfind(ready, 0) == 0) {
        p->port = std::stoi(line.substr(ready.size()));
        // Keep draining the output so that a chatty server never blocks on a full pipe.
        int fd = fds[0];
        // The thread now owns the read end and closes it once the server is gone, so this path
        // must not close it.
        std::thread([fd] {
          char c[4096];
          while (read(fd, c, sizeof c) > 0) {
          }
          close(fd);
        }).detach();
        return p;
      }
      p->output.push_back(line);
    }
  }
  // Returning from here destroys p, whose destructor stops a child that never became ready.
  close(fds[0]);
  if (error) *error = "devservice did not become ready";
  return nullptr;
}

// Returns the exit status, -1 if a signal ended the process, or -2 if it still ran after 100 times
// 50 ms, 5 seconds. A status of 127 can mean that the binary could not be executed.
int run_devservice_expect_exit(const std::vector<std::string>& flags) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> args = {DEVSERVICE_BINARY};
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int st = 0;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return -2;  // still running: it did not refuse
}

int port() { return g_server ? g_server->port : 0; }

Api::Api(int p) : port_(p) {}

httplib::Headers Api::headers(httplib::Headers extra) const {
  if (!token.empty()) extra.emplace("Authorization", "Bearer " + token);
  return extra;
}

Res Api::wrap(const httplib::Result& r) {
  Res out;
  // Without an answer the status stays 0, so a test can tell a failed connection from an HTTP
  // error.
  if (!r) return out;
  out.status = r->status;
  out.text = r->body;
  out.headers = r->headers;
  // With exceptions switched off, bad JSON yields a discarded value; the body then becomes the raw
  // text as a JSON string.
  json j = json::parse(r->body, nullptr, false);
  out.body = j.is_discarded() ? json(r->body) : j;
  return out;
}

namespace {
httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(20, 0);
  c.set_connection_timeout(5, 0);
  return c;
}
}  // namespace

Res Api::get(const std::string& path, httplib::Headers extra) {
  auto c = client(port_);
  return wrap(c.Get(kBase + path, headers(std::move(extra))));
}
Res Api::raw_get(const std::string& full, httplib::Headers extra) {
  auto c = client(port_);
  return wrap(c.Get(full, headers(std::move(extra))));
}
Res Api::post(const std::string& path, const json& body, httplib::Headers extra) {
  auto c = client(port_);
  return wrap(c.Post(kBase + path, headers(std::move(extra)), body.dump(), "application/json"));
}
Res Api::post(const std::string& path) {
  auto c = client(port_);
  return wrap(c.Post(kBase + path, headers({})));
}
Res Api::raw_post(const std::string& full, const json& body) {
  auto c = client(port_);
  return wrap(c.Post(full, headers({}), body.dump(), "application/json"));
}
Res Api::raw_del(const std::string& full) {
  auto c = client(port_);
  return wrap(c.Delete(full, headers({}), "", "application/json"));
}
// Sends the text as it stands, so a test can post broken JSON or another content type.
Res Api::post_raw(const std::string& path, const std::string& text, const std::string& type) {
  auto c = client(port_);
  return wrap(c.Post(kBase + path, headers({}), text, type.c_str()));
}
Res Api::patch(const std::string& path, const json& body) {
  auto c = client(port_);
  return wrap(c.Patch(kBase + path, headers({}), body.dump(), "application/json"));
}
Res Api::del(const std::string& path) {
  auto c = client(port_);
  return wrap(c.Delete(kBase + path, headers({})));
}
// Imitates a browser's CORS preflight, which carries no credentials; the token is therefore left
// out.
Res Api::options(const std::string& path, const std::string& origin) {
  auto c = client(port_);
  return wrap(c.Options(kBase + path, {{"Origin", origin},
                                       {"Access-Control-Request-Method", "POST"},
                                       {"Access-Control-Request-Headers", "authorization, content-type"}}));
}

json Api::login(const std::string& email, const std::string& password) {
  // Cleared first so that the login request does not carry the token of an earlier session.
  token.clear();
  Res r = post("mobile/login", {{"email", email}, {"password", password}, {"platform", "web"}, {"device_name", "Test"}});
  EXPECT_EQ(r.status, 200) << r.text;
  if (r.status != 200) return r.body;
  token = r.body["access_token"];
  refresh_token = r.body["refresh_token"];
  return r.body;
}

void Contract::SetUp() {
  ASSERT_GT(port(), 0) << "devservice is not running";
  // The reset has to come before the login, which then runs against the fresh seed.
  reset();
  api.login();
}

void Contract::reset() {
  Api a;
  Res r = a.raw_post("/dev/reset", json::object());
  ASSERT_EQ(r.status, 200) << r.text;
}

void Contract::advance_clock(int64_t seconds) {
  Api a;
  ASSERT_EQ(a.raw_post("/dev/clock", {{"advance", seconds}}).status, 200);
}

json Contract::outbox() { return Api().raw_get("/dev/outbox").body["items"]; }

Api Contract::free_customer() {
  Api a;
  a.login(kNew);
  return a;
}

json Contract::all_messages(const std::string& query) {
  // The query is appended to an existing parameter, so it has to start with &.
  Res r = api.get("inbox/messages?per_page=100" + query);
  EXPECT_EQ(r.status, 200);
  return r.body["items"];
}

json Contract::find_message(const std::function<bool(const json&)>& pred) {
  for (auto& m : all_messages())
    if (pred(m)) return m;
  ADD_FAILURE() << "no such message in the demo data";
  return json::object();
}

}  // namespace dstest

namespace {
class ServerEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string err;
    dstest::g_server = dstest::start_devservice({"--db", ":memory:", "--test-mode"}, &err);
    // A fatal failure here makes GoogleTest skip all tests instead of letting each one fail on a
    // missing server.
    ASSERT_TRUE(dstest::g_server) << err;
  }
  void TearDown() override { dstest::g_server.reset(); }
};
}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the server has closed now returns an error instead of killing the test
  // run. The child inherits this setting through execv.
  signal(SIGPIPE, SIG_IGN);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ServerEnv);
  return RUN_ALL_TESTS();
}
