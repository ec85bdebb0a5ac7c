#pragma once
// Applying a downloaded update: progress reporting during the download and the swap of the per-user
// install tree.
//
// Layout of a per-user installation (made by the install script, kept by updates):
//   <root>/current -> versions/<name>     symlink; launchers and the autostart entry use it
//   <root>/versions/<name>/bin/kivora     one complete program tree per installed version
// Switching versions replaces the symlink in one rename, so a reader sees the old or the new tree;
// the old tree stays on disk untouched (the running process still uses it).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kivora::update {

inline constexpr const char* kProgramInTree = "bin/kivora";

struct InstallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Download events for the page, always Started → Progress* → Finished, and the size limit of the
// download: an announced length or a piece that goes past `limit` throws InstallError before it is
// reported, so the caller stops reading.
class Progress {
 public:
  using Emit = std::function<void(const nlohmann::json&)>;
  explicit Progress(Emit emit, std::uint64_t limit = UINT64_MAX) : emit_(std::move(emit)), limit_(limit) {}
  void started(std::optional<std::uint64_t> content_length);
  void chunk(std::uint64_t length);  // an empty piece reports nothing
  void finished();
  std::uint64_t received() const { return received_; }
  std::optional<std::uint64_t> announced() const { return announced_; }

 private:
  Emit emit_;
  std::uint64_t limit_;
  bool started_ = false, finished_ = false;
  std::uint64_t received_ = 0;
  std::optional<std::uint64_t> announced_;
};

// The install root when `exe` (already resolved, no symlinks) lies in such a tree, else nothing.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& exe);

inline constexpr const char* kPackageManagedText =
    "Kivora wurde mit der Paketverwaltung des Systems installiert: Updates kommen von dort.";

// How this copy of the program was installed, which decides who updates it.
enum class InstallKind {
  package,   // by the system's package manager, under /usr: it brings updates, the program never does
  per_user,  // the per-user tree of `make install-user`: the program's own signed updater
  build_tree // anywhere else (a build folder): nothing to update
};

// `exe` is the running program (resolved); `package_build` says the build was made for a package.
// Both must hold for a package install: a package build copied elsewhere is no package.
InstallKind install_kind(const std::filesystem::path& exe, bool package_build);

// The program as launchers start it: <root>/current/bin/kivora.
std::filesystem::path launcher_program(const std::filesystem::path& root);

// Unpacks `package` into the empty folder `into`; throws on failure.
using Extract = std::function<void(const std::filesystem::path& package, const std::filesystem::path& into)>;

// Unpacks the (already verified) package next to the installed versions, checks that it holds an
// executable program and makes it current. Returns the new tree. Throws InstallError; on any
// failure `current` and every existing tree are as before. After the switch, trees other than the
// new and the previously current one are removed.
std::filesystem::path install(const std::filesystem::path& root, const std::filesystem::path& package,
                              const std::string& version, const Extract& extract);

// Throws minisign::Error (or InstallError when unreadable) unless the signature holds for the file.
void verify_file(const std::filesystem::path& package, const std::string& signature_text,
                 const std::string& public_key_text);

// The version a package's signature vouches for: the "version:X" entry of its trusted comment (the
// package builder writes it there). Throws InstallError when there is not exactly one.
std::string signed_version(std::string_view trusted_comment);

// Verifies `package` against the minisign `signature_text` and `public_key_text`, checks that the
// signature names `version` and that `version` is newer than `running` (no rollback), and only
// then installs it. Every refusal throws (minisign::Error or InstallError) before anything is
// unpacked.
std::filesystem::path verify_and_install(const std::filesystem::path& root, const std::filesystem::path& package,
                                         const std::string& signature_text, const std::string& public_key_text,
                                         const std::string& version, const std::string& running,
                                         const Extract& extract);

}  // namespace kivora::update
