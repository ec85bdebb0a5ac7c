#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/links/scan_request.h"

namespace kivora {
namespace {
using Kind = ScanRequest::Kind;

TEST(ScanRequest, TheWaysInOfTheCommandLineAndTheDesktop) {
  const struct {
    std::vector<std::string> argv;
    Kind kind;
    std::string value;
  } cases[] = {
      {{"kivora", "--scan", "https://bank.example/login?x=1"}, Kind::url, "https://bank.example/login?x=1"},
      {{"kivora", "--scan=HTTP://a.example"}, Kind::url, "HTTP://a.example"},
      {{"kivora", "--scan", "mails/rechnung.eml"}, Kind::file, "/home/u/mails/rechnung.eml"},
      {{"kivora", "--scan", "/tmp/../tmp/a.eml"}, Kind::file, "/tmp/a.eml"},
      {{"kivora", "--scan-clipboard"}, Kind::clipboard, ""},
      {{"kivora", "--minimized", "--scan-clipboard"}, Kind::clipboard, ""},
      // "Öffnen mit": the one argument, a path or a URI of this machine's file.
      {{"kivora", "/home/u/Downloads/Angebot%20neu.eml"}, Kind::file, "/home/u/Downloads/Angebot%20neu.eml"},
      {{"kivora", "file:///home/u/Angebot%20neu.eml"}, Kind::file, "/home/u/Angebot neu.eml"},
      {{"kivora", "file://localhost/tmp/a.eml"}, Kind::file, "/tmp/a.eml"},
      {{"kivora", "file://server/share/a.eml"}, Kind::none, ""},
      {{"kivora", "file:///tmp/%zz.eml"}, Kind::none, ""},
      {{"kivora", "kivora://reset?token=x"}, Kind::none, ""},
      {{"kivora", "https://a.example"}, Kind::none, ""},
      {{"kivora", "--minimized"}, Kind::none, ""},
      {{"kivora", "--scan"}, Kind::none, ""},
      {{"kivora", "--scan", ""}, Kind::none, ""},
      {{"kivora", "a.eml", "b.eml"}, Kind::none, ""},
  };
  for (const auto& c : cases) {
    const ScanRequest r = scan_request_of(c.argv, "/home/u");
    EXPECT_EQ(r.kind, c.kind) << c.argv.back();
    EXPECT_EQ(r.value, c.value) << c.argv.back();
  }
  EXPECT_EQ(scan_request_of({"kivora", "rel.eml"}, "").kind, Kind::none) << "no folder to take it from";
}

TEST(ScanRequest, AUrlTravelsEncodedInTheScannersLink) {
  EXPECT_EQ(scan_link("https://a.example/p?q=1&r=ä #x"), "kivora://scan?url=https%3A%2F%2Fa.example%2Fp%3Fq%3D1%26r%3D%C3%A4%20%23x");
}

}  // namespace
}  // namespace kivora
