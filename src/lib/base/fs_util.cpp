#include "lib/base/fs_util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivora::fsutil {
namespace fs = std::filesystem;

std::string temp_prefix(const fs::path& target) { return "." + target.filename().string() + ".tmp-"; }

bool write_file_atomic(const fs::path& target, std::string_view data, mode_t mode, std::string* error) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const fs::path tmp =
      dir / (temp_prefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  auto fail = [&](const char* step) {
    const int e = errno;
    if (error) *error = std::string(step) + ": " + std::strerror(e);
    ::unlink(tmp.c_str());
    return false;
  };
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    if (error) *error = std::string("open: ") + std::strerror(errno);
    return false;
  }
  // The umask may have narrowed the mode; owner-only files must be exactly that.
  if (::fchmod(fd, mode) != 0) {
    ::close(fd);
    return fail("chmod");
  }
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail("write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("fsync");
  }
  if (::close(fd) != 0) return fail("close");
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail("rename");
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool ensure_private_dir(const fs::path& dir, std::string* error) {
  std::error_code ec;
  // A link in place of the folder would make us write, and open up, wherever it points: the link
  // goes (its target stays as it is) and a real folder takes its place.
  if (fs::is_symlink(fs::symlink_status(dir, ec)) && !fs::remove(dir, ec)) {
    if (error) *error = "remove link " + dir.string() + ": " + ec.message();
    return false;
  }
  fs::create_directories(dir, ec);
  if (ec) {
    if (error) *error = "create " + dir.string() + ": " + ec.message();
    return false;
  }
  if (::chmod(dir.c_str(), 0700) != 0) {
    if (error) *error = std::string("chmod: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace kivora::fsutil
