/*
 * Runs the code that answers the page's requests out of a table of Brotli-compressed files, along
 * with the mapping from file names to content types and the building of the policy text. Bundle
 * keeps the plain texts, compresses them and hands out the table; the tests pass that table to
 * serve_client_file and compare the decoded answer with the same plain texts. The table only
 * points into the Bundle, so the Bundle has to stay alive and unchanged while the table is in use.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/page/client_assets.h"

namespace kivora {
namespace {

std::vector<unsigned char> compress(const std::string& in) {
  // The buffer is sized for the worst case. n goes into the encoder as the capacity and comes back
  // as the number of bytes written, which is why the vector is cut to n afterwards.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  size_t n = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &n, out.data()));
  out.resize(n);
  return out;
}

// A small bundle built the way the embedder builds it.
struct Bundle {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  std::vector<std::vector<unsigned char>> packed;
  std::vector<EmbeddedFile> files;

  void add(std::string path, std::string text) {
    paths.push_back(std::move(path));
    texts.push_back(std::move(text));
  }
  // Call this after the last add(). The entries point at the strings in paths and the buffers in
  // packed, and the returned span views files, so a later add() can move a path and a second
  // table() call rebuilds everything the first span refers to.
  std::span<const EmbeddedFile> table() {
    packed.clear();
    files.clear();
    for (const auto& t : texts) packed.push_back(compress(t));
    for (size_t i = 0; i < paths.size(); ++i)
      files.push_back({paths[i].c_str(), packed[i].data(), packed[i].size(), texts[i].size()});
    return files;
  }
};

const std::string kCsp = "default-src 'self'";

// Matches the name by exact case and returns the first hit. A missing header and an empty one both
// give an empty string.
std::string header(const AssetResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

TEST(ClientFiles, ServesDecodedFilesWithTheirTypes) {
  Bundle b;
  // 200000 equal characters pack into very few bytes, so the decoded body is far larger than its
  // stored form.
  const std::string big(200000, 'x');
  b.add("/index.html", "<!doctype html><p>Kivora</p>");
  b.add("/assets/app.js", "console.log('ü');");
  b.add("/assets/app.css", big);
  // The length is given because the data holds a zero byte; without it the string would end after
  // the four characters of wOF2.
  b.add("/assets/fonts/plex.woff2", std::string("wOF2\0\1\2", 7));
  auto table = b.table();

  struct Case {
    const char* uri;
    int status;
    const char* type;
    size_t body_index;  // into b.texts, or npos for a 404
  };
  const size_t none = std::string::npos;
  // The first four rows reach the same file: an empty path and "/" stand for /index.html, and
  // query and fragment are ignored. In the %61 row the escape is decoded to "a" before the lookup,
  // so it finds /assets/app.js.
  const Case cases[] = {
      {"kivora-app://app/index.html", 200, "text/html; charset=utf-8", 0},
      {"kivora-app://app/", 200, "text/html; charset=utf-8", 0},
      {"kivora-app://app", 200, "text/html; charset=utf-8", 0},
      {"kivora-app://app/index.html?x=1#top", 200, "text/html; charset=utf-8", 0},
      {"kivora-app://app/assets/app.js", 200, "text/javascript; charset=utf-8", 1},
      {"kivora-app://app/assets/app.css", 200, "text/css; charset=utf-8", 2},
      {"kivora-app://app/assets/fonts/plex.woff2", 200, "font/woff2", 3},
      {"kivora-app://app/assets/%61pp.js", 200, "text/javascript; charset=utf-8", 1},
      {"kivora-app://app/assets/missing.js", 404, nullptr, none},
      {"kivora-app://app/assets/", 404, nullptr, none},
      {"kivora-app://app/assets/../index.html", 404, nullptr, none},  // no path games: exact names only
      {"kivora-app://app/INDEX.HTML", 404, nullptr, none},
      {"kivora-app://other/index.html", 404, nullptr, none},
      {"kivora-app://app.evil/index.html", 404, nullptr, none},
      {"kivora-app://appx/index.html", 404, nullptr, none},
      {"https://app/index.html", 404, nullptr, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    AssetResponse r = serve_client_file(table, c.uri, kCsp);
    EXPECT_EQ(r.status, c.status);
    // A 404 row has a null type and no body index, so it must leave the loop before the
    // comparisons below use them.
    if (c.body_index == none) {
      EXPECT_TRUE(header(r, "Content-Security-Policy").empty());
      continue;
    }
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(r.body, b.texts[c.body_index]);
    // The policy goes with documents only.
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.body_index == 0 ? kCsp : "");
  }
}

TEST(ClientFiles, ACorruptEmbeddedFileIsAnErrorNotGarbage) {
  Bundle b;
  b.add("/index.html", "<p>hello</p>");
  auto table = b.table();
  // A copy, so that entries can be altered here while table[0] stays intact for restoring.
  std::vector<EmbeddedFile> files(table.begin(), table.end());

  // Half of a valid stream can't be decoded to its end. The buffer has to outlive the call because
  // the entry only points to it.
  std::vector<unsigned char> broken = b.packed[0];
  broken.resize(broken.size() / 2);
  files[0].data = broken.data();
  files[0].size = broken.size();
  EXPECT_EQ(serve_client_file(files, "kivora-app://app/index.html", kCsp).status, 500);

  // Restores data and size together, so the recorded length is the only thing wrong: the text has
  // 12 bytes and the entry now claims 13.
  files[0] = table[0];
  files[0].original_size += 1;  // recorded size does not match the stream
  EXPECT_EQ(serve_client_file(files, "kivora-app://app/index.html", kCsp).status, 500);

  // With an empty table the name isn't found, so the answer is 404 and not the 500 of a failed
  // decode.
  EXPECT_EQ(serve_client_file({}, "kivora-app://app/index.html", kCsp).status, 404);
}

TEST(ClientFiles, ContentTypes) {
  // The ending is compared without regard to case, and only the last path segment counts:
  // "/dir.js/file" has no ending of its own. Unknown or absent endings fall back to
  // application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.html", "text/html; charset=utf-8"}, {"/a.JS", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"}, {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"}, {"/a.woff", "font/woff"}, {"/a.json", "application/json"},
      {"/a.map", "application/json"}, {"/a", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"}, {"/a.exe", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(ContentSecurityPolicy, FollowsTheServiceOriginAndForbidsFrames) {
  struct Case {
    const char* service;
    const char* connect;
  };
  // Only the origin of the service URL is used: the host in lower case, port 443 dropped for
  // https, 8443 kept, the path left off. The closing semicolon in each expected text matters,
  // since it shows that no further source follows in connect-src.
  const Case cases[] = {
      {"https://app.kivora.example/wp-json/solvane-kivora/v1/",
       "connect-src 'self' kivora-app://app https://app.kivora.example;"},
      {"https://App.Kivora.Example:443/x/", "connect-src 'self' kivora-app://app https://app.kivora.example;"},
      {"https://app.kivora.example:8443/x/", "connect-src 'self' kivora-app://app https://app.kivora.example:8443;"},
      {"http://127.0.0.1:8787/wp-json/solvane-kivora/v1/",
       "connect-src 'self' kivora-app://app http://127.0.0.1:8787;"},
      // Nothing of a malformed URL may reach the policy.
      {"https://x.example; script-src *", "connect-src 'self' kivora-app://app;"},
      {"not a url", "connect-src 'self' kivora-app://app;"},
      {"", "connect-src 'self' kivora-app://app;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const std::string csp = content_security_policy(c.service);
    EXPECT_NE(csp.find(c.connect), std::string::npos) << csp;
    EXPECT_NE(csp.find("script-src 'self' kivora-app://app;"), std::string::npos) << csp;
    EXPECT_NE(csp.find("img-src 'self' kivora-app://app data: https:;"), std::string::npos) << csp;
    EXPECT_NE(csp.find("style-src 'self' kivora-app://app 'unsafe-inline';"), std::string::npos) << csp;
    EXPECT_NE(csp.find("font-src 'self' kivora-app://app;"), std::string::npos) << csp;
    EXPECT_NE(csp.find("frame-src 'none'; child-src 'none'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("script-src *"), std::string::npos) << csp;
  }
}

}  // namespace
}  // namespace kivora
