// Requests a hostile local program could send: the service must stay up, keep the outbox to
// itself, answer sign-ins in the same time whether or not the address exists, and keep serving
// while sign-ins run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <chrono>
#include <thread>

#include "support.h"

namespace dstest {
namespace {

using Clock = std::chrono::steady_clock;

class Attack : public Contract {};

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// One POST sent from another loopback address (127.0.0.0/8 is all local), as a second client on
// the same machine would be seen by a real service.
Res post_from(const std::string& source, int port, const std::string& path, const json& body) {
  Res out;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  // Binding before connect sets the source address the server sees; the source port stays 0, so
  // the kernel picks a free one.
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return out;
  }
  const std::string payload = body.dump();
  // "Connection: close" matters: the read loop below runs until the server ends the connection,
  // and one kept open would hold it up.
  const std::string request = "POST " + kBase + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                              "\r\n\r\n" + payload;
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return out;
  }
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(fd);
  if (answer.rfind("HTTP/1.1 ", 0) != 0) return out;
  out.status = std::stoi(answer.substr(9, 3));
  auto split = answer.find("\r\n\r\n");
  out.text = split == std::string::npos ? "" : answer.substr(split + 4);
  // With exceptions off, text that is not JSON gives a discarded value; the body then holds the
  // raw text as a JSON string.
  json j = json::parse(out.text, nullptr, false);
  out.body = j.is_discarded() ? json(out.text) : j;
  return out;
}

// Each row is one extreme request with the status and error code it must get. Large but permitted
// scans have to succeed, over-long numbers and deep nesting have to fail with a proper error, and
// 300 kB bodies have to hit the size limit.
TEST_F(Attack, HostileRequestsGetAnAnswerAndTheServiceStaysUp) {
  const std::string long_host = "see http://" + std::string(40000, 'a');
  struct Row {
    const char* name;
    std::function<Res()> send;
    int status;
    const char* error;  // expected error code, or "" for a success
  };
  const std::vector<Row> rows = {
      {"deep scan of a 40 000 character link host",
       [&] { return api.post("scan/email", {{"deep", true}, {"body", long_host}}); }, 200, ""},
      {"deep scan of a text made of 15 000 links",
       [&] {
         std::string many;
         for (int i = 0; i < 15000; ++i) many += "http://a.xyz ";
         return api.post("scan/email", {{"deep", true}, {"subject", "x"}, {"body", many}});
       },
       200, ""},
      {"link check of an address at the length limit",
       [&] { return api.post("scan/url", {{"url", "http://" + std::string(2000, 'a') + "/" + std::string(40, '?')}}); },
       200, ""},
      {"page number of 7000 digits",
       [&] { return api.get("inbox/messages?page=" + std::string(7000, '1')); }, 400, "invalid_page"},
      {"mailbox id of 7000 digits", [&] { return api.get("accounts/" + std::string(7000, '9')); }, 404, "not_found"},
      {"JSON nested 100 000 deep",
       [&] { return api.post_raw("mobile/login", std::string(100000, '[') + std::string(100000, ']')); }, 400,
       "invalid_body"},
      {"sign-in with a 300 kB password",
       [&] { return api.post("mobile/login", {{"email", kDemo}, {"password", std::string(300000, 'x')}}); }, 413,
       "too_large"},
      {"manual scan of 300 kB", [&] { return api.post("scan/email", {{"body", std::string(300000, 'x')}}); }, 413,
       "too_large"},
  };
  for (const auto& row : rows) {
    Res r = row.send();
    EXPECT_EQ(r.status, row.status) << row.name << ": " << r.text.substr(0, 200);
    if (*row.error) {
      EXPECT_EQ(r.error(), row.error) << row.name;
      // The default of true makes an answer without an "ok" field fail as well.
      EXPECT_EQ(r.body.value("ok", true), false) << row.name;
    }
    // Asked after every row, so a crash is pinned to the request that caused it; ASSERT stops
    // there, as later rows would only fail too.
    ASSERT_EQ(api.get("me").status, 200) << "the service is gone after: " << row.name;
  }
}

// --- bodies, slow clients and the test-mode routes ---------------------------------------------

int connect_local(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// send may take only part of the data, so it repeats from done. MSG_NOSIGNAL turns a connection
// closed by the server into a false result; without it SIGPIPE would by default end the test
// process.
bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The status line's code of what the server answered (0 for none).
int answer_status(int fd) {
  std::string answer;
  char buf[4096];
  for (ssize_t n; answer.find("\r\n") == std::string::npos && (n = read(fd, buf, sizeof buf)) > 0;)
    answer.append(buf, static_cast<size_t>(n));
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

// The peak resident memory of a process, in MiB.
long peak_mib(int pid) {
  // VmHWM is the kernel's high-water mark in kB, so a short spike between two readings still
  // shows. -1 means that the line or the process was not found.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
  return -1;
}

TEST_F(Attack, BodiesAreCappedWhileTheyAreReadAndCompressedOnesRefused) {
  // Uses its own service with an in-memory database, so the memory peak measured comes from these
  // requests and not from other tests.
  auto p = start_devservice({"--db", ":memory:"});
  ASSERT_TRUE(p);
  const long before = peak_mib(p->pid);
  // 64 MiB, chunked: no length to refuse it by up front.
  int fd = connect_local(p->port);
  ASSERT_GE(fd, 0);
  std::string head = "POST " + kBase + "mobile/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n";
  send_all(fd, head);
  // A chunk size is hexadecimal: 10000 announces 0x10000 = 65536 bytes, and 1024 such chunks make
  // the 64 MiB.
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
  // The body is empty because the condition does the sending; it ends early once the server closes
  // the connection and send_all fails. No final zero-length chunk is sent, so the server must
  // answer without seeing the end of the body.
  for (int i = 0; i < 1024 && send_all(fd, chunk); ++i) {
  }
  EXPECT_EQ(answer_status(fd), 413);
  close(fd);
  // A compressed body is refused before a byte of it is unpacked.
  fd = connect_local(p->port);
  send_all(fd, "POST " + kBase + "mobile/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Content-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcd");
  EXPECT_EQ(answer_status(fd), 415);
  close(fd);
  // So is a body where none belongs.
  fd = connect_local(p->port);
  send_all(fd, "GET " + kBase + "me HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk);
  EXPECT_EQ(answer_status(fd), 400);
  close(fd);
  // 64 MiB were offered, so a service that buffered the whole body would exceed the margin of 50
  // MiB.
  EXPECT_LT(peak_mib(p->pid) - before, 50) << "peak before " << before << " MiB";
  EXPECT_EQ(Api(p->port).get("me").status, 401) << "still answering";
}

TEST_F(Attack, ClientsThatTrickleTheirRequestsCannotStarveOthers) {
  auto p = start_devservice({"--db", ":memory:"});
  ASSERT_TRUE(p);
  std::atomic<bool> stop{false};
  std::vector<std::thread> tricklers;
  // Forty connections each keep a request open by adding one header line a second, at most eight
  // in all. The empty line that would end the headers is never sent, so each request stays
  // unfinished.
  for (int i = 0; i < 40; ++i)
    tricklers.emplace_back([&, port = p->port] {
      int fd = connect_local(port);
      if (fd < 0) return;
      send_all(fd, "GET " + kBase + "me HTTP/1.1\r\n");
      for (int line = 0; !stop && line < 8; ++line) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // within the read timeout
        if (!send_all(fd, "X-Slow-" + std::to_string(line) + ": 1\r\n")) break;
      }
      close(fd);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Res me = Api(p->port).get("me");
  EXPECT_EQ(me.status, 401) << "a plain call is answered while forty connections trickle";
  // The threads look at stop after their current pause, so joining can take about a second. They
  // must be joined before stop goes out of scope, since they hold a reference to it.
  stop = true;
  for (auto& t : tricklers) t.join();
  // A connection that goes quiet mid-request is given up.
  int fd = connect_local(p->port);
  send_all(fd, "GET " + kBase + "me HTTP/1.1\r\n");
  const auto start = Clock::now();
  const int status = answer_status(fd);
  // An error status is fine, and so is 0, which stands for a connection closed without an answer.
  // A success status would mean that an incomplete request was served.
  EXPECT_TRUE(status == 0 || status >= 400) << "refused or closed, not served: " << status;
  EXPECT_LT(millis_since(start), 10000);
  close(fd);
}

TEST_F(Attack, TestModeRoutesRefuseOtherSitesAndFormPosts) {
  auto p = start_devservice({"--db", ":memory:", "--test-mode"});
  ASSERT_TRUE(p);
  auto c = httplib::Client("127.0.0.1", p->port);
  // If this were installed, "me" would answer 500 instead of 401, which makes "me" the probe for
  // whether a fault got through.
  const std::string fault = R"({"path":"me","status":500,"count":5})";
  // A page of another site: a simple cross-site form post needs no preflight.
  auto evil = c.Post("/dev/faults", {{"Origin", "https://evil.example"}}, fault, "text/plain");
  ASSERT_TRUE(evil);
  // 403 in spite of the text/plain body, while the same body without an Origin gets 415 below: the
  // origin is judged before the content type.
  EXPECT_EQ(evil->status, 403);
  auto evil_json = c.Post("/dev/reset", {{"Origin", "https://evil.example"}}, "{}", "application/json");
  EXPECT_EQ(evil_json->status, 403);
  auto form = c.Post("/dev/faults", fault, "text/plain");
  EXPECT_EQ(form->status, 415);
  EXPECT_EQ(Api(p->port).get("me").status, 401) << "no fault was installed";
  // The service's own origin with a JSON body meets both conditions. The 500 that follows also
  // proves that the fault data was valid, so the refusals above were not due to it.
  auto ours = c.Post("/dev/faults", {{"Origin", "http://127.0.0.1:" + std::to_string(p->port)}}, fault, "application/json");
  EXPECT_EQ(ours->status, 200);
  EXPECT_EQ(Api(p->port).get("me").status, 500);
}

TEST_F(Attack, ManualScansOfLinksJudgeAsBefore) {
  // The link scanners are written without regular expressions now; these are the cases they must
  // still see.
  const std::vector<std::pair<std::string, std::string>> mails = {
      {"Konto prüfen: http://192.168.0.7/login", "suspicious_link"},
      {"Hier: HTTPS://PAYPA1-konto.de/x", "suspicious_link"},
      {"Gewinn unter https://gewinn.top abholen", "unresolvable_link_domain"},
  };
  // Only the presence of the expected rule counts; other reasons may come with it. The second text
  // has its scheme and part of its host in upper case, so matching must ignore case.
  for (const auto& [text, rule] : mails) {
    Res r = api.post("scan/email", {{"deep", true}, {"subject", "Info"}, {"body", text}});
    ASSERT_EQ(r.status, 200) << text;
    bool found = false;
    for (auto& reason : r.body["result"]["reasons"]) found = found || reason["rule"] == rule;
    EXPECT_TRUE(found) << text << " → " << r.body["result"].dump();
  }
  // Here rule and score must sit on the same reason. The second score is negative: a known address
  // lowers the result instead of raising it.
  const std::vector<std::tuple<std::string, std::string, int>> urls = {
      {"http://user@10.0.0.1:8080/login", "suspicious_link", 50},
      {"https://www.paypal.de/", "known_service", -15},
      {"https://paypal.example-login.top/signin", "sender_spoof", 30},
  };
  for (const auto& [url, rule, score] : urls) {
    Res r = api.post("scan/url", {{"url", url}});
    ASSERT_EQ(r.status, 200) << url;
    bool found = false;
    for (auto& reason : r.body["result"]["reasons"]) found = found || (reason["rule"] == rule && reason["score"] == score);
    EXPECT_TRUE(found) << url << " → " << r.body["result"].dump();
  }
  // An empty host, a scheme other than http or https, a space in the host and a bare scheme must
  // each be refused as invalid_url.
  for (const char* bad : {"http:///nohost", "ftp://example.org", "http://a b.de", "http://"})
    EXPECT_EQ(api.post("scan/url", {{"url", bad}}).error(), "invalid_url") << bad;
}

TEST_F(Attack, ResetAttemptsOfOneClientDoNotLockOutOthers) {
  for (int i = 0; i < 30; ++i) post_from("127.0.0.1", port(), "reset-password", {{"token", "geraten"}, {"password", "ein-neues-passwort"}});
  Res limited = post_from("127.0.0.1", port(), "reset-password", {{"token", "geraten"}, {"password", "ein-neues-passwort"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.error(), "rate_limited");

  // Another client asks for a reset and uses the link from the mail.
  ASSERT_EQ(post_from("127.0.0.2", port(), "forgot-password", {{"email", kDemo}}).status, 200);
  std::string link = outbox().back()["link"];
  std::string token = link.substr(link.find("token=") + 6);
  Res done = post_from("127.0.0.2", port(), "reset-password", {{"token", token}, {"password", "ein-neues-passwort"}});
  EXPECT_EQ(done.status, 200) << done.text;
  EXPECT_EQ(Api().post("mobile/login", {{"email", kDemo}, {"password", "ein-neues-passwort"}}).status, 200);
}

TEST_F(Attack, ResetAttemptsOnOneAddressDoNotLockOutOtherAddresses) {
  ASSERT_EQ(api.post("forgot-password", {{"email", kDemo}}).status, 200);
  std::string link = outbox().back()["link"];
  std::string used = link.substr(link.find("token=") + 6);
  ASSERT_EQ(api.post("reset-password", {{"token", used}, {"password", "ein-neues-passwort"}}).status, 200);
  // A used code replayed from many clients counts against its address.
  int limited_at = 0;
  for (int i = 1; i <= 15 && !limited_at; ++i) {
    Res r = post_from("127.0.0." + std::to_string(10 + i), port(), "reset-password", {{"token", used}, {"password", "noch-ein-passwort"}});
    if (r.status == 429) limited_at = i;
  }
  // This also fails when no 429 came at all, as limited_at is then still 0. A refusal at the very
  // first replay would be too early.
  EXPECT_GT(limited_at, 1) << "the address is limited after several attempts";
  ASSERT_EQ(api.post("forgot-password", {{"email", kNew}}).status, 200);
  link = outbox().back()["link"];
  Res other = api.post("reset-password", {{"token", link.substr(link.find("token=") + 6)}, {"password", "ein-neues-passwort"}});
  EXPECT_EQ(other.status, 200) << "another address is not affected: " << other.text;
}

TEST(AttackProcess, TheOutboxIsShownOnlyInTestModeOrDemo) {
  auto plain = start_devservice({"--db", ":memory:"});
  ASSERT_TRUE(plain);
  Api a(plain->port);
  ASSERT_EQ(a.post("forgot-password", {{"email", kDemo}}).status, 200);
  Res hidden = a.raw_get("/dev/outbox");
  EXPECT_EQ(hidden.status, 404);
  EXPECT_EQ(hidden.text.find("token="), std::string::npos);

  auto demo = start_devservice({"--db", ":memory:", "--demo"});
  ASSERT_TRUE(demo);
  Api d(demo->port);
  ASSERT_EQ(d.post("forgot-password", {{"email", kDemo}}).status, 200);
  Res shown = d.raw_get("/dev/outbox");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["items"].back()["to"], kDemo);
  // Demo mode opens the outbox for reading but must not open the reset route.
  EXPECT_EQ(d.raw_post("/dev/reset", json::object()).status, 404) << "--demo is not test mode";
}

// With real password hashing (no test mode): the time of a sign-in must not tell whether the
// address has an account, and a `me` call must not wait for other people's sign-ins.
TEST(AttackProcess, SignInTimeTellsNothingAndOthersKeepBeingServed) {
  auto p = start_devservice({"--db", ":memory:"});
  ASSERT_TRUE(p);
  Api a(p->port);
  std::vector<double> known, unknown;
  const std::vector<std::string> accounts = {kNew, "offen@kivora.example", "gesperrt@kivora.example",
                                             "gekuendigt@kivora.example"};
  // The passwords are wrong throughout: known and unknown addresses must both get 401, and
  // alternating them exposes both to the same load. Each known account is tried twice, each
  // unknown address once.
  for (int i = 0; i < 8; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(a.post("mobile/login", {{"email", accounts[i % 4]}, {"password", "falsches-Passwort"}}).status, 401);
    known.push_back(millis_since(start));
    start = Clock::now();
    EXPECT_EQ(a.post("mobile/login", {{"email", "niemand" + std::to_string(i) + "@kivora.example"}, {"password", "falsches-Passwort"}}).status, 401);
    unknown.push_back(millis_since(start));
  }
  // The fastest of each: a busy machine only ever adds time, so the minimum is the call's own cost.
  // Without the stand-in hash an unknown address answers about 300 times faster than a known one.
  const double k = fastest(known), u = fastest(unknown);
  // A factor of four either way allows for noise: with a known address at 100 ms, the unknown one
  // must lie between 25 and 400 ms.
  EXPECT_GT(u, k / 4) << "known " << k << " ms, unknown " << u << " ms";
  EXPECT_LT(u, k * 4) << "known " << k << " ms, unknown " << u << " ms";

  std::vector<double> sign_ins;
  for (int i = 0; i < 3; ++i) {
    auto start = Clock::now();
    a.login();
    sign_ins.push_back(millis_since(start));
  }
  std::atomic<bool> stop = false;
  std::vector<std::thread> load;
  for (int i = 0; i < 4; ++i)
    load.emplace_back([&] {
      Api other(p->port);
      while (!stop) other.post("mobile/login", {{"email", kDemo}, {"password", kPassword}});
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<double> me;
  for (int i = 0; i < 9; ++i) {
    auto start = Clock::now();
    EXPECT_EQ(a.get("me").status, 200);
    me.push_back(millis_since(start));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // The threads are stopped and joined before the check, since they use stop and p, which end with
  // this function.
  stop = true;
  for (auto& t : load) t.join();
  // With a sign-in at 100 ms the fastest "me" must stay under 20 ms. A service that handled one
  // request at a time would make "me" wait behind the sign-ins and miss this.
  EXPECT_LT(fastest(me), fastest(sign_ins) / 5)
      << "`me` took " << fastest(me) << " ms while sign-ins ran; one sign-in takes " << fastest(sign_ins) << " ms";
}

}  // namespace
}  // namespace dstest
