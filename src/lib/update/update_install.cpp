/*
 * Reports download progress under a size limit, verifies the downloaded package and makes it the
 * current program tree. verify_and_install runs the steps in their required order: signature,
 * signed version, comparison with the running version, then install. install checks no signature
 * itself, so calling it directly is right only for a package that has already been verified.
 * Progress stands apart from this and shares no state with it.
 */
#include "lib/update/update_install.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/update/minisign.h"
#include "lib/update/semver.h"

#include <fstream>

namespace kivora::update {
namespace fs = std::filesystem;

// A second call is ignored. A length over the limit throws before any state changes, so no Started
// event goes out.
void Progress::started(std::optional<std::uint64_t> content_length) {
  if (started_) return;
  if (content_length && *content_length > limit_) throw InstallError("Paket ist größer als erlaubt");
  started_ = true;
  announced_ = content_length;
  nlohmann::json data = nlohmann::json::object();
  if (content_length) data["contentLength"] = *content_length;
  emit_({{"event", "Started"}, {"data", data}});
}

void Progress::chunk(std::uint64_t length) {
  if (finished_ || length == 0) return;
  // A caller that skipped started still produces the promised event order, only without a length.
  if (!started_) started(std::nullopt);
  // received_ never exceeds limit_, so the subtraction cannot wrap, while adding length first
  // could. With a limit of 100 and 90 received, 10 more pass and 11 throw.
  if (length > limit_ - received_) throw InstallError("Paket ist größer als erlaubt");
  received_ += length;
  emit_({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
}

void Progress::finished() {
  if (finished_) return;
  if (!started_) started(std::nullopt);
  finished_ = true;
  emit_({{"event", "Finished"}, {"data", nlohmann::json::object()}});
}

std::optional<fs::path> install_root_of(const fs::path& exe) {
  // exe = <root>/versions/<name>/bin/kivora
  const fs::path bin = exe.parent_path();
  const fs::path tree = bin.parent_path();
  const fs::path versions = tree.parent_path();
  if (exe.filename() != fs::path(kProgramInTree).filename() || bin.filename() != "bin" ||
      versions.filename() != "versions")
    return std::nullopt;
  const fs::path root = versions.parent_path();
  std::error_code ec;
  // symlink_status looks at the link itself: a dangling `current` still counts, a plain folder of
  // that name does not.
  if (!fs::is_symlink(fs::symlink_status(root / "current", ec))) return std::nullopt;
  return root;
}

fs::path launcher_program(const fs::path& root) { return root / "current" / kProgramInTree; }

InstallKind install_kind(const fs::path& exe, bool package_build) {
  // The per-user layout is tested first and wins even when package_build is set.
  if (install_root_of(exe)) return InstallKind::per_user;
  // Normalising folds ".." away before the prefix test, so /usr/../opt/kivora is not taken for a
  // path under /usr.
  const auto path = exe.lexically_normal().string();
  if (package_build && path.rfind("/usr/", 0) == 0) return InstallKind::package;
  return InstallKind::build_tree;
}

namespace {
std::string random_suffix() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s += hex[rd() & 15];
  return s;
}

// Drops errors on purpose: the callers are clearing leftovers or about to report a failure of
// their own.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}
}  // namespace

fs::path install(const fs::path& root, const fs::path& package, const std::string& version,
                 const Extract& extract) {
  // The version names a folder: only a well-formed version may do that.
  if (!semver::parse(version)) throw InstallError("Ungültige Versionsnummer");
  const fs::path versions = root / "versions";
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(root / "current", ec)))
    throw InstallError("Keine benutzereigene Installation gefunden");

  // Leftovers of an interrupted earlier attempt.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind(".incoming-", 0) == 0) remove_quietly(it->path());

  // Lies inside `versions` so that the later rename stays within one directory; the leading dot is
  // how both cleanup loops recognise it.
  const fs::path staging = versions / (".incoming-" + random_suffix());
  // create_directory returns false without an error when the folder exists, so both results are
  // tested and a folder already there is never unpacked into.
  if (!fs::create_directory(staging, ec) || ec)
    throw InstallError("Installationsordner konnte nicht angelegt werden: " + ec.message());
  try {
    extract(package, staging);
  } catch (const std::exception& e) {
    remove_quietly(staging);
    throw InstallError(std::string("Paket konnte nicht entpackt werden: ") + e.what());
  }

  const fs::path program = staging / kProgramInTree;
  struct stat st{};
  // lstat does not follow links, so a symlink in the program's place is refused, as is a file its
  // owner may not execute.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    remove_quietly(staging);
    throw InstallError("Paket enthält kein ausführbares Programm");
  }

  fs::path tree;
  // Takes the first free name, as a tree of this version may already be in use: 1.2.0, then
  // 1.2.0-1, then 1.2.0-2.
  for (int n = 0;; ++n) {
    tree = versions / (n ? version + "-" + std::to_string(n) : version);
    if (!fs::exists(fs::symlink_status(tree, ec))) break;
  }
  fs::rename(staging, tree, ec);
  if (ec) {
    remove_quietly(staging);
    throw InstallError("Installationsordner konnte nicht übernommen werden: " + ec.message());
  }

  std::error_code link_ec;
  // Must be read before the switch below, after which `current` already names the new tree.
  const fs::path previous = fs::read_symlink(root / "current", link_ec).filename();
  const fs::path next_link = root / (".current-" + random_suffix());
  // A symlink cannot be created over an existing one, so it is made under a temporary name and
  // renamed over `current`. The target is relative (versions/1.2.0), so it does not depend on
  // where root lies.
  fs::create_directory_symlink(fs::path("versions") / tree.filename(), next_link, ec);
  if (!ec) fs::rename(next_link, root / "current", ec);
  if (ec) {
    // Saved first, because the removal below reuses ec.
    const std::string why = ec.message();
    fs::remove(next_link, ec);
    remove_quietly(tree);
    throw InstallError("Neue Version konnte nicht aktiviert werden: " + why);
  }
  // The running program lives in the previous tree and a failed start of the new one can go back
  // to it; anything older only fills the disk.
  for (fs::directory_iterator it(versions, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename();
    if (name == tree.filename() || name == previous || name.string().rfind('.', 0) == 0) continue;
    remove_quietly(it->path());
  }
  return tree;
}

// Splits the comment at spaces and tabs: "timestamp:1 version:1.2.0" gives 1.2.0. A second entry
// is refused even when it repeats the same version, and an empty "version:" counts as none.
std::string signed_version(std::string_view comment) {
  constexpr std::string_view kKey = "version:";
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    const auto end = comment.find_first_of(" \t", i);
    const auto token = comment.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (token.substr(0, kKey.size()) == kKey) {
      if (found) throw InstallError("Signatur nennt mehr als eine Version");
      found = std::string(token.substr(kKey.size()));
    }
    if (end == std::string_view::npos) break;
    i = end + 1;
  }
  if (!found || found->empty()) throw InstallError("Signatur nennt keine Version");
  return *found;
}

namespace {
void verify_parsed(const fs::path& package, const minisign::Signature& sig, const std::string& public_key_text) {
  const auto key = minisign::parse_public_key(public_key_text);
  minisign::Verifier v(key, sig);
  std::ifstream in(package, std::ios::binary);
  if (!in) throw InstallError("Heruntergeladenes Paket nicht lesbar");
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read normally comes up short and sets the fail state, yet its bytes still have to
    // be hashed: 100 KiB arrive as 65536 and then 36864 bytes.
    if (in.gcount() > 0) v.update(buf, static_cast<std::size_t>(in.gcount()));
  }
  // Running out of data also ends the loop; bad() singles out a real read error, after which the
  // hash would cover only part of the file.
  if (in.bad()) throw InstallError("Heruntergeladenes Paket nicht lesbar");
  v.finish();
}
}  // namespace

void verify_file(const fs::path& package, const std::string& signature_text, const std::string& public_key_text) {
  verify_parsed(package, minisign::parse_signature(signature_text), public_key_text);
}

fs::path verify_and_install(const fs::path& root, const fs::path& package, const std::string& signature_text,
                            const std::string& public_key_text, const std::string& version,
                            const std::string& running, const Extract& extract) {
  // Parsed once, so the version read below comes from the very signature that was verified.
  const auto sig = minisign::parse_signature(signature_text);
  verify_parsed(package, sig, public_key_text);
  // The manifest is not signed: only the version inside the signature tells what the package is.
  const auto vouched = signed_version(sig.trusted_comment);
  // Compares as text, so build metadata must match too: 1.2.0+a does not vouch for 1.2.0.
  if (vouched != version)
    throw InstallError("Paket ist Version " + vouched + ", angeboten war " + version);
  // An equal version is refused as well, and so is one that differs only in build metadata, since
  // compare ignores that.
  const auto offered = semver::parse(version), current = semver::parse(running);
  if (!offered || !current || semver::compare(*offered, *current) <= 0)
    throw InstallError("Version " + version + " ist nicht neuer als die laufende " + running);
  return install(root, package, version, extract);
}

}  // namespace kivora::update
