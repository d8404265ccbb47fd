/*
 * Wraps POSIX descriptor calls so that callers need not deal with interrupted calls or short
 * writes. Both folder flushes open the folder afresh by name, then give that descriptor to the
 * flush that files get and drop its result.
 */
#include "mcp-types/files/fd_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qx::types {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before its number is overwritten, and the other object is left
    // with -1, so that one number is not closed by two owners.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

int full_sync(int fd) {
  int rc = 0;
#if defined(__APPLE__)
  do {
    rc = ::fcntl(fd, F_FULLFSYNC);
  } while (rc != 0 && errno == EINTR);
  // If F_FULLFSYNC fails for a reason other than a signal, the plain fsync below still runs and
  // decides the result.
  if (rc == 0) return 0;
#endif
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

namespace {

void sync_folder_at(int dir_fd, const char* name) {
  int fd = -1;
  do {
    fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return;
  (void)full_sync(fd);
  ::close(fd);
}

}  // namespace

void sync_containing_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  sync_folder_at(AT_FDCWD, folder.c_str());
}

// An O_PATH descriptor cannot be flushed itself; the folder it names,
// opened again through it, can.
void sync_folder(int folder_fd) { sync_folder_at(folder_fd, "."); }

bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // After 3 of 10 bytes are written, the view holds the last 7 for the next round.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool styled_output(int fd) {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return ::isatty(fd) == 1;
}

}  // namespace qx::types
