/*
 * Exercises signature checking and installation of update packages with keys and signatures
 * produced by the minisign program, which has to be on the PATH. One fixture generates keys, a
 * payload and signatures once per suite into a shared directory; its subclass derives damaged
 * variants and passes them to verify_and_install, comparing the install root before and after.
 * InstallTree builds a small per-user installation for each test and drives install and the path
 * classification directly, without signatures. The remaining tests cover download progress events
 * and the printed form of key ids.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <map>

#include "lib/update/minisign.h"
#include "lib/update/update_install.h"
#include "temp_dir.h"

namespace kivora {
namespace {
using testing::TempDir;
namespace fs = std::filesystem;

std::string b64_encode(const std::string& raw) {
  std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating NUL, so three raw bytes give a buffer of 5
  // and the string must shrink to the 4 real characters.
  out.resize(out.size() - 1);
  return out;
}
// Decoded data is never longer than its text (4 characters give at most 3 bytes), so a buffer of
// the input's size is enough; len then cuts it to the decoded length.
std::string b64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                    &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}
// A trailing newline adds no empty last entry, while blank lines in between are kept. In a
// signature file index 1 is then the signature, 2 the trusted comment and 3 the global signature;
// in a key file index 1 is the key.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}
// Undoes split_lines for text that ends in a newline, so an edited signature differs from the
// genuine one only in the line that was changed.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Key pairs and signatures come from the real minisign tool.
class Minisign : public ::testing::Test {
 protected:
  // gtest calls this once for each suite, and BadSignatures inherits it, so that suite gets its
  // own directory and keys. The directory must exist before keygen, and the keys before sign.
  static void SetUpTestSuite() {
    // sodium_init returns 1 when the library is already initialised, as it is for the second
    // suite, so only a negative result is a failure.
    ASSERT_GE(sodium_init(), 0);
    dir_ = new TempDir;
    keygen("main");
    keygen("other");
    // The explicit length 17 keeps the NUL and the two bytes after it; without it the string would
    // end after the 14 letters. The payload is 100017 bytes in all.
    testing::write_file(path("package.tar.gz"), std::string("KIVORA-PACKAGE\0\x01\x02", 17) + std::string(100000, 'x'));
    sign("main", "package.tar.gz", "package.minisig", "", "0.33.0");
    sign("main", "package.tar.gz", "legacy.minisig", "-l", "0.33.0");
    sign("other", "package.tar.gz", "other.minisig", "", "0.33.0");
    sign("main", "package.tar.gz", "noversion.minisig", "", "");
    // These two are genuine signatures for versions not above 0.32.0, which the tests pass as the
    // running version, so only the version comparison can refuse them.
    sign("main", "package.tar.gz", "old.minisig", "", "0.31.0");
    sign("main", "package.tar.gz", "same.minisig", "", "0.32.0");
    // The tab closes the first version field, so the comment ends in two version fields. They
    // agree on purpose: a repeated field has to be refused even without a contradiction.
    sign("main", "package.tar.gz", "twice.minisig", "", "0.33.0\tversion:0.33.0");
  }
  static void TearDownTestSuite() { delete dir_; }

  static fs::path path(const std::string& name) { return dir_->path() / name; }
  // ASSERT_EQ returns from this helper only, so the setup goes on after a failed command and the
  // message shows which command it was.
  static void run(const std::string& cmd) {
    ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd;
  }
  // -W creates the secret key without a password, so nothing prompts during an unattended run.
  static void keygen(const std::string& name) {
    run("minisign -G -W -f -p '" + path(name + ".pub").string() + "' -s '" + path(name + ".key").string() + "'");
  }
  // The trusted comment as the package builder writes it, with the version the signature vouches for.
  static void sign(const std::string& key, const std::string& file, const std::string& sig, const std::string& extra,
                   const std::string& version) {
    // An empty version drops the whole field instead of leaving it blank, which is what
    // noversion.minisig needs. The timestamp is fixed so that a test can compare the complete
    // comment.
    const std::string comment = "timestamp:1765000000\tfile:" + file + (version.empty() ? "" : "\tversion:" + version);
    run("minisign -S " + extra + " -s '" + path(key + ".key").string() + "' -m '" + path(file).string() + "' -x '" +
        path(sig).string() + "' -t '" + comment + "'");
  }
  static std::string text(const std::string& name) { return testing::read_file(path(name)); }

  // Static because the suite setup runs before any fixture object exists. path() dereferences it,
  // so it works only between suite setup and teardown.
  static TempDir* dir_;
};
TempDir* Minisign::dir_ = nullptr;

// The key is accepted as file text, as Base64 of that file or as the bare key line. A key file
// with a 16-digit id has 56 bytes of comment line and 57 of key line, and Base64 turns those 113
// bytes into 152 characters.
TEST_F(Minisign, GoodSignatureVerifiesInEveryAcceptedSpelling) {
  const auto data = text("package.tar.gz");
  const auto key = text("main.pub");
  const auto sig = text("package.minisig");
  EXPECT_NO_THROW(minisign::verify(minisign::parse_public_key(key), minisign::parse_signature(sig), data));
  // Base64 of the whole key and signature files, as a compiled-in key and a manifest carry them.
  EXPECT_EQ(b64_encode(key).size(), 152u);
  EXPECT_NO_THROW(
      minisign::verify(minisign::parse_public_key(b64_encode(key)), minisign::parse_signature(b64_encode(sig)), data));
  EXPECT_NO_THROW(minisign::verify(minisign::parse_public_key(split_lines(key)[1]), minisign::parse_signature(sig), data));
  const auto s = minisign::parse_signature(sig);
  EXPECT_EQ(s.trusted_comment, "timestamp:1765000000\tfile:package.tar.gz\tversion:0.33.0");
  EXPECT_EQ(update::signed_version(s.trusted_comment), "0.33.0");
  // minisign wrote the id into the key's comment line itself, so finding our rendering there
  // checks byte order and digits against the tool.
  EXPECT_NE(key.find(minisign::key_id_hex(minisign::parse_public_key(key).key_id)), std::string::npos);
  EXPECT_NO_THROW(update::verify_file(path("package.tar.gz"), sig, key));
}

// Every case here must be refused, and a refused package must leave the installation untouched.
struct BadCase {
  std::string name;
  // cases() fills these by position, and since they are all strings a swapped order would still
  // compile and test the wrong thing.
  std::string signature, key, data;
  // The default equals the version signed in package.minisig, so entries that leave it out are not
  // refused for a version mismatch with that signature.
  std::string version = "0.33.0";  // what the manifest offers
};

// Entries start from the matching main key, signature and payload and replace or damage one part,
// so a refusal can be traced to that part.
class BadSignatures : public Minisign {
 protected:
  std::vector<BadCase> cases() {
    const auto data = text("package.tar.gz");
    const auto key = text("main.pub");
    const auto sig = text("package.minisig");
    const auto lines = split_lines(sig);
    // The decoded line holds 74 bytes: 0-1 the algorithm, 2-9 the key id, 10-73 the signature.
    // Offset 1 therefore hits the algorithm, 3 the id and 40 the signature proper, while the other
    // lines stay genuine.
    auto with_sig_byte = [&](std::size_t at, char value) {
      auto raw = b64_decode(lines[1]);
      raw[at] = value;
      auto l = lines;
      l[1] = b64_encode(raw);
      return join_lines(l);
    };
    // The keys are new on each run, so a fixed value could happen to equal the byte already there;
    // XOR with 1 is certain to change it.
    auto flip_sig_byte = [&](std::size_t at) {
      const auto raw = b64_decode(lines[1]);
      return with_sig_byte(at, static_cast<char>(raw[at] ^ 0x01));
    };
    // The payload signature stays valid here, so only a check of the global signature, which
    // covers that signature and the trusted comment, can refuse this.
    auto global_flipped = [&] {
      auto raw = b64_decode(lines[3]);
      raw[5] ^= 0x20;
      auto l = lines;
      l[3] = b64_encode(raw);
      return join_lines(l);
    }();
    // The payload signature does not cover the trusted comment. This one now ends in
    // version:0.33.0x and no longer matches the global signature.
    auto comment_changed = [&] {
      auto l = lines;
      l[2] += "x";
      return join_lines(l);
    }();
    // Offset 500 lies in the filler after the 17-byte head, and the length stays the same, so
    // neither a look at the head nor a size check would notice.
    std::string flipped_data = data;
    flipped_data[500] ^= 0x01;
    // A key claiming the right id but holding another public key.
    auto impostor_key = [&] {
      auto other = b64_decode(split_lines(text("other.pub"))[1]);
      const auto mine = b64_decode(split_lines(key)[1]);
      // Bytes 2-9 of a key are its id. With main's id copied in, the id comparison passes and the
      // refusal has to come from the signature calculation.
      other.replace(2, 8, mine.substr(2, 8));
      return "untrusted comment: x\n" + b64_encode(other) + "\n";
    }();
    // alg must have two characters: it replaces the first two bytes, so the key keeps its 42 bytes
    // and only the algorithm is wrong.
    auto key_with_alg = [&](const char* alg) {
      auto raw = b64_decode(split_lines(key)[1]);
      raw.replace(0, 2, alg);
      return "untrusted comment: x\n" + b64_encode(raw) + "\n";
    };
    // A key is 42 bytes: 2 algorithm, 8 id, 32 public key. Cutting it to 41 before encoding leaves
    // valid Base64, so the length check has to catch it.
    auto truncated_key = "untrusted comment: x\n" + b64_encode(b64_decode(split_lines(key)[1]).substr(0, 41)) + "\n";
    // Dropping one character from the 100-character signature line leaves 99, which is no multiple
    // of four and so not valid padded Base64. "EDabc" is valid Base64 input with a known algorithm
    // prefix but decodes to just 5 bytes.
    return {
        {"legacy form", text("legacy.minisig"), key, data},
        {"another key", text("other.minisig"), key, data},
        {"impostor key with the right id", sig, impostor_key, data},
        {"payload byte flipped", sig, key, flipped_data},
        {"payload truncated", sig, key, data.substr(0, data.size() - 1)},
        {"signature byte flipped", flip_sig_byte(40), key, data},
        {"key id in signature flipped", flip_sig_byte(3), key, data},
        {"algorithm unknown", with_sig_byte(1, 'X'), key, data},
        {"trusted comment changed", comment_changed, key, data},
        {"global signature flipped", global_flipped, key, data},
        {"signature empty", "", key, data},
        {"signature garbage", "not a signature", key, data},
        {"signature without global part", join_lines({lines[0], lines[1]}), key, data},
        {"signature bad base64", join_lines({lines[0], lines[1].substr(1), lines[2], lines[3]}), key, data},
        {"signature line too short", join_lines({lines[0], b64_encode("EDabc"), lines[2], lines[3]}), key, data},
        {"key empty", sig, "", data},
        {"key algorithm unknown", sig, key_with_alg("Xy"), data},
        {"key length wrong", sig, truncated_key, data},
        {"key three lines", sig, key + "extra\n", data},
        // A genuine signature that vouches for another version than the one offered: the manifest
        // is not signed, so it could pass an old package off as a new one.
        {"signed for another version", sig, key, data, "0.34.0"},
        {"no version in the signature", text("noversion.minisig"), key, data},
        {"two versions in the signature", text("twice.minisig"), key, data},
        {"older than the running program", text("old.minisig"), key, data, "0.31.0"},
        {"the running version again", text("same.minisig"), key, data, "0.32.0"},
    };
  }
};

// The candidate package lies in the suite's directory, outside root, so rewriting it for each case
// does not disturb the comparison of listings.
TEST_F(BadSignatures, AreRefusedAndNothingIsInstalled) {
  TempDir root;
  fs::create_directories(root / "versions/0.32.0/bin");
  testing::write_file(root / "versions/0.32.0/bin/kivora", "old program");
  fs::permissions(root / "versions/0.32.0/bin/kivora", fs::perms::owner_all);
  fs::create_directory_symlink("versions/0.32.0", root / "current");
  // Maps each path to its content, link target or "dir". Symlinks are tested first because
  // is_regular_file follows them: current would otherwise be listed as a plain directory and a
  // changed target would go unnoticed.
  auto listing = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
      out[e.path().string()] = e.is_symlink() ? "->" + fs::read_symlink(e.path()).string()
                                               : (e.is_regular_file() ? testing::read_file(e.path()) : "dir");
    return out;
  };
  const auto before = listing();
  // Not reset between cases: once one case gets as far as extraction, the cases after it report it
  // too.
  bool extracted = false;
  // Produces a tree that install accepts, so a case that slipped past the checks would really
  // change the installation and show up in the listing.
  const update::Extract extract = [&](const fs::path&, const fs::path& into) {
    extracted = true;
    fs::create_directories(into / "bin");
    testing::write_file(into / "bin/kivora", "new");
    fs::permissions(into / "bin/kivora", fs::perms::owner_all);
  };
  for (const auto& c : cases()) {
    testing::write_file(path("candidate"), c.data);
    EXPECT_THROW(
        update::verify_and_install(root.path(), path("candidate"), c.signature, c.key, c.version, "0.32.0", extract),
        std::exception)
        << c.name;
    EXPECT_FALSE(extracted) << c.name;
    EXPECT_EQ(listing(), before) << c.name;
  }
  // The same setup accepts the genuine package, so the refusals above are the signatures' doing.
  testing::write_file(path("candidate"), text("package.tar.gz"));
  update::verify_and_install(root.path(), path("candidate"), text("package.minisig"), text("main.pub"), "0.33.0",
                             "0.32.0", extract);
  EXPECT_TRUE(extracted);
  EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.33.0");
}

TEST_F(BadSignatures, RefusalsNameTheirReason) {
  const auto data = text("package.tar.gz");
  // Returns "accepted" when nothing is thrown, so a missing refusal fails the search for the
  // expected words. Exceptions of other types are not caught and fail the test.
  auto reason = [&](const std::string& sig, const std::string& key) {
    try {
      minisign::verify(minisign::parse_public_key(key), minisign::parse_signature(sig), data);
    } catch (const minisign::Error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // Only a fragment of the German message is compared: a legacy signature must be called outdated,
  // and a foreign one must point to another key.
  EXPECT_NE(reason(text("legacy.minisig"), text("main.pub")).find("veraltet"), std::string::npos);
  EXPECT_NE(reason(text("other.minisig"), text("main.pub")).find("anderen Schlüssel"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
struct InstallTree : ::testing::Test {
  TempDir root;
  // gtest makes a new fixture object for each test, so changes to the tree never carry over. The
  // package sits beside versions, not in it, so counts of version trees do not include it.
  void SetUp() override {
    fs::create_directories(root / "versions/0.32.0/bin");
    testing::write_file(root / "versions/0.32.0/bin/kivora", "old program");
    fs::permissions(root / "versions/0.32.0/bin/kivora", fs::perms::owner_all);
    fs::create_directory_symlink("versions/0.32.0", root / "current");
    testing::write_file(root / "pkg", "payload");
  }
  // The lambda captures by value because it runs after this function has returned and its
  // parameters are gone. It also checks that install hands the given package through to the
  // extractor.
  static update::Extract writes(const std::string& content, fs::perms perms = fs::perms::owner_all) {
    return [=](const fs::path& pkg, const fs::path& into) {
      EXPECT_EQ(testing::read_file(pkg), "payload");
      fs::create_directories(into / "bin");
      testing::write_file(into / "bin/kivora", content);
      fs::permissions(into / "bin/kivora", perms);
    };
  }
  // Reads through the current link, so it shows which version is active and not merely which trees
  // exist.
  std::string current_program() { return testing::read_file(root / "current/bin/kivora"); }
};

TEST_F(InstallTree, SwapsCurrentKeepsThePreviousTreeAndPrunesOlderOnes) {
  fs::create_directories(root / "versions/0.30.0/bin");
  fs::create_directories(root / "versions/0.31.0/bin");
  auto trees = [&] {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root / "versions")) names.insert(e.path().filename().string());
    return names;
  };
  const auto tree = update::install(root.path(), root / "pkg", "0.33.0", writes("new program"));
  EXPECT_EQ(tree, root / "versions/0.33.0");
  EXPECT_EQ(current_program(), "new program");
  // The running program's tree stays; nothing older fills the disk.
  EXPECT_EQ(testing::read_file(root / "versions/0.32.0/bin/kivora"), "old program");
  EXPECT_EQ(trees(), (std::set<std::string>{"0.32.0", "0.33.0"}));
  // The launcher path runs through current, not through a version directory, so it stays valid
  // across swaps.
  EXPECT_EQ(update::launcher_program(root.path()), root / "current/bin/kivora");
  // Installing the same version again gets a tree of its own.
  EXPECT_EQ(update::install(root.path(), root / "pkg", "0.33.0", writes("again")), root / "versions/0.33.0-1");
  EXPECT_EQ(current_program(), "again");
  // The second install makes 0.33.0 the previous tree, so 0.32.0 is now the older one and goes.
  EXPECT_EQ(trees(), (std::set<std::string>{"0.33.0", "0.33.0-1"}));
}

TEST_F(InstallTree, FailuresLeaveTheInstallationAsItWas) {
  struct Case {
    const char* name;
    std::string version;
    update::Extract extract;
  } cases[] = {
      {"extraction fails", "0.33.0", [](const fs::path&, const fs::path& into) {
         // Leaves a partial file behind and throws a plain runtime_error; install has to clear the
         // file and report the failure as InstallError.
         testing::write_file(into / "half", "x");
         throw std::runtime_error("tar: Unexpected EOF");
       }},
      {"no program in package", "0.33.0", [](const fs::path&, const fs::path& into) { testing::write_file(into / "README", "x"); }},
      {"program not executable", "0.33.0", writes("new", fs::perms::owner_read | fs::perms::owner_write)},
      {"program is a symlink", "0.33.0", [](const fs::path&, const fs::path& into) {
         // /bin/sh is executable, so a check that follows the link would be satisfied; the link
         // itself has to be refused.
         fs::create_directories(into / "bin");
         fs::create_symlink("/bin/sh", into / "bin/kivora");
       }},
      {"version names a path", "../../evil", writes("new")},
      {"version empty", "", writes("new")},
  };
  for (auto& c : cases) {
    EXPECT_THROW(update::install(root.path(), root / "pkg", c.version, c.extract), update::InstallError) << c.name;
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/0.32.0") << c.name;
    EXPECT_EQ(current_program(), "old program") << c.name;
    // directory_iterator also returns names starting with a dot, so a forgotten .incoming-
    // directory would raise the count above 1.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "versions"), fs::directory_iterator()), 1) << c.name;
    // From root/versions, "../../evil" leads to a sibling of root, which is where a tree would
    // land if the version were used as a path unchecked.
    EXPECT_FALSE(fs::exists(root.path().parent_path() / "evil"));
  }
}

TEST_F(InstallTree, LeftoversOfAnInterruptedInstallAreCleared) {
  // The nested bin makes the leftover non-empty, so clearing it takes a recursive removal.
  fs::create_directories(root / "versions/.incoming-deadbeef/bin");
  update::install(root.path(), root / "pkg", "0.33.0", writes("new"));
  EXPECT_FALSE(fs::exists(root / "versions/.incoming-deadbeef"));
}

// The package and extractor are usable; only the versions tree and the current link are absent
// from the target.
TEST_F(InstallTree, RefusesWithoutAPerUserInstallation) {
  TempDir plain;
  EXPECT_THROW(update::install(plain.path(), root / "pkg", "0.33.0", writes("x")), update::InstallError);
}

TEST_F(InstallTree, FindsTheRootFromTheRunningProgram) {
  EXPECT_EQ(update::install_root_of(root / "versions/0.32.0/bin/kivora"), root.path());
  EXPECT_FALSE(update::install_root_of("/usr/bin/kivora"));
  EXPECT_FALSE(update::install_root_of(root / "versions/0.32.0/bin/other"));
  EXPECT_FALSE(update::install_root_of("/work/build/kivora"));
  // The path still has the right shape, but without the current link it does not count as an
  // installation.
  fs::remove(root / "current");
  EXPECT_FALSE(update::install_root_of(root / "versions/0.32.0/bin/kivora"));
}

TEST_F(InstallTree, KnowsWhoUpdatesWhichCopy) {
  using update::InstallKind;
  EXPECT_EQ(update::install_kind("/usr/bin/kivora", true), InstallKind::package);
  EXPECT_EQ(update::install_kind("/usr/bin/kivora", false), InstallKind::build_tree);  // not built for one
  EXPECT_EQ(update::install_kind("/opt/kivora/bin/kivora", true), InstallKind::build_tree);  // moved out of /usr
  // This begins with /usr as text but resolves to /home/x/kivora, so a bare prefix comparison
  // would get it wrong.
  EXPECT_EQ(update::install_kind("/usr/../home/x/kivora", true), InstallKind::build_tree);
  EXPECT_EQ(update::install_kind(root / "versions/0.32.0/bin/kivora", false), InstallKind::per_user);
  EXPECT_EQ(update::install_kind("/work/build/kivora", false), InstallKind::build_tree);
}

TEST(UpdateProgress, EventsArriveInOrderWithTheirFigures) {
  std::vector<nlohmann::json> seen;
  update::Progress p([&](const nlohmann::json& e) { seen.push_back(e); });
  p.started(3000);
  p.chunk(1000);
  // An empty piece produces no event, so only the pieces of 1000 and 2000 appear below.
  p.chunk(0);
  p.chunk(2000);
  p.finished();
  // Calls after the end are ignored: no further event, and received() stays at 3000 instead of
  // 3005.
  p.chunk(5);
  p.finished();
  EXPECT_EQ(seen, (std::vector<nlohmann::json>{
                      {{"event", "Started"}, {"data", {{"contentLength", 3000}}}},
                      {{"event", "Progress"}, {"data", {{"chunkLength", 1000}}}},
                      {{"event", "Progress"}, {"data", {{"chunkLength", 2000}}}},
                      {{"event", "Finished"}, {"data", nlohmann::json::object()}},
                  }));
  EXPECT_EQ(p.received(), 3000u);

  // The limit stops a download before the piece that crosses it is reported.
  seen.clear();
  update::Progress limited([&](const nlohmann::json& e) { seen.push_back(e); }, 1500);
  // The announced size alone is enough for a refusal, before any data arrives.
  EXPECT_THROW(limited.started(1501), update::InstallError);
  update::Progress unannounced([&](const nlohmann::json& e) { seen.push_back(e); }, 1500);
  unannounced.chunk(1000);
  // 1000 + 501 would be 1501, so the piece is refused and not counted. The following 500 then
  // reach exactly 1500, which the limit still allows.
  EXPECT_THROW(unannounced.chunk(501), update::InstallError);
  unannounced.chunk(500);
  EXPECT_EQ(unannounced.received(), 1500u);

  seen.clear();
  update::Progress unknown([&](const nlohmann::json& e) { seen.push_back(e); });
  unknown.chunk(10);  // a piece before the start still reports the start first, without a size
  // ASSERT, because the next line indexes into seen.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (nlohmann::json{{"event", "Started"}, {"data", nlohmann::json::object()}}));
}

}  // namespace
}  // namespace kivora

// minisign prints a key id as a number: a key whose id starts with a zero byte or nibble must
// still be found in the comment line of its own key file.
TEST(MinisignKeyId, PrintedAsMinisignPrintsIt) {
  // The bytes are read from last to first: 0F 4E A3 CC CC D2 23 5F, printed without the leading
  // zero as the 15 digits F4EA3CCCCD2235F. Zeros further inside stay, as in 8007060504030201.
  const struct {
    std::array<std::uint8_t, 8> id;  // little-endian, as stored in the key
    const char* printed;
  } cases[] = {
      {{0x5F, 0x23, 0xD2, 0xCC, 0xCC, 0xA3, 0x4E, 0x0F}, "F4EA3CCCCD2235F"},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x80}, "8007060504030201"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(kivora::minisign::key_id_hex(c.id), c.printed);
}
