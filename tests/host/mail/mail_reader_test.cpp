#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/mail/mail_reader.h"

namespace kivora::mail {
namespace {
namespace fs = std::filesystem;

std::size_t text_length(const std::string& s) {
  std::size_t n = 0;
  for (const unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const fs::path kFixtures = fs::path(KIVORA_TEST_SOURCE_DIR) / "host/mail/fixtures";

TEST(MailReader, ReadsSenderDecodedSubjectAndTheTextAFieldTakes) {
  const struct {
    const char* file;
    const char* from;
    const char* subject;
    const char* body;
  } cases[] = {
      {"plain.eml", "service@bank-sicher.example", "Ihr Konto wird gesperrt",
       "Sehr geehrter Kunde,\nbitte bestätigen Sie Ihre Daten unter https://bank-sicher.example/login.\n"},
      // RFC 2047 words of two charsets; HTML only: its text without head, style or script.
      {"html-only.eml", "info@shop.example", "Gewinnspiel für Sie Überraschung",
       "Glückwunsch!\n\nJetzt hier klicken & gewinnen €"},
      // multipart/alternative inside multipart/mixed: the plain text, never the attachment.
      {"alternative.eml", "team@news.example", "Newsletter", "Text-Fassung"},
      // A sender that is no address and an encoded word left open: what can be read, as it stands.
      {"broken-headers.eml", "", "=?UTF-8?B?kaputt", "Text trotz kaputter Kopfzeilen\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const ReadResult r = read_mail_file((kFixtures / c.file).string());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.mail.from, c.from);
    EXPECT_EQ(r.mail.subject, c.subject);
    EXPECT_EQ(r.mail.body.substr(0, std::string(c.body).size() + 1), c.body);
  }
  EXPECT_EQ(read_mail_file((kFixtures / "alternative.eml").string()).mail.body.find("ANHANG"), std::string::npos);
}

TEST(MailReader, RefusesWhatIsNoSavedMailWithItsGermanText) {
  const fs::path dir = fs::temp_directory_path() / ("kivora-mail-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "empty.eml").close();
  {
    std::ofstream big(dir / "big.eml", std::ios::binary);
    big << "From: a@b.example\nSubject: gross\n\n";
    big << std::string(kMaxMailBytes, 'x');
  }
  ASSERT_EQ(mkfifo((dir / "fifo.eml").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo.eml", dir / "link-to-fifo.eml");
  fs::create_symlink(kFixtures / "plain.eml", dir / "link-to-mail.eml");
  const struct {
    fs::path path;
    const char* error;
  } cases[] = {
      {kFixtures / "binary.png", kNoMailText},       {dir / "empty.eml", kEmptyText},
      {dir / "big.eml", kTooBigText},                 {dir / "fifo.eml", kNotRegularText},
      {dir / "link-to-fifo.eml", kNotRegularText},    {"/dev/zero", kNotRegularText},
      {dir, kNotRegularText},                         {dir / "missing.eml", kUnreadableText},
  };
  for (const auto& c : cases) {
    const ReadResult r = read_mail_file(c.path.string());
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.error, c.error) << c.path;
  }
  EXPECT_TRUE(read_mail_file((dir / "link-to-mail.eml").string()).ok) << "a link to a saved mail is the mail";
  fs::remove_all(dir);
}

TEST(MailReader, OutsideTextReachesTheFieldsCleanedAndCut) {
  const std::string mail = "From: x@y.example\nSubject: Rechnung\xe2\x80\xae" "fdp.exe\x01\n\n" + std::string(30000, 'a');
  const ReadResult r = read_mail(mail);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.mail.subject, "Rechnungfdp.exe");
  EXPECT_EQ(text_length(r.mail.body), kMaxBodyChars);
}

TEST(HtmlText, KeepsWordsDropsMarkupAndFoldsBlanks) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"Hal<b>lo</b>  <i>Welt</i>", "Hallo Welt"},
      {"<div>eins</div><div>zwei</div>drei<br>vier", "eins\nzwei\ndrei\nvier"},
      {"<!-- <p>versteckt</p> -->sichtbar<SCRIPT>x()</SCRIPT>", "sichtbar"},
      {"&lt;a&gt; &#x41;&#66; &bogus; &#0;", "<a> AB &bogus; &#0;"},
      {"<table><tr><td>a</td><td>b</td></tr></table>", "a b"},
      {"<p>offen", "offen"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of_html(c.html), c.text) << c.html;
}

}  // namespace
}  // namespace kivora::mail
