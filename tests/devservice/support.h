// Test support: the devservice process shared by every test of this binary, and a small client.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace dstest {

using nlohmann::json;

inline const std::string kBase = "/wp-json/solvane-kivora/v1/";
inline const std::string kDemo = "demo@kivora.example";
inline const std::string kNew = "neu@kivora.example";
inline const std::string kPassword = "Kivora-Demo-2026";

// A started devservice process; stops it on destruction.
struct Process {
  int pid = -1;
  int port = 0;
  std::vector<std::string> output;  // lines printed before the ready line
  ~Process();
};
// Starts the binary with the given flags (plus --port 0); empty on failure to become ready.
std::unique_ptr<Process> start_devservice(const std::vector<std::string>& flags, std::string* error = nullptr);
int run_devservice_expect_exit(const std::vector<std::string>& flags);

int port();  // of the shared server

struct Res {
  int status = 0;     // 0: no answer at all
  json body;          // parsed, or the text when not JSON
  std::string text;
  httplib::Headers headers;
  std::string error() const { return body.is_object() && body.contains("error") && body["error"].is_string() ? body["error"].get<std::string>() : ""; }
  bool ok() const { return body.is_object() && body.value("ok", false) == true; }
  std::string header(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
};

class Api {
 public:
  explicit Api(int port_ = port());
  std::string token;  // access token sent as bearer when not empty
  Res get(const std::string& path, httplib::Headers extra = {});
  Res post(const std::string& path, const json& body, httplib::Headers extra = {});
  Res post(const std::string& path);  // no body
  Res post_raw(const std::string& path, const std::string& text, const std::string& type = "application/json");
  Res patch(const std::string& path, const json& body);
  Res del(const std::string& path);
  Res options(const std::string& path, const std::string& origin);
  Res raw_get(const std::string& full_path, httplib::Headers extra = {});  // not under the base path
  Res raw_post(const std::string& full_path, const json& body);
  Res raw_del(const std::string& full_path);
  // Signs in and keeps the tokens; fails the test on refusal.
  json login(const std::string& email = kDemo, const std::string& password = kPassword);
  std::string refresh_token;

 private:
  int port_;
  httplib::Headers headers(httplib::Headers extra) const;
  Res wrap(const httplib::Result& r);
};

// Base of the groups: a fresh seed and a signed-in demo customer.
class Contract : public ::testing::Test {
 protected:
  void SetUp() override;
  Api api;
  void reset();
  void advance_clock(int64_t seconds);
  json outbox();
  // A signed-in client for the free-plan customer.
  Api free_customer();
  // The first message matching a predicate over the demo customer's whole list.
  json find_message(const std::function<bool(const json&)>& pred);
  json all_messages(const std::string& query = "");
};

}  // namespace dstest
