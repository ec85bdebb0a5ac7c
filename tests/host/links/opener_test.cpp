#include <gtest/gtest.h>

#include "lib/links/opener.h"

namespace kivora {
namespace {

TEST(Opener, AllowsWebMailAndPhoneAddresses) {
  for (const char* url : {"https://app.kivora.example/portal/billing", "http://example.com", "HTTPS://Example.COM/a?b#c",
                          "https://example.com:8443/x", "https://192.0.2.1/", "https://[2001:db8::1]:443/",
                          "https://medium.example/@autor/artikel", "https://example.com/a%20b",
                          "mailto:support@kivora.example", "mailto:a@b.example?subject=Hallo%20Welt&body=x",
                          "mailto:?subject=Nur%20Betreff", "tel:+49301234567", "tel:0301234567",
                          "https://example.com/pfad/äöü",
                          // what real links use: "_" in labels, internationalised names (one script
                          // per label, or Latin with Japanese), their punycode form
                          "https://my_service.example/", "https://_dmarc.example.com/", "https://bücher.example/",
                          "https://xn--bcher-kva.example/", "https://пример.рф/", "https://例え.jp/",
                          "https://BÜCHER.example/",
                          "mailto:a@b.example?cc=c@d.example&BCC=e@f.example&In-Reply-To=%3Cid%40x%3E&subject=x&",
                          "mailto:a@b.example?%73ubject=codiert"})
    EXPECT_EQ(opener::judge(url).refusal, "") << url;
}

TEST(Opener, RefusesEverythingElse) {
  const std::string too_long = "https://example.com/" + std::string(opener::kMaxUrlLength, 'a');
  const char* refused[] = {
      // other schemes, whatever their case or spelling
      "file:///etc/passwd", "FILE:///home", "smb://server/share", "javascript:alert(1)", "JaVaScRiPt:alert(1)",
      "data:text/html,<script>alert(1)</script>", "ftp://example.com", "kivora://verify?token=x", "about:blank",
      "vbscript:x", "/relative/path", "example.com", "", ":", "1http://example.com", too_long.c_str(),
      // schemes that merely start like an allowed one
      "https2://example.com", "httpx://example.com", "https-evil:example.com", "mailto2:a@b.example",
      "tel+x:123", "http.evil://example.com",
      // web addresses without a proper host, or with a host that is not what it seems
      "https:example.com", "https:/example.com", "https://", "https:///path", "https://user:pw@example.com/",
      "https://app.kivora.example@evil.example/", "https://@evil.example", "https://evil.example\\@good.example",
      "https://good.example\\evil", "https://exa mple.com/", "https://-bad.example/", "https://bad-.example/",
      "https://example.com:99999/", "https://example.com:8o/", "https://1.2.3.0300/", "https://[zz::1]/",
      "https://a..example/",
      "https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.example/",  // 64 in a label
      // numbers in disguise: a last label that browsers read as an IPv4 address
      "https://0x7f000001/", "https://0X7F000001/", "https://0177.0.0.1/", "https://127.0.0.0x1/",
      "https://1.2.3.0x/", "https://2130706433/", "https://example.0x10/",
      // look-alikes: scripts mixed inside one label, bad punycode, invisible characters
      "https://аpple.example/", "https://xn--pple-43d.example/", "https://pаypal.com/", "https://xn--zz-zz.example/",
      "https://ex\xe2\x80\x8d" "ample.com/",
      // control characters and direction tricks anywhere
      "https://example.com/\n", "java\tscript:alert(1)", "https://exa\rmple.com", "https://example.com/\x7f",
      "https://example.com/\xc2\x85", "https://example.com/\xe2\x80\xae", "https://example.com/\xff",
      "\x01https://example.com", "mailto:a@b.example\r\nbcc:x@y.example",
      // mail addresses asking to attach local files, however spelled, and anything but known fields
      "mailto:a@b.example?attach=/etc/passwd", "mailto:?attach=~/.ssh/id_rsa",
      "mailto:a@b.example?subject=x&attachment=file:///home", "mailto:a@b.example?ATTACH=x",
      "mailto:a@b.example?%61ttach=x", "mailto:a@b.example?subject=x;attach=y", "mailto:a@b.example?%zzattach=x",
      "mailto:a@b.example?subject=hi#&attach=/etc/passwd", "mailto:a@b.example#?attach=/etc/passwd",
      "mailto:a@b.example?attach%00=/etc/passwd", "mailto:a@b.example?%2561ttach=x",
      "mailto:a@b.example?attach%20=x", "mailto:a@b.example?x-mailer=1", "mailto:a@b.example?from=x@y.example",
      "mailto:a%23b@c.example?attach=x", "mailto:a@b.example%3Fattach=x", "mailto:a%0d%0abcc:x@y.example",
      // empty bodies
      "mailto:", "tel:", "tel://123"};
  for (const char* url : refused) EXPECT_NE(opener::judge(url).refusal, "") << url;
}

TEST(Opener, HandsOverTheSerializationOfWhatWasJudged) {
  struct Case {
    const char* url;
    const char* launch;
  } cases[] = {
      {"HTTPS://Example.COM:443/a/./b/../c?x=1 2#f", "https://example.com/a/c?x=1%202#f"},
      {"https://bücher.example/ä", "https://xn--bcher-kva.example/%C3%A4"},
      {"https://ex%61mple.com/", "https://example.com/"},
      {"  https://exatel.example  ", "https://exatel.example/"},  // spaces around are no part of it
      // a soft hyphen or zero-width space is nothing in a name, as browsers read it
      {"https://ex\xc2\xad" "ample.com/", "https://example.com/"},
      {"https://ex\xe2\x80\x8b" "ample.com/", "https://example.com/"},
      {"https://Fu\xC3\x9F" "ball.example/", "https://xn--fuball-cta.example/"},
      {"mailto:a@b.example?subject=Gr\xC3\xBC\xC3\x9F" "e", "mailto:a@b.example?subject=Gr%C3%BC%C3%9Fe"},
      {"tel:+49 30 1234", "tel:+49 30 1234"},
  };
  for (const auto& c : cases) {
    const auto v = opener::judge(c.url);
    EXPECT_EQ(v.refusal, "") << c.url;
    EXPECT_EQ(v.launch, c.launch) << c.url;
    EXPECT_EQ(opener::judge(v.launch).launch, v.launch) << "judged again, the same: " << c.url;
  }
}

// Internationalised names: taken without a question in the script their top-level domain expects
// (Latin under an ASCII one, plus the country's own script under a few country domains, the
// domain's own script under an internationalised one); asked about otherwise, with the ASCII form.
TEST(Opener, AsksAboutNamesInAnotherScriptThanTheirDomainExpects) {
  struct Case {
    const char* url;
    bool asks;
  } cases[] = {
      {"https://example.com/", false},
      {"https://bücher.example/", false},         // Latin with umlauts
      {"https://münchen.de/", false},
      {"https://пример.рф/", false},              // Cyrillic under a Cyrillic domain
      {"https://例え.jp/", false},                // Japanese under .jp
      {"https://пример.bg/", false},
      {"https://аррӏе.com/", true},               // all Cyrillic, reads as a Latin name
      {"https://xn--80ak6aa92e.com/", true},      // the same, written as punycode
      {"https://пример.jp/", true},
      {"https://例え.com/", true},
      {"https://www.ελλάδα.de/", true},
      {"mailto:a@b.example", false},
  };
  for (const auto& c : cases) {
    const auto v = opener::judge(c.url);
    EXPECT_EQ(v.refusal, "") << c.url;
    EXPECT_EQ(!v.question.empty(), c.asks) << c.url;
  }
  const auto q = opener::judge("https://аррӏе.com/").question;
  EXPECT_NE(q.find("„аррӏе.com\""), std::string::npos) << q;
  EXPECT_NE(q.find("„xn--80ak6aa92e.com\""), std::string::npos) << q;
}

TEST(Opener, ReadsMailtoValuesAsTheMailProgramWill) {
  for (const char* url : {
           "mailto:a@b.c?to=x%26attach%3D%2Fetc%2Fpasswd",       // a field hidden in a value
           "mailto:a@b.c?body=x%253Battachment%253D%252Fetc",   // encoded twice
           "mailto:a@b.c?subject=x%0D%0AAttach:%20/etc/passwd", // a header on a line of its own
           "mailto:a@b.c?subject=x%0Abcc:%20x@y.example",
           "mailto:a@b.c?x-attach=1",                           // any spelling of the field
           "mailto:a@b.c?subject=%E2%80%AEgnp.exe",             // an encoded right-to-left override
       })
    EXPECT_NE(opener::judge(url).refusal, "") << url;
  for (const char* url : {"mailto:a@b.c?body=Zeile%201%0D%0AZeile%202", "mailto:a@b.c?subject=Tom%20%26%20Jerry"})
    EXPECT_EQ(opener::judge(url).refusal, "") << url;
}

TEST(Opener, RefusesEncodedDirectionControlsAnywhere) {
  for (const char* url : {"https://example.com/%E2%80%AEfdp.exe", "https://example.com/?q=%E2%81%A6x",
                          "https://example.com/#%E2%80%8F", "https://example.com/%25E2%2580%25AE"})
    EXPECT_NE(opener::judge(url).refusal, "") << url;
}

}  // namespace
}  // namespace kivora
