/*
 * Puts a downloaded package in place as a new version tree and reports a transfer's progress as
 * JSON events. verify_and_install checks the signature over the package before install unpacks it;
 * install fills a staging folder, renames it to its version name and last of all points the
 * "current" link at it. Until that last rename the link still leads to the former tree, so a
 * failed attempt changes nothing for the next start. Progress keeps its events in order, with
 * Started first and Finished once.
 */
#include "lib/update_install.h"

#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/minisign.h"
#include "lib/semver.h"

#include <fstream>

namespace kivora::update {
namespace fs = std::filesystem;

// Only the first call counts. An unknown length leaves contentLength out of the data instead of
// sending 0; chunk and finished pass nullopt when no start was announced before them.
void Progress::started(std::optional<std::uint64_t> content_length) {
  if (started_) return;
  started_ = true;
  announced_ = content_length;
  nlohmann::json data = nlohmann::json::object();
  if (content_length) data["contentLength"] = *content_length;
  emit_({{"event", "Started"}, {"data", data}});
}

void Progress::chunk(std::uint64_t length) {
  if (finished_ || length == 0) return;
  if (!started_) started(std::nullopt);
  received_ += length;
  emit_({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
}

void Progress::finished() {
  if (finished_) return;
  if (!started_) started(std::nullopt);
  finished_ = true;
  emit_({{"event", "Finished"}, {"data", nlohmann::json::object()}});
}

// For /opt/k/versions/1.2.0/bin/kivora the root is /opt/k, but only if /opt/k/current is a
// symlink; any other layout gives nullopt. symlink_status looks at the link itself, so its target
// need not exist.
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
  if (!fs::is_symlink(fs::symlink_status(root / "current", ec))) return std::nullopt;
  return root;
}

fs::path launcher_program(const fs::path& root) { return root / "current" / kProgramInTree; }

namespace {
std::string random_suffix() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 12; ++i) s += hex[rd() & 15];
  return s;
}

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

  // Staging sits beside the final tree, so the later rename stays within one directory and needs
  // no copy.
  const fs::path staging = versions / (".incoming-" + random_suffix());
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
  // lstat does not follow links: a symlink in the program's place is refused, as is a file its
  // owner may not execute.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    remove_quietly(staging);
    throw InstallError("Paket enthält kein ausführbares Programm");
  }

  fs::path tree;
  // An existing tree is not overwritten: with 1.2.0 and 1.2.0-1 present, the new one becomes
  // 1.2.0-2.
  for (int n = 0;; ++n) {
    tree = versions / (n ? version + "-" + std::to_string(n) : version);
    if (!fs::exists(fs::symlink_status(tree, ec))) break;
  }
  fs::rename(staging, tree, ec);
  if (ec) {
    remove_quietly(staging);
    throw InstallError("Installationsordner konnte nicht übernommen werden: " + ec.message());
  }

  const fs::path next_link = root / (".current-" + random_suffix());
  // The link target is relative, such as versions/1.2.0, so it still fits if the root is moved as
  // a whole. rename then replaces "current" in one step, with no moment in which the link is
  // missing.
  fs::create_directory_symlink(fs::path("versions") / tree.filename(), next_link, ec);
  if (!ec) fs::rename(next_link, root / "current", ec);
  if (ec) {
    // Saved first, because the cleanup below reuses ec.
    const std::string why = ec.message();
    fs::remove(next_link, ec);
    remove_quietly(tree);
    throw InstallError("Neue Version konnte nicht aktiviert werden: " + why);
  }
  return tree;
}

void verify_file(const fs::path& package, const std::string& signature_text, const std::string& public_key_text) {
  const auto key = minisign::parse_public_key(public_key_text);
  const auto sig = minisign::parse_signature(signature_text);
  minisign::Verifier v(key, sig);
  std::ifstream in(package, std::ios::binary);
  if (!in) throw InstallError("Heruntergeladenes Paket nicht lesbar");
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read is usually short and sets the stream's failure state, so the bytes it did
    // deliver are fed in before the loop ends.
    if (in.gcount() > 0) v.update(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw InstallError("Heruntergeladenes Paket nicht lesbar");
  v.finish();
}

fs::path verify_and_install(const fs::path& root, const fs::path& package, const std::string& signature_text,
                            const std::string& public_key_text, const std::string& version,
                            const Extract& extract) {
  verify_file(package, signature_text, public_key_text);
  return install(root, package, version, extract);
}

}  // namespace kivora::update
